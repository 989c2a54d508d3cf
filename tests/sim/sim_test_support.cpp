/*
 * Gives tests two ways to talk to a Modbus server, plus helpers for waiting on conditions and
 * running the simulator to its exit. Client wraps a libmodbus context and turns a failed request
 * into a non-fatal googletest failure, so a test goes on and must check the returned value itself.
 * RawSocket sends bytes unaltered and cuts replies out of the TCP stream by their length field.
 * RunSimToExit captures a child process's output in temporary files and kills the child if it
 * overruns its limit.
 */
#include "sim_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

namespace simtest
{

// Takes ownership of ctx, null included, so the factories can pass on a failed creation unchecked.
// After a failed connect the context is kept for the destructor to free.
Client::Client(modbus_t *ctx) : ctx_(ctx)
{
    if (ctx_ == nullptr) {
        ADD_FAILURE() << "cannot create a libmodbus context: " << modbus_strerror(errno);
        return;
    }
    connected_ = modbus_connect(ctx_) == 0;
    if (!connected_)
        ADD_FAILURE() << "cannot connect: " << modbus_strerror(errno);
}

Client Client::Tcp(uint16_t port)
{
    return Client(modbus_new_tcp("127.0.0.1", port));
}

Client Client::Rtu(const std::string &device, int unit)
{
    modbus_t *ctx = modbus_new_rtu(device.c_str(), 115200, 'N', 8, 1);
    // The unit must be set here because the Client constructor connects at once.
    if (ctx)
        modbus_set_slave(ctx, unit);
    return Client(ctx);
}

Client::Client(Client &&other) noexcept : ctx_(other.ctx_), connected_(other.connected_)
{
    // Emptying the source leaves its destructor nothing to do; otherwise the context would be
    // closed and freed twice.
    other.ctx_ = nullptr;
    other.connected_ = false;
}

Client::~Client()
{
    if (ctx_ == nullptr)
        return;
    if (connected_)
        modbus_close(ctx_);
    modbus_free(ctx_);
}

void Client::SetTimeout(std::chrono::milliseconds timeout)
{
    const long ms = static_cast<long>(timeout.count());
    // libmodbus wants seconds and microseconds apart: 1500 ms becomes 1 and 500000.
    modbus_set_response_timeout(ctx_, static_cast<uint32_t>(ms / 1000),
                                static_cast<uint32_t>((ms % 1000) * 1000));
}

bool Client::WriteCoil(int address, bool on)
{
    if (modbus_write_bit(ctx_, address, on ? 1 : 0) == 1)
        return true;
    ADD_FAILURE() << "write coil " << address << ": " << modbus_strerror(errno);
    return false;
}

bool Client::WriteCoils(int address, const std::vector<uint8_t> &values)
{
    const int n = static_cast<int>(values.size());
    if (modbus_write_bits(ctx_, address, n, values.data()) == n)
        return true;
    ADD_FAILURE() << "write coils " << address << ": " << modbus_strerror(errno);
    return false;
}

std::vector<uint8_t> Client::ReadCoils(int address, int count)
{
    std::vector<uint8_t> bits(static_cast<size_t>(count));
    if (modbus_read_bits(ctx_, address, count, bits.data()) != count) {
        ADD_FAILURE() << "read coils " << address << ": " << modbus_strerror(errno);
        // A failed read yields an empty vector, so check the size before indexing.
        return {};
    }
    return bits;
}

bool Client::WriteRegisters(int address, const std::vector<uint16_t> &values)
{
    const int n = static_cast<int>(values.size());
    if (modbus_write_registers(ctx_, address, n, values.data()) == n)
        return true;
    ADD_FAILURE() << "write registers " << address << ": " << modbus_strerror(errno);
    return false;
}

std::vector<uint16_t> Client::ReadRegisters(int address, int count)
{
    std::vector<uint16_t> words(static_cast<size_t>(count));
    if (modbus_read_registers(ctx_, address, count, words.data()) != count) {
        ADD_FAILURE() << "read registers " << address << ": " << modbus_strerror(errno);
        return {};
    }
    return words;
}

bool Client::Write32(int address, int32_t value)
{
    // Going through unsigned keeps the bit pattern of negative values: -2 is 0xFFFFFFFE, sent as
    // 0xFFFE at address and 0xFFFF at address + 1.
    const uint32_t bits = static_cast<uint32_t>(value);
    return WriteRegisters(
        address, {static_cast<uint16_t>(bits & 0xFFFF), static_cast<uint16_t>(bits >> 16)});
}

int32_t Client::Read32(int address)
{
    std::vector<uint16_t> w = ReadRegisters(address, 2);
    // INT32_MIN is also a legal register value; what marks the error is the failure already
    // recorded by ReadRegisters.
    if (w.size() != 2)
        return INT32_MIN;
    return static_cast<int32_t>((static_cast<uint32_t>(w[1]) << 16) | w[0]);
}

RawSocket::RawSocket(uint16_t port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
        ADD_FAILURE() << "cannot connect a raw socket to port " << port;
    }
}

RawSocket::~RawSocket()
{
    if (fd_ >= 0)
        close(fd_);
}

bool RawSocket::Send(const std::vector<uint8_t> &bytes)
{
    // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE, which
    // would end the test process. A partial send counts as failure.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> RawSocket::ReceiveFrame(std::chrono::milliseconds timeout)
{
    std::vector<uint8_t> frame;
    // One deadline covers the whole frame, so a reply trickling in cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Starts with the 7-byte MBAP header, which includes the length field.
    size_t wanted = 7;
    while (frame.size() < wanted) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return {};
        uint8_t byte[260];
        // Asking for no more than the missing bytes leaves a following reply in the socket for the
        // next call.
        ssize_t n = recv(fd_, byte, wanted - frame.size(), 0);
        if (n <= 0)
            return {};
        frame.insert(frame.end(), byte, byte + n);
        // Bytes 4 and 5 hold, high byte first, the count of bytes after them: 00 06 gives a
        // 12-byte frame.
        if (frame.size() >= 6)
            wanted = 6 + ((frame[4] << 8) | frame[5]);
    }
    return frame;
}

bool RawSocket::PeerClosed(std::chrono::milliseconds timeout)
{
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return false;
    uint8_t byte;
    // Pending data is not a close: one byte is then consumed and the result is false, so read
    // expected replies first.
    return recv(fd_, &byte, 1, 0) <= 0;
}

std::string Lines(const std::vector<tqtest::Request> &requests)
{
    std::string s;
    for (const tqtest::Request &r : requests)
        s += tqtest::ToString(r) + "\n";
    return s;
}

uint16_t LocalPort(int fd)
{
    sockaddr_in addr{};
    socklen_t length = sizeof(addr);
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

uint16_t RawSocket::local_port() const
{
    return LocalPort(fd_);
}

bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tested before the deadline, so the condition runs at least once even with a zero
        // timeout.
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

ExitResult RunSimToExit(const std::vector<std::string> &args)
{
    ExitResult result;
    const std::string out = tqproc::MakeTempFile("tq_sim_run_out");
    const std::string err = tqproc::MakeTempFile("tq_sim_run_err");
    std::vector<std::string> full = {TQ_SIM_PATH};
    full.insert(full.end(), args.begin(), args.end());
    const pid_t pid = tqproc::Spawn(full, out, err, false);
    if (pid > 0) {
        int status = 0;
        if (!tqproc::WaitForExit(pid, std::chrono::seconds(5), &status)) {
            // SIGKILL cannot be caught, so the blocking waitpid gets to reap the child. The code
            // stays -1, as it does when the spawn fails or a signal ends the child.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        } else if (WIFEXITED(status)) {
            result.code = WEXITSTATUS(status);
        }
    }
    // Read once the child has ended, so the files hold all it wrote, even after a kill.
    result.out = tqproc::ReadFile(out);
    result.err = tqproc::ReadFile(err);
    unlink(out.c_str());
    unlink(err.c_str());
    return result;
}

} // namespace simtest
