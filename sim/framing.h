// Framing of Modbus requests and replies, without any I/O: TCP (MBAP
// header) and RTU (unit id first, CRC last, frames told apart by length or
// by a silence on the line).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tqsim
{

using Clock = std::chrono::steady_clock;

enum class Framing { kTcp, kRtu };

// One complete request as it came over the wire.
struct Frame {
    Framing framing = Framing::kTcp;
    long connection = 0;      // TCP: the connection's serial number; RTU: 0
    std::vector<uint8_t> adu; // header + PDU (+ CRC on RTU)
    int unit = 0;
    size_t pdu_offset = 0; // where the function code is
    size_t pdu_length = 0;
    // RTU, when the frame before it on the line was a reply of ours:
    // microseconds from just before that reply was written to this frame's
    // first byte (below 0 when it began before the reply went out).
    bool follows_reply = false;
    long gap_us = 0;
    const uint8_t *pdu() const { return adu.data() + pdu_offset; }
};

// The reply ADU to `request` carrying `pdu` (function code first): TCP
// copies the transaction and protocol id and the unit id and sets the
// length; RTU puts the unit id before and the CRC after.
std::vector<uint8_t> FrameReply(const Frame &request, const std::vector<uint8_t> &pdu);

// Modbus CRC-16 (polynomial 0xA001 reflected, initial 0xFFFF).
uint16_t Crc16(const uint8_t *data, size_t n);

// Splits one TCP connection's byte stream into requests by their MBAP
// length.
class TcpFramer
{
public:
    // Longest request header length field: unit id + the largest PDU.
    static constexpr int kMaxMbapLength = 254;

    explicit TcpFramer(long connection) : connection_(connection) {}

    // Takes the next bytes of the stream and appends every request completed
    // by them to *out. False when a header's length cannot hold a request
    // (below 2 or above 254): the stream cannot be resynchronised and the
    // connection must be closed.
    bool Feed(const uint8_t *data, size_t n, std::vector<Frame> *out);

    size_t buffered() const { return pending_.size(); }

private:
    long connection_;
    std::vector<uint8_t> pending_; // bytes of a request not complete yet
};

// Splits the bytes of a serial line into requests: by the length the
// function code implies, by a silence for codes of unknown length; frames
// with a bad CRC are dropped up to the next silence.
class RtuFramer
{
public:
    // Silence after which the bytes received so far are taken as one frame.
    static constexpr auto kFrameGap = std::chrono::milliseconds(20);

    // Bytes that arrived at `now`; complete frames are appended to *out.
    void Feed(const uint8_t *data, size_t n, Clock::time_point now, std::vector<Frame> *out);
    // Takes what a silence up to `now` completes.
    void Flush(Clock::time_point now, std::vector<Frame> *out);
    // When a silence would complete a frame; max() when nothing is waiting.
    Clock::time_point NextDeadline() const;
    // Bytes of a frame not complete yet.
    size_t buffered() const { return buffer_.size(); }

private:
    std::vector<uint8_t> buffer_;
    Clock::time_point last_byte_{};
};

} // namespace tqsim
