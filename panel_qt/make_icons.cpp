// Draws the panel's three images and writes them as Windows icon files
// (32-bit BGRA bitmaps with an AND mask, 16, 32 and 48 pixels each):
//   red_light-001.ico    lamp off
//   green_light-001.ico  lamp on
//   master-001.ico       window icon
// Usage: make_icons OUTPUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace
{

struct Rgba {
    double r, g, b, a; // 0..1, not premultiplied
};

// Colour of a point (x, y) in unit coordinates (0..1, y downwards).
using Shader = std::function<Rgba(double x, double y)>;

struct Image {
    int size;
    // Four bytes per pixel in blue, green, red, alpha order; row y starts at y * size * 4.
    std::vector<uint8_t> bgra; // top-down rows
};

// Lays top over below. The colours are divided by the resulting alpha because Rgba is not
// premultiplied: white at alpha 0.75 over an opaque body with red 0.4 gives 0.75 + 0.4 * 0.25 =
// 0.85.
Rgba over(Rgba top, Rgba below)
{
    const double a = top.a + below.a * (1 - top.a);
    // With both layers fully transparent, the division by a below would be 0 / 0.
    if (a <= 0)
        return {0, 0, 0, 0};
    auto mix = [&](double t, double b) { return (t * top.a + b * below.a * (1 - top.a)) / a; };
    return {mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a};
}

// A round lamp: dark rim, body shaded from bright to dark, a soft highlight.
Rgba lamp(double x, double y, Rgba bright, Rgba dark)
{
    const double dx = x - 0.5, dy = y - 0.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > 0.47)
        return {0, 0, 0, 0};
    if (r > 0.40)
        return {0.15, 0.15, 0.15, 1};
    // light comes from the upper left
    const double lx = x - 0.36, ly = y - 0.34;
    // t runs from 0 at the light spot to 1 at distance 0.62 and is capped there, so the mix never
    // goes past dark.
    const double t = std::min(1.0, std::sqrt(lx * lx + ly * ly) / 0.62);
    Rgba body{bright.r + (dark.r - bright.r) * t, bright.g + (dark.g - bright.g) * t,
              bright.b + (dark.b - bright.b) * t, 1};
    const double hx = (x - 0.38) / 0.14, hy = (y - 0.30) / 0.09;
    // h is 0 at the centre of an ellipse with half-axes 0.14 and 0.09 and 1 on its edge, so the
    // highlight fades from 0.75 opacity to nothing without a visible border.
    const double h = hx * hx + hy * hy;
    if (h < 1)
        body = over({1, 1, 1, 0.75 * (1 - h)}, body);
    return body;
}

// The window icon: a blue controller housing with a row of lamps.
Rgba master(double x, double y)
{
    auto inRoundedRect = [](double x, double y, double x0, double y0, double x1, double y1,
                            double rad) {
        // Clamping gives the nearest point of the rectangle shrunk by rad; the point is inside
        // when it lies within rad of that. For the outer housing, (0.07, 0.13) clamps to (0.18,
        // 0.24), and 0.0121 + 0.0121 exceeds 0.0144, so the corner is cut off.
        const double cx = std::clamp(x, x0 + rad, x1 - rad);
        const double cy = std::clamp(y, y0 + rad, y1 - rad);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad;
    };
    if (!inRoundedRect(x, y, 0.06, 0.12, 0.94, 0.88, 0.12))
        return {0, 0, 0, 0};
    if (!inRoundedRect(x, y, 0.11, 0.17, 0.89, 0.83, 0.08))
        return {0.08, 0.16, 0.35, 1};
    Rgba c{0.18, 0.36, 0.70, 1};
    const Rgba lamps[3] = {{0.2, 0.9, 0.2, 1}, {0.95, 0.75, 0.1, 1}, {0.9, 0.15, 0.15, 1}};
    for (int i = 0; i < 3; ++i) {
        const double lx = x - (0.28 + 0.22 * i), ly = y - 0.36;
        if (lx * lx + ly * ly < 0.085 * 0.085)
            c = lamps[i];
    }
    if (x > 0.20 && x < 0.80 && y > 0.58 && y < 0.70)
        c = {0.85, 0.90, 0.95, 1}; // name plate
    return c;
}

Image render(int size, const Shader &shade)
{
    const int ss = 4; // supersampling per axis
    Image img{size, std::vector<uint8_t>(size_t(size) * size * 4)};
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < ss; ++sy) {
                for (int sx = 0; sx < ss; ++sx) {
                    const Rgba c =
                        shade((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size);
                    // Weighting by alpha keeps transparent samples from darkening the edges. With
                    // 8 of the 16 samples opaque and full red, r / a is 8 / 8 = 1, while the alpha
                    // 8 / 16 is stored as 128.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t *p = &img.bgra[(size_t(py) * size + px) * 4];
            auto byte = [](double v) {
                return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            };
            p[0] = a > 0 ? byte(b / a) : 0;
            p[1] = a > 0 ? byte(g / a) : 0;
            p[2] = a > 0 ? byte(r / a) : 0;
            p[3] = byte(a / (ss * ss));
        }
    }
    return img;
}

void put16(std::vector<uint8_t> &out, uint16_t v)
{
    // Low byte first, whatever the host's byte order: 0x1234 is written as 34 12.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    put16(out, uint16_t(v));
    put16(out, uint16_t(v >> 16));
}

// One icon image: BITMAPINFOHEADER (height doubled for the mask), the
// pixels bottom-up, then the 1-bit AND mask (1 = transparent).
std::vector<uint8_t> bitmap(const Image &img)
{
    const int n = img.size;
    // Mask rows are padded to whole 32-bit words: 16 and 32 pixels take 4 bytes, 48 take 8.
    const int maskStride = ((n + 31) / 32) * 4;
    std::vector<uint8_t> out;
    put32(out, 40);
    put32(out, uint32_t(n));
    put32(out, uint32_t(2 * n));
    put16(out, 1);  // planes
    put16(out, 32); // bits per pixel
    put32(out, 0);  // no compression
    // Counts pixels and mask but not the 40-byte header: 16 * 16 * 4 + 4 * 16 = 1088 for the
    // smallest image.
    put32(out, uint32_t(n * n * 4 + maskStride * n));
    for (int i = 0; i < 4; ++i)
        put32(out, 0);
    for (int y = n - 1; y >= 0; --y)
        out.insert(out.end(), img.bgra.begin() + size_t(y) * n * 4,
                   img.bgra.begin() + size_t(y + 1) * n * 4);
    for (int y = n - 1; y >= 0; --y) {
        std::vector<uint8_t> row(size_t(maskStride), 0);
        // The leftmost pixel takes the top bit, so x = 10 sets 0x20 in byte 1. Only pixels with
        // alpha 0 are masked; partial transparency stays in the alpha channel.
        for (int x = 0; x < n; ++x)
            if (img.bgra[(size_t(y) * n + x) * 4 + 3] == 0)
                row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool writeIcon(const std::string &path, const Shader &shade)
{
    const int sizes[] = {16, 32, 48};
    const int count = int(sizeof sizes / sizeof sizes[0]);
    std::vector<std::vector<uint8_t>> images;
    for (int s : sizes)
        images.push_back(bitmap(render(s, shade)));

    std::vector<uint8_t> out;
    put16(out, 0); // reserved
    put16(out, 1); // type: icon
    put16(out, uint16_t(count));
    // Image data starts after the 6-byte header and three 16-byte entries, at 54. The first image
    // is 40 + 1088 = 1128 bytes long, so the second starts at 1182.
    uint32_t offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        // Width and height get one byte each, so a size must stay below 256 to be stored as
        // itself.
        out.push_back(uint8_t(sizes[i]));
        out.push_back(uint8_t(sizes[i]));
        out.push_back(0); // no palette
        out.push_back(0);
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, uint32_t(images[size_t(i)].size()));
        put32(out, offset);
        offset += uint32_t(images[size_t(i)].size());
    }
    for (const auto &img : images)
        out.insert(out.end(), img.begin(), img.end());

    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char *>(out.data()), std::streamsize(out.size()));
    // A stream that could not be opened stays failed through write(), so this one test covers a
    // bad path too.
    return bool(file);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const Rgba red{1.0, 0.45, 0.40, 1}, darkRed{0.55, 0.02, 0.02, 1};
    const Rgba green{0.55, 1.0, 0.50, 1}, darkGreen{0.02, 0.45, 0.05, 1};
    // && stops at the first failure: icons written before it stay on disk and later ones are not
    // attempted.
    const bool ok = writeIcon(dir + "/red_light-001.ico",
                              [&](double x, double y) { return lamp(x, y, red, darkRed); }) &&
                    writeIcon(dir + "/green_light-001.ico",
                              [&](double x, double y) { return lamp(x, y, green, darkGreen); }) &&
                    writeIcon(dir + "/master-001.ico", master);
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the icons to %s\n", argv[0], dir.c_str());
        return 1;
    }
    return 0;
}
