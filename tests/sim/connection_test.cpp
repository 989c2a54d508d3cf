// The simulator's connections as its trace shows them: opened and ended,
// requests per connection and the ones still unanswered, replies held back
// by --hold-reply, bursts of connections, and the limits that keep one
// client or a shortage of descriptors from taking the controller down.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <atomic>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "sim_harness.h"
#include "sim_test_support.h"

namespace
{

using simtest::Client;
using simtest::Eventually;
using simtest::Lines;
using simtest::LocalPort;
using simtest::RawSocket;
using tqtest::Request;
using tqtest::Simulator;
using namespace std::chrono_literals;

std::string Peer(uint16_t port)
{
    return "peer=127.0.0.1:" + std::to_string(port);
}

// Collects event lines until there are `count` of them or 5 s pass.
std::vector<std::string> CollectEvents(Simulator &sim, size_t count,
                                       std::vector<std::string> events = {})
{
    Eventually(
        [&] {
            for (std::string &e : sim.TakeEvents())
                events.push_back(std::move(e));
            return events.size() >= count;
        },
        5s);
    return events;
}

// One MBAP-framed read of `quantity` holding registers from 8507.
std::vector<uint8_t> ReadFrame(uint16_t transaction, int quantity)
{
    return {static_cast<uint8_t>(transaction >> 8),
            static_cast<uint8_t>(transaction),
            0,
            0,
            0,
            6,
            1,
            0x03,
            0x21,
            0x3B,
            0x00,
            static_cast<uint8_t>(quantity)};
}

TEST(SimConnections, TracesTheOpeningAndTheEndOfEachConnection)
{
    Simulator sim({"--close-after", "2"});
    ASSERT_NE(sim.port(), 0);
    std::vector<std::string> expected;
    { // 1: the client closes it
        Client client = Client::Tcp(sim.port());
        expected.push_back("open conn=1 " + Peer(LocalPort(modbus_get_socket(client.get()))));
        EXPECT_EQ(client.ReadRegisters(8507, 1).size(), 1u);
    }
    expected.push_back("close conn=1");
    EXPECT_EQ(CollectEvents(sim, 2), expected);
    { // 2: the controller closes it after its second answer (--close-after)
        Client client = Client::Tcp(sim.port());
        expected.push_back("open conn=2 " + Peer(LocalPort(modbus_get_socket(client.get()))));
        EXPECT_EQ(client.ReadRegisters(8507, 1).size(), 1u);
        EXPECT_EQ(client.ReadRegisters(8507, 1).size(), 1u);
        expected.push_back("close conn=2");
        EXPECT_EQ(CollectEvents(sim, 4, {expected[0], expected[1]}), expected);
    }
    { // 3: its framing is broken
        RawSocket raw(sim.port());
        expected.push_back("open conn=3 " + Peer(raw.local_port()));
        ASSERT_TRUE(raw.Send({0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x01}));
        EXPECT_TRUE(raw.PeerClosed(2s));
        expected.push_back("close conn=3");
        EXPECT_EQ(CollectEvents(sim, 6, {expected.begin(), expected.begin() + 4}), expected);
    }
    std::vector<int> connections;
    for (const Request &r : sim.TakeRequests())
        connections.push_back(r.conn);
    EXPECT_EQ(connections, (std::vector<int>{1, 2, 2}));
}

TEST(SimConnections, CountsTheUnansweredRequestsOfTheSameConnection)
{
    Simulator sim({"--delay-ms", "300"});
    ASSERT_NE(sim.port(), 0);
    RawSocket first(sim.port());
    std::vector<uint8_t> three;
    for (uint16_t t = 1; t <= 3; ++t) {
        std::vector<uint8_t> frame = ReadFrame(t, 1);
        three.insert(three.end(), frame.begin(), frame.end());
    }
    ASSERT_TRUE(first.Send(three)); // three requests in one segment
    ASSERT_TRUE(Eventually([&] { return sim.output().find("pending=2") != std::string::npos; }));
    RawSocket second(sim.port());
    ASSERT_TRUE(second.Send(ReadFrame(9, 1)));
    for (uint16_t t = 1; t <= 3; ++t) {
        std::vector<uint8_t> reply = first.ReceiveFrame(5s);
        ASSERT_EQ(reply.size(), 11u) << t;
        EXPECT_EQ(reply[1], t) << "replies keep the order of the requests";
    }
    EXPECT_EQ(second.ReceiveFrame(5s).size(), 11u);
    ASSERT_TRUE(first.Send(ReadFrame(4, 1))); // all answered: none pending
    EXPECT_EQ(first.ReceiveFrame(5s).size(), 11u);
    const std::vector<Request> traced = sim.TakeRequests();
    std::vector<std::pair<int, int>> pending; // (conn, pending) per line
    for (const Request &r : traced)
        pending.emplace_back(r.conn, r.pending);
    EXPECT_EQ(pending, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}, {2, 0}, {1, 0}}))
        << Lines(traced);
    ASSERT_EQ(traced.size(), 5u);
    EXPECT_EQ(traced[2].raw, "req unit=1 fc=3 addr=8507 qty=1 pending=2 conn=1 elements=D8507");
}

// A read of `quantity` registers from 8507 sent through libmodbus's raw
// interface (header and CRC added), answered with `quantity` words.
bool SendRead(modbus_t *ctx, int quantity)
{
    const uint8_t pdu[] = {1, 0x03, 0x21, 0x3B, 0x00, static_cast<uint8_t>(quantity)};
    return modbus_send_raw_request(ctx, pdu, sizeof(pdu)) > 0;
}

// The word count of the next reply, -1 when none comes within `timeout`.
int ReceivedWords(modbus_t *ctx, std::chrono::milliseconds timeout)
{
    uint8_t reply[MODBUS_MAX_ADU_LENGTH];
    modbus_set_response_timeout(ctx, 0, 0);
    modbus_set_response_timeout(ctx, static_cast<uint32_t>(timeout.count() / 1000),
                                static_cast<uint32_t>(timeout.count() % 1000 * 1000));
    if (modbus_receive_confirmation(ctx, reply) <= 0)
        return -1;
    return reply[modbus_get_header_length(ctx) + 1] / 2; // after the function code
}

TEST(SimHoldReply, AnswersTheHeldRequestLateAndTheLaterOnesOfItsLinkAfterIt)
{
    for (bool rtu : {false, true}) {
        SCOPED_TRACE(rtu ? "RTU" : "TCP");
        const std::vector<std::string> args = {"--hold-reply", "2:1500", "--hold-reply", "9:1500"};
        std::unique_ptr<tqtest::PtyPair> pty;
        std::unique_ptr<Simulator> sim;
        if (rtu) {
            pty = std::make_unique<tqtest::PtyPair>();
            ASSERT_TRUE(pty->ok());
            sim = Simulator::Rtu(pty->simulator_end(), args);
        } else {
            sim = std::make_unique<Simulator>(args);
        }
        ASSERT_TRUE(sim->started());
        Client client = rtu ? Client::Rtu(pty->library_end(), 1) : Client::Tcp(sim->port());
        ASSERT_TRUE(SendRead(client.get(), 1)); // request 1
        EXPECT_EQ(ReceivedWords(client.get(), 2s), 1);
        ASSERT_TRUE(SendRead(client.get(), 2)); // request 2: held
        ASSERT_TRUE(SendRead(client.get(), 3)); // request 3: waits behind it
        std::vector<int> expected_pending = {0, 0, 1};
        if (!rtu) { // another connection is served meanwhile
            Client other = Client::Tcp(sim->port());
            EXPECT_EQ(other.ReadRegisters(8507, 1), std::vector<uint16_t>{4});
            expected_pending.push_back(0);
        }
        EXPECT_EQ(ReceivedWords(client.get(), 300ms), -1) << "request 2 answered too early";
        EXPECT_EQ(ReceivedWords(client.get(), 5s), 2);
        EXPECT_EQ(ReceivedWords(client.get(), 5s), 3);
        const std::vector<Request> traced = sim->TakeRequests();
        std::vector<int> pending;
        for (const Request &r : traced)
            pending.push_back(r.pending);
        EXPECT_EQ(pending, expected_pending) << Lines(traced);
    }
}

TEST(SimConnections, Accepts256ConnectionsOpenedAtOnce)
{
    constexpr int kClients = 256;
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    struct Free {
        void operator()(modbus_t *ctx) const
        {
            modbus_close(ctx);
            modbus_free(ctx);
        }
    };
    std::vector<std::unique_ptr<modbus_t, Free>> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back(modbus_new_tcp("127.0.0.1", sim.port()));
    // Every client connects at the same moment, each with libmodbus's own
    // connect time-out.
    std::vector<int> connected(kClients, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i) {
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            connected[i] = modbus_connect(clients[i].get()) == 0;
        });
    }
    go = true;
    for (std::thread &t : threads)
        t.join();
    int answered = 0;
    std::set<std::string> expected;
    for (int i = 0; i < kClients; ++i) {
        uint16_t word = 0;
        if (connected[i] && modbus_read_registers(clients[i].get(), 8507, 1, &word) == 1 &&
            word == 4) {
            ++answered;
            expected.insert(Peer(LocalPort(modbus_get_socket(clients[i].get()))));
        }
    }
    EXPECT_EQ(std::count(connected.begin(), connected.end(), 1), kClients);
    EXPECT_EQ(answered, kClients);
    // One open line per client, numbered in accept order.
    std::set<std::string> peers;
    const std::vector<std::string> events = CollectEvents(sim, kClients);
    for (size_t i = 0; i < events.size(); ++i) {
        const std::string prefix = "open conn=" + std::to_string(i + 1) + " ";
        ASSERT_EQ(events[i].rfind(prefix, 0), 0u) << events[i];
        peers.insert(events[i].substr(prefix.size()));
    }
    EXPECT_EQ(peers, expected);
}

// The simulator's socket that is connected to the client port `peer`, as a
// descriptor of this process (pidfd_getfd), or -1.
int SimulatorSocketOf(pid_t pid, uint16_t peer)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return -1;
    int found = -1;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dir != nullptr && found < 0) {
        dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        const int fd =
            static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, std::atoi(entry->d_name), 0));
        if (fd < 0)
            continue;
        sockaddr_in addr{};
        socklen_t length = sizeof(addr);
        if (getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &length) == 0 &&
            ntohs(addr.sin_port) == peer) {
            found = fd;
        } else {
            close(fd);
        }
    }
    if (dir != nullptr)
        closedir(dir);
    close(pidfd);
    return found;
}

TEST(SimConnections, AcceptedSocketsSendWithoutDelay)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    Client client = Client::Tcp(sim.port());
    ASSERT_EQ(client.ReadRegisters(8507, 1).size(), 1u); // accepted by now
    const int fd = SimulatorSocketOf(sim.pid(), LocalPort(modbus_get_socket(client.get())));
    if (fd < 0)
        GTEST_SKIP() << "cannot borrow the simulator's socket: " << std::strerror(errno);
    int on = 0;
    socklen_t length = sizeof(on);
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length), 0);
    EXPECT_NE(on, 0) << "TCP_NODELAY is off";
    close(fd);
}

// CPU time (user + system, clock ticks) the process has used.
long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) { // field 3 is the state
        if (i == 14)
            utime = std::atol(field.c_str());
        if (i == 15) {
            stime = std::atol(field.c_str());
            break;
        }
    }
    return utime + stime;
}

// The lowest descriptor number the process has free: the next one it gets.
int LowestFreeDescriptor(pid_t pid)
{
    std::vector<bool> used;
    DIR *dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (dir == nullptr)
        return -1;
    while (dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const size_t fd = static_cast<size_t>(std::atoi(entry->d_name));
        if (fd >= used.size())
            used.resize(fd + 1, false);
        used[fd] = true;
    }
    closedir(dir);
    return static_cast<int>(std::find(used.begin(), used.end(), false) - used.begin());
}

TEST(SimLimits, RestsWhileOutOfDescriptorsAndAcceptsWhenOneIsFree)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // Room for exactly one more connection: descriptors are handed out lowest
    // first and the limit bounds their numbers.
    const rlim_t room = static_cast<rlim_t>(LowestFreeDescriptor(sim.pid()) + 1);
    const rlimit limit{room, room};
    ASSERT_EQ(prlimit(sim.pid(), RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);
    auto first = std::make_unique<Client>(Client::Tcp(sim.port()));
    ASSERT_EQ(first->ReadRegisters(8507, 1).size(), 1u);
    Client waiting = Client::Tcp(sim.port()); // queued by the kernel, not accepted
    const long before = CpuTicks(sim.pid());
    std::this_thread::sleep_for(1s);
    const long used = CpuTicks(sim.pid()) - before;
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    EXPECT_LT(used, ticks_per_second / 4) << "busy while out of descriptors";
    first.reset(); // frees a descriptor
    waiting.SetTimeout(3s);
    EXPECT_EQ(waiting.ReadRegisters(8507, 1), std::vector<uint16_t>{4});
    const std::vector<std::string> events = CollectEvents(sim, 3);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], "close conn=1");
    EXPECT_EQ(events[2].rfind("open conn=2 ", 0), 0u) << events[2];
}

TEST(SimLimits, StopsReadingAClientWhoseRequestsPileUpUnanswered)
{
    // The first request is held for a minute, so every later one of that
    // connection waits behind it.
    Simulator sim({"--hold-reply", "1:60000"});
    ASSERT_NE(sim.port(), 0);
    RawSocket flood(sim.port());
    ASSERT_EQ(fcntl(flood.fd(), F_SETFL, fcntl(flood.fd(), F_GETFL) | O_NONBLOCK), 0);
    std::vector<uint8_t> batch;
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> frame = ReadFrame(static_cast<uint16_t>(i), 1);
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    // Up to 24 MB of requests, until the kernel's buffers are full.
    bool blocked = false;
    size_t offset = 0;
    for (int sent = 0; sent < 20000 && !blocked;) {
        const ssize_t n =
            send(flood.fd(), batch.data() + offset, batch.size() - offset, MSG_NOSIGNAL);
        if (n < 0) {
            blocked = errno == EAGAIN || errno == EWOULDBLOCK;
            if (!blocked)
                ADD_FAILURE() << "send: " << std::strerror(errno);
            break;
        }
        offset += static_cast<size_t>(n);
        if (offset == batch.size()) {
            offset = 0;
            ++sent;
        }
    }
    EXPECT_TRUE(blocked) << "the controller read every request";
    // Another client is still served.
    Client other = Client::Tcp(sim.port());
    EXPECT_EQ(other.ReadRegisters(8507, 1), std::vector<uint16_t>{4});
    std::this_thread::sleep_for(200ms);
    // Read ahead at most: 256 unanswered requests, plus the rest of the last
    // 4096-byte read (341 requests of 12 bytes).
    const std::vector<Request> traced = sim.TakeRequests();
    EXPECT_LE(traced.size(), 256u + 341u + 1u);
    EXPECT_GE(traced.size(), 256u);
    EXPECT_TRUE(sim.running());
}

TEST(SimLimits, ClosesAClientThatDoesNotReadItsReplies)
{
    Simulator sim;
    ASSERT_NE(sim.port(), 0);
    // A client with a small receive window that asks for 125 registers at a
    // time and never reads.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(sim.port());
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    std::vector<uint8_t> batch;
    for (int i = 0; i < 100; ++i) {
        std::vector<uint8_t> frame = ReadFrame(static_cast<uint16_t>(i), 125);
        batch.insert(batch.end(), frame.begin(), frame.end());
    }
    // 2.4 MB of requests, unless the controller closes the connection first.
    for (int round = 0; round < 2000; ++round) {
        if (send(fd, batch.data(), batch.size(), MSG_NOSIGNAL) < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                break; // closed by the controller
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(sim.WaitForEvent("close conn=1")) << "the connection stayed open";
    close(fd);
    Client other = Client::Tcp(sim.port());
    EXPECT_EQ(other.ReadRegisters(8507, 1), std::vector<uint16_t>{4});
}

} // namespace
