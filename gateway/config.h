// The gateway's configuration: the broker, the topic prefix and every
// controller with its poll groups, heartbeat, axes and writable ranges, read
// from a YAML file and checked in full before anything is started.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "areas.h"

namespace gateway
{

struct TlsConfig {
    std::string ca_file, cert_file, key_file; // empty: none
    bool enabled() const { return !ca_file.empty(); }
};

struct BrokerConfig {
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string client_id = "tq_gateway";
    std::string username;      // empty: no login
    std::string password_file; // where the password was read from
    std::string password;      // never printed
    int keepalive_s = 30;
    TlsConfig tls;
};

// One element range of a poll group or of `writable`: "D100:8".
struct ElementRange {
    std::string text; // as written
    tqctl::Run run;
};

struct PollGroup {
    int every_ms = 0;
    std::vector<ElementRange> elements;
    int64_t deadband = 0; // a change of at most this much is not published
    // Elements of one area whose gap is at most this many elements are read
    // in one request (up to the area's per-request limit).
    uint32_t max_gap = 16;
};

struct ControllerConfig {
    std::string name;
    bool rtu = false;
    std::string host; // TCP: IPv4 address
    int port = 502;
    std::string device; // RTU
    int baud = 115200;
    int parity = 0; // PARITY_*
    int data_bits = 8, stop_bits = 1;
    int unit = 1;
    int timeout_ms = 500;
    std::vector<PollGroup> poll;
    int heartbeat_ms = 10000;
    std::vector<int> axes;
    int axes_every_ms = 100;
    std::vector<ElementRange> writable;

    // "tcp 127.0.0.1:1502", "rtu /dev/ttyUSB0"
    std::string LinkName() const;
};

// What is kept while the broker is away: at most max_messages messages and
// max_bytes bytes of topics and payloads, the oldest dropped first; also on
// disk in `dir` when it is set.
struct QueueConfig {
    size_t max_messages = 100000;
    size_t max_bytes = 16 * 1024 * 1024;
    std::string dir; // empty: in memory only
};

struct Config {
    BrokerConfig broker;
    QueueConfig queue;
    std::string topic_prefix = "tq";
    std::vector<ControllerConfig> controllers;
};

// Reads and checks the file. On failure returns false and, in *error,
// "FILE:LINE:COLUMN: what is wrong".
bool LoadConfig(const std::string &path, Config *config, std::string *error);

// "100ms", "1s", "2m": milliseconds, or -1 when the text is not a duration.
int64_t ParseDuration(const std::string &text);

} // namespace gateway
