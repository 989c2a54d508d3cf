// Web clients that push the simulator's HTTP side to its limits, from a
// thread of their own, for as long as the object lives: the Modbus client
// beside them is timed by the server_page_* rows.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tqbench
{

class WebLoad
{
public:
    enum class Kind {
        kDeepJson,    // PUTs of a body nested 100,000 deep, one after another
        kChunkedBody, // chunked PUTs of 100 MB, one after another
        kSlowClients, // 50 connections sending their headers a byte every 100 ms
        kManyStreams, // 200 event streams asked for at once, the refused asked again
        kLargeWatch,  // as many streams as are served, each with the largest watch list
    };
    static constexpr Kind kKinds[] = {Kind::kDeepJson, Kind::kChunkedBody, Kind::kSlowClients,
                                      Kind::kManyStreams, Kind::kLargeWatch};
    // [a-z_] for the row's id, and what the load is, in words.
    static const char *Id(Kind kind);
    static const char *What(Kind kind);

    WebLoad(uint16_t http_port, Kind kind);
    ~WebLoad(); // stops the thread, closes every connection
    WebLoad(const WebLoad &) = delete;
    WebLoad &operator=(const WebLoad &) = delete;

    // Answers the web side gave while the load ran.
    int64_t answers() const { return answers_; }

private:
    void Bodies(const std::string &head, bool chunked);
    void Slow();
    void Streams(const std::string &path, int count);

    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<int64_t> answers_{0};
    std::thread thread_;
};

} // namespace tqbench
