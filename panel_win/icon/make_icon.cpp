// Draws Korvex's application icon and writes it as a Windows .ico file with
// 16, 32 and 48 pixel images (32-bit colour with alpha):
//   make_icon OUTPUT.ico
// A dark blue rounded square carries a white "K" and a green signal lamp.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{

struct Color {
    double r, g, b, a;
};

double Clamp01(double v)
{
    return v < 0 ? 0 : (v > 1 ? 1 : v);
}

// Distance from p to the segment a-b, in icon units (the icon is 1 x 1).
double SegmentDistance(double px, double py, double ax, double ay, double bx, double by)
{
    double dx = bx - ax, dy = by - ay;
    double t = Clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy));
    double qx = ax + t * dx - px, qy = ay + t * dy - py;
    return std::sqrt(qx * qx + qy * qy);
}

bool InRoundedSquare(double x, double y, double inset, double radius)
{
    double lo = inset + radius, hi = 1 - inset - radius;
    double cx = x < lo ? lo : (x > hi ? hi : x);
    double cy = y < lo ? lo : (y > hi ? hi : y);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The colour at one point of the icon (y grows downwards).
Color Sample(double x, double y)
{
    if (!InRoundedSquare(x, y, 0.03, 0.18))
        return {0, 0, 0, 0};
    const double stroke = 0.075;
    bool k = SegmentDistance(x, y, 0.30, 0.22, 0.30, 0.78) < stroke ||
             SegmentDistance(x, y, 0.33, 0.52, 0.66, 0.22) < stroke ||
             SegmentDistance(x, y, 0.42, 0.44, 0.68, 0.78) < stroke;
    if (k)
        return {1, 1, 1, 1};
    double lx = x - 0.78, ly = y - 0.76;
    if (lx * lx + ly * ly < 0.085 * 0.085)
        return {0.18, 0.85, 0.30, 1};
    // Background: blue, a little lighter towards the top.
    double shade = 0.12 * (1 - y);
    return {0.09 + shade, 0.27 + shade, 0.52 + shade, 1};
}

// One image, bottom-up BGRA rows, 4 x 4 samples per pixel.
std::vector<uint8_t> Render(int size)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    const int n = 4;
    for (int row = 0; row < size; ++row) {
        for (int col = 0; col < size; ++col) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < n; ++sy) {
                for (int sx = 0; sx < n; ++sx) {
                    Color c = Sample((col + (sx + 0.5) / n) / size, (row + (sy + 0.5) / n) / size);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t *p = &pixels[(static_cast<size_t>(size - 1 - row) * size + col) * 4];
            double alpha = a / (n * n);
            p[0] = static_cast<uint8_t>(std::lround(a > 0 ? 255 * b / a : 0));
            p[1] = static_cast<uint8_t>(std::lround(a > 0 ? 255 * g / a : 0));
            p[2] = static_cast<uint8_t>(std::lround(a > 0 ? 255 * r / a : 0));
            p[3] = static_cast<uint8_t>(std::lround(255 * alpha));
        }
    }
    return pixels;
}

void Put16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}

void Put32(std::vector<uint8_t> &out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.ico\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    const int count = 3;
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) {
        std::vector<uint8_t> image;
        // BITMAPINFOHEADER; the height counts the colour and the mask rows.
        Put32(image, 40);
        Put32(image, size);
        Put32(image, 2 * size);
        Put16(image, 1);
        Put16(image, 32);
        Put32(image, 0);
        int maskStride = ((size + 31) / 32) * 4;
        Put32(image, size * size * 4 + maskStride * size);
        Put32(image, 0);
        Put32(image, 0);
        Put32(image, 0);
        Put32(image, 0);
        std::vector<uint8_t> pixels = Render(size);
        image.insert(image.end(), pixels.begin(), pixels.end());
        // The AND mask: transparent where alpha is 0.
        for (int row = 0; row < size; ++row) {
            std::vector<uint8_t> mask(maskStride, 0);
            for (int col = 0; col < size; ++col) {
                if (pixels[(static_cast<size_t>(row) * size + col) * 4 + 3] == 0)
                    mask[col / 8] |= 0x80 >> (col % 8);
            }
            image.insert(image.end(), mask.begin(), mask.end());
        }
        images.push_back(image);
    }
    std::vector<uint8_t> file;
    Put16(file, 0);
    Put16(file, 1); // icon
    Put16(file, count);
    uint32_t offset = 6 + 16 * count;
    for (int i = 0; i < count; ++i) {
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(0); // no palette
        file.push_back(0);
        Put16(file, 1);  // planes
        Put16(file, 32); // bits per pixel
        Put32(file, static_cast<uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const std::vector<uint8_t> &image : images)
        file.insert(file.end(), image.begin(), image.end());
    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out)) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
