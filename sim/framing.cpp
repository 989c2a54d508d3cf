/*
 * Cuts incoming bytes into Modbus requests and wraps reply PDUs for the same transport. Each
 * framer keeps unfinished bytes between calls and appends a Frame for every completed request,
 * whose unit and original header FrameReply later reuses. TCP relies on the header length alone,
 * while RTU combines the length implied by the function code, a timed silence and the CRC. The RTU
 * side reads no clock itself: the caller passes the time in and has to call Flush once
 * NextDeadline is reached.
 */
#include "framing.h"

#include <modbus.h>

namespace tqsim
{
namespace
{

constexpr size_t kMbapLength = 7; // transaction, protocol, length, unit
constexpr size_t kMaxRtuFrame = MODBUS_RTU_MAX_ADU_LENGTH;

bool CrcOk(const uint8_t *frame, size_t n)
{
    // Unit id, function code and two CRC bytes are the least a frame can have; the check also
    // keeps n - 2 from wrapping.
    if (n < 4)
        return false;
    const uint16_t crc = Crc16(frame, n - 2);
    return frame[n - 2] == (crc & 0xFF) && frame[n - 1] == (crc >> 8);
}

// Length of the RTU request starting at buf (unit id first), 0 when more
// bytes are needed to tell, -1 when the function code does not fix it.
long ExpectedLength(const std::vector<uint8_t> &buf)
{
    if (buf.size() < 2)
        return 0;
    switch (buf[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
        // Unit id, function code, two 16-bit fields and the CRC: 1 + 1 + 4 + 2.
        return 8;
    case 0x07:
    case 0x0B:
    case 0x0C:
    case 0x11:
        return 4;
    case 0x0F:
    case 0x10:
        // The byte count at offset 6 comes on top of 9 fixed bytes, so writing two registers takes
        // 9 + 4 = 13. Until that byte has arrived the length is unknown.
        return buf.size() < 7 ? 0 : 9 + buf[6];
    case 0x16:
        return 10;
    case 0x17:
        // Here two address and quantity pairs precede the byte count, which puts it at offset 10
        // and makes 13 fixed bytes.
        return buf.size() < 11 ? 0 : 13 + buf[10];
    default:
        return -1;
    }
}

} // namespace

uint16_t Crc16(const uint8_t *data, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            // The reflected form works from the lowest bit up, so it shifts right and applies the
            // polynomial when a 1 drops out.
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
        }
    }
    return crc;
}

std::vector<uint8_t> FrameReply(const Frame &request, const std::vector<uint8_t> &pdu)
{
    std::vector<uint8_t> adu;
    if (request.framing == Framing::kTcp) {
        const size_t length = pdu.size() + 1; // unit id + PDU
        adu = {request.adu[0],
               request.adu[1],
               request.adu[2],
               request.adu[3],
               static_cast<uint8_t>(length >> 8),
               static_cast<uint8_t>(length & 0xFF),
               static_cast<uint8_t>(request.unit)};
        adu.insert(adu.end(), pdu.begin(), pdu.end());
    } else {
        adu.push_back(static_cast<uint8_t>(request.unit));
        adu.insert(adu.end(), pdu.begin(), pdu.end());
        const uint16_t crc = Crc16(adu.data(), adu.size());
        adu.push_back(static_cast<uint8_t>(crc & 0xFF)); // low byte first
        adu.push_back(static_cast<uint8_t>(crc >> 8));
    }
    return adu;
}

bool TcpFramer::Feed(const uint8_t *data, size_t n, std::vector<Frame> *out)
{
    pending_.insert(pending_.end(), data, data + n);
    size_t begin = 0;
    while (pending_.size() - begin >= kMbapLength) {
        const uint8_t *header = pending_.data() + begin;
        const int length = (header[4] << 8) | header[5];
        // The length counts from the unit id on, so 2 is the least that holds a function code.
        if (length < 2 || length > kMaxMbapLength) {
            pending_.clear();
            return false;
        }
        // The six bytes up to and including the length field are not counted in it: a length of 6
        // means 12 bytes in all.
        const size_t total = 6 + static_cast<size_t>(length);
        if (pending_.size() - begin < total)
            break;
        Frame frame;
        frame.framing = Framing::kTcp;
        frame.connection = connection_;
        frame.adu.assign(header, header + total);
        frame.unit = header[6];
        frame.pdu_offset = kMbapLength;
        frame.pdu_length = total - kMbapLength;
        out->push_back(std::move(frame));
        begin += total;
    }
    // Erased once, after the loop, because `header` points into this buffer; an incomplete request
    // stays for the next call.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(begin));
    return true;
}

void RtuFramer::Feed(const uint8_t *data, size_t n, Clock::time_point now, std::vector<Frame> *out)
{
    // Bytes after a silence start a new frame: complete what came before.
    Flush(now, out);
    if (n == 0)
        return;
    buffer_.insert(buffer_.end(), data, data + n);
    // Set only after the first Flush, which measures the silence against the previous arrival. The
    // second Flush then sees no gap and takes frames by length, or acts on an overfull buffer.
    last_byte_ = now;
    Flush(now, out);
}

Clock::time_point RtuFramer::NextDeadline() const
{
    return buffer_.empty() ? Clock::time_point::max() : last_byte_ + kFrameGap;
}

void RtuFramer::Flush(Clock::time_point now, std::vector<Frame> *out)
{
    // Repeats so that requests arriving back to back are all taken; an empty buffer ends it
    // through the return below.
    for (;;) {
        const long expected = ExpectedLength(buffer_);
        const bool silent = !buffer_.empty() && now - last_byte_ >= kFrameGap;
        size_t take = 0;
        // Length is tried before silence, so a complete request does not wait for the gap. Unknown
        // codes give -1 and fall through to the silence test.
        if (expected > 0 && buffer_.size() >= static_cast<size_t>(expected)) {
            take = static_cast<size_t>(expected);
        } else if (silent || buffer_.size() > kMaxRtuFrame) {
            take = buffer_.size(); // whatever came before the silence
        } else {
            return;
        }
        // The size test also catches lengths claimed by a large byte count: 9 + 255 = 264 exceeds
        // the RTU maximum of 256.
        if (take <= kMaxRtuFrame && CrcOk(buffer_.data(), take)) {
            Frame frame;
            frame.framing = Framing::kRtu;
            frame.adu.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
            frame.unit = buffer_[0];
            frame.pdu_offset = 1;
            // Leaves out the unit id and the two CRC bytes: an 8-byte request has a 5-byte PDU.
            frame.pdu_length = take - 3;
            out->push_back(std::move(frame));
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(take));
        } else {
            // A damaged frame: drop everything up to the next silence.
            buffer_.clear();
            return;
        }
    }
}

} // namespace tqsim
