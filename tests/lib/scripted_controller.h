// A controller that misbehaves on purpose, for the faults a real one must
// never commit (garbled, cut, duplicated or misaddressed replies). It serves
// Read Holding Registers only, with register a holding 1000 + a, over Modbus
// TCP (one connection at a time on 127.0.0.1) or Modbus RTU (unit 1, on one
// end of a pty pair). Each request's correct reply passes through a script
// that decides what is sent instead, in chunks with pauses between them.
#ifndef TQ_SCRIPTED_CONTROLLER_H
#define TQ_SCRIPTED_CONTROLLER_H

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "sim_harness.h"

namespace tqtest
{

using Bytes = std::vector<uint8_t>;

// Part of what the controller sends: first a pause, then the bytes.
struct Chunk {
    int pause_ms;
    Bytes bytes;
};

// What to send for the sequence-th request (1, 2, ...), given its correct
// reply; sending the correct reply at once is {{0, reply}}.
using ReplyScript = std::function<std::vector<Chunk>(int sequence, const Bytes &reply)>;

// The Modbus CRC of an RTU frame, low byte first on the line.
inline uint16_t ModbusCrc(const uint8_t *data, size_t size)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; i++) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; bit++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    return crc;
}

inline void AppendCrc(Bytes *frame)
{
    uint16_t crc = ModbusCrc(frame->data(), frame->size());
    frame->push_back(static_cast<uint8_t>(crc & 0xFF));
    frame->push_back(static_cast<uint8_t>(crc >> 8));
}

// The function 03 reply PDU for quantity registers from address.
inline Bytes RegistersPdu(int address, int quantity)
{
    Bytes pdu{0x03, static_cast<uint8_t>(2 * quantity)};
    for (int i = 0; i < quantity; i++) {
        int value = 1000 + address + i;
        pdu.push_back(static_cast<uint8_t>(value >> 8));
        pdu.push_back(static_cast<uint8_t>(value));
    }
    return pdu;
}

class ScriptedController
{
public:
    // Modbus TCP on an ephemeral 127.0.0.1 port (port() is 0 on failure).
    explicit ScriptedController(ReplyScript script) : script_(std::move(script))
    {
        uint16_t port = 0;
        listener_ = BindLoopback(&port);
        if (listener_ < 0 || listen(listener_, 4) != 0)
            return;
        port_ = port;
        thread_ = std::thread([this] { ServeTcp(); });
    }

    // Modbus RTU, unit 1, on a pty device (ok() is false on failure).
    ScriptedController(const std::string &device, ReplyScript script) : script_(std::move(script))
    {
        line_ = open(device.c_str(), O_RDWR | O_NOCTTY);
        if (line_ < 0)
            return;
        termios settings;
        tcgetattr(line_, &settings);
        cfmakeraw(&settings);
        tcsetattr(line_, TCSANOW, &settings);
        thread_ = std::thread([this] { ServeRtu(); });
    }

    ~ScriptedController()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (int fd : {listener_, line_})
            if (fd >= 0)
                close(fd);
    }

    ScriptedController(const ScriptedController &) = delete;
    ScriptedController &operator=(const ScriptedController &) = delete;

    uint16_t port() const { return port_; }
    bool ok() const { return thread_.joinable(); }
    int requests() const { return sequence_; }

private:
    // Waits for input on fd while not stopped; false when stopped.
    bool Readable(int fd)
    {
        while (!stop_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) == 1)
                return true;
        }
        return false;
    }

    bool ReadExactly(int fd, uint8_t *data, size_t size)
    {
        while (size > 0) {
            if (!Readable(fd))
                return false;
            ssize_t n = read(fd, data, size);
            if (n <= 0)
                return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    void Send(int fd, const std::vector<Chunk> &chunks)
    {
        for (const Chunk &chunk : chunks) {
            std::this_thread::sleep_for(std::chrono::milliseconds(chunk.pause_ms));
            if (!chunk.bytes.empty() && write(fd, chunk.bytes.data(), chunk.bytes.size()) < 0)
                return;
        }
    }

    void ServeTcp()
    {
        while (Readable(listener_)) {
            int socket = accept(listener_, nullptr, nullptr);
            if (socket < 0)
                return;
            // MBAP header (transaction, protocol, length, unit), then the PDU.
            uint8_t header[7];
            while (ReadExactly(socket, header, sizeof(header))) {
                size_t length = (static_cast<size_t>(header[4]) << 8) | header[5];
                if (length < 2 || length > 254)
                    break;
                Bytes pdu(length - 1);
                if (!ReadExactly(socket, pdu.data(), pdu.size()) || pdu.size() != 5 ||
                    pdu[0] != 0x03)
                    break;
                Bytes reply_pdu = RegistersPdu((pdu[1] << 8) | pdu[2], (pdu[3] << 8) | pdu[4]);
                Bytes reply(header, header + 7);
                reply[4] = static_cast<uint8_t>((reply_pdu.size() + 1) >> 8);
                reply[5] = static_cast<uint8_t>(reply_pdu.size() + 1);
                reply.insert(reply.end(), reply_pdu.begin(), reply_pdu.end());
                Send(socket, script_(++sequence_, reply));
            }
            close(socket);
        }
    }

    void ServeRtu()
    {
        // A read request: unit, 03, address, quantity, CRC.
        uint8_t request[8];
        while (ReadExactly(line_, request, sizeof(request))) {
            if (request[0] != 1 || request[1] != 0x03 ||
                ModbusCrc(request, 6) != (request[6] | (request[7] << 8))) {
                tcflush(line_, TCIFLUSH);
                continue;
            }
            Bytes reply{0x01};
            Bytes pdu =
                RegistersPdu((request[2] << 8) | request[3], (request[4] << 8) | request[5]);
            reply.insert(reply.end(), pdu.begin(), pdu.end());
            AppendCrc(&reply);
            Send(line_, script_(++sequence_, reply));
        }
    }

    ReplyScript script_;
    int listener_ = -1;
    int line_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> sequence_{0};
    std::thread thread_;
};

} // namespace tqtest

#endif // TQ_SCRIPTED_CONTROLLER_H
