// Fuzz target: bytes from a client through the simulator's framing (TCP or
// RTU, chosen at build time by TQ_FUZZ_RTU), request decoding, fault knobs,
// the controller's replies and its axis program, all in this process.
//
// Besides what the sanitizers see, it checks that framing does not depend on
// how the bytes are split up (TCP) and that every reply is well framed and
// answers its own request.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "controller.h"
#include "elements.h"
#include "faults.h"
#include "framing.h"
#include "options.h"
#include "request.h"

namespace
{

using tqsim::Frame;

#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);          \
      std::abort();                                                                                \
    }                                                                                              \
  } while (0)

tqsim::Options FuzzOptions()
{
    tqsim::Options options;
    options.exceptions.push_back({7000, 7099, 4}); // a forced exception range
    return options;
}

int Word(const uint8_t *p)
{
    return (p[0] << 8) | p[1];
}

// Checks the reply ADU to `frame` and its PDU against the request.
void CheckReply(const Frame &frame, const tqsim::Request &request, int exception,
                const std::vector<uint8_t> &adu)
{
    size_t pdu_offset;
    if (frame.framing == tqsim::Framing::kTcp) {
        FUZZ_CHECK(adu.size() >= 9);
        FUZZ_CHECK(Word(adu.data() + 4) == static_cast<int>(adu.size()) - 6);
        for (int i = 0; i < 4; ++i)
            FUZZ_CHECK(adu[i] == frame.adu[i]); // transaction, protocol
        FUZZ_CHECK(adu[6] == frame.unit);
        pdu_offset = 7;
    } else {
        FUZZ_CHECK(adu.size() >= 5);
        FUZZ_CHECK(adu[0] == frame.unit);
        const uint16_t crc = tqsim::Crc16(adu.data(), adu.size() - 2);
        FUZZ_CHECK(adu[adu.size() - 2] == (crc & 0xFF) && adu[adu.size() - 1] == (crc >> 8));
        pdu_offset = 1;
    }
    const size_t pdu_length =
        adu.size() - pdu_offset - (frame.framing == tqsim::Framing::kRtu ? 2 : 0);
    const uint8_t *pdu = adu.data() + pdu_offset;
    FUZZ_CHECK(pdu_length <= MODBUS_MAX_PDU_LENGTH);
    if (exception != 0) {
        FUZZ_CHECK(pdu_length == 2 && pdu[0] == (request.function | 0x80) && pdu[1] == exception);
        return;
    }
    FUZZ_CHECK(pdu[0] == request.function);
    switch (request.function) {
    case tqsim::kReadCoils:
        FUZZ_CHECK(pdu_length == 2u + pdu[1] && pdu[1] == (request.quantity + 7) / 8);
        break;
    case tqsim::kReadHoldingRegisters:
        FUZZ_CHECK(pdu_length == 2u + pdu[1] && pdu[1] == 2 * request.quantity);
        break;
    default: // writes: address and quantity (fc 15, 16) or the echo (5, 6)
        FUZZ_CHECK(pdu_length == 5);
        FUZZ_CHECK(Word(pdu + 1) == request.address);
        break;
    }
}

// What the server does with one request, less the queue and the socket.
void Serve(const Frame &frame, const tqsim::FaultKnobs &faults, tqsim::Controller *controller)
{
    FUZZ_CHECK(frame.pdu_offset + frame.pdu_length <= frame.adu.size());
    const tqsim::Request request = tqsim::DecodeRequest(frame.unit, frame.pdu(), frame.pdu_length);
    int exception = request.exception;
    if (exception == 0)
        exception = faults.ForcedException(request);
    const std::string line = tqsim::TraceLine(request, exception, false);
    FUZZ_CHECK(line.rfind("req unit=", 0) == 0);
    const std::string names =
        tqsim::NameAddresses(request.table, request.address, request.quantity);
    FUZZ_CHECK(names.empty() == (request.table == tqsim::Table::kNone || request.quantity < 1));
    if (frame.framing == tqsim::Framing::kRtu && frame.unit != 1)
        return; // not ours
    const std::vector<uint8_t> adu =
        tqsim::FrameReply(frame, controller->Serve(request, frame.pdu(), exception));
    CheckReply(frame, request, exception, adu);
    controller->Tick(0.01); // the axis program on whatever was written
}

bool SameFrames(const std::vector<Frame> &a, const std::vector<Frame> &b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].adu != b[i].adu || a[i].unit != b[i].unit || a[i].pdu_offset != b[i].pdu_offset ||
            a[i].pdu_length != b[i].pdu_length) {
            return false;
        }
    }
    return true;
}

#ifndef TQ_FUZZ_RTU
// The input is one connection's byte stream.
std::vector<Frame> FrameInput(const uint8_t *data, size_t size)
{
    tqsim::TcpFramer whole(1), bytewise(1);
    std::vector<Frame> frames, frames_bytewise;
    const bool ok = whole.Feed(data, size, &frames);
    bool ok_bytewise = true;
    for (size_t i = 0; i < size && ok_bytewise; ++i) {
        ok_bytewise = bytewise.Feed(data + i, 1, &frames_bytewise);
    }
    FUZZ_CHECK(ok == ok_bytewise);
    FUZZ_CHECK(SameFrames(frames, frames_bytewise));
    for (const Frame &f : frames) {
        FUZZ_CHECK(f.adu.size() >= 8 && f.adu.size() <= 260);
        FUZZ_CHECK(f.pdu_offset == 7 && f.pdu_length == f.adu.size() - 7);
    }
    return frames;
}
#else
// The input is a serial line's traffic in records: one control byte (bits
// 0-5: how many bytes follow, bit 7: a silence after them), then the bytes.
std::vector<Frame> FrameInput(const uint8_t *data, size_t size)
{
    tqsim::RtuFramer framer;
    std::vector<Frame> frames;
    auto now = tqsim::Clock::time_point{} + std::chrono::hours(1);
    size_t i = 0;
    while (i < size) {
        const uint8_t control = data[i++];
        const size_t n = std::min<size_t>(control & 0x3F, size - i);
        framer.Feed(data + i, n, now, &frames);
        i += n;
        now += std::chrono::milliseconds(1);
        if (control & 0x80) {
            now += tqsim::RtuFramer::kFrameGap;
            framer.Flush(now, &frames);
        }
    }
    framer.Flush(now + std::chrono::seconds(1), &frames);
    FUZZ_CHECK(framer.NextDeadline() == tqsim::Clock::time_point::max());
    for (const Frame &f : frames) {
        FUZZ_CHECK(f.adu.size() >= 4 && f.adu.size() <= MODBUS_RTU_MAX_ADU_LENGTH);
        FUZZ_CHECK(f.pdu_offset == 1 && f.pdu_length == f.adu.size() - 3);
    }
    return frames;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const tqsim::Options options = FuzzOptions();
    static const tqsim::FaultKnobs faults(options);
    static tqsim::Controller controller(options);
    FUZZ_CHECK(controller.ready());
    controller.Restart(); // every input meets the controller as it starts
    for (const Frame &frame : FrameInput(data, size))
        Serve(frame, faults, &controller);
    return 0;
}
