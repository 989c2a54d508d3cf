// The commands: each checks its arguments, opens the connection, makes its
// library calls and prints the result; each returns the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"
#include "transfer.h"
#include "values.h"

namespace tqctl
{

struct CommonOptions {
    ConnectionOptions connection;
    bool json = false;
    bool verbose = false; // the library's transaction log on stderr
    int timeout_ms = 0;   // the response time-out; 0: the library's
};

struct ReadOptions {
    std::string element;
    uint32_t count = 1; // values: elements, or 32-bit values with --int32
    NumberFormat format;
};

struct WriteOptions {
    std::string element;
    std::vector<std::string> values;
    bool int32 = false;
};

struct WatchOptions {
    ReadOptions read;
    std::optional<int> axis; // `watch axis N`: the axis record instead of elements
    int interval_ms = 100;
    long polls = 0; // --count: end after this many polls; 0: until Ctrl-C
    bool csv = false;
};

struct AxisOptions {
    bool count = false; // `axis count`
    int axis = -1;
    std::string command;  // empty: print the axis's record
    int32_t position = 0; // move-abs target, move-inc distance, preset value
    int32_t speed = 0;
    int32_t acc = 100, dec = 100;
    int32_t mode = 0, creep = 0, offset = 0;
    std::string setting; // jog +|-, reverse/enable on|off
    bool wait = false;
    bool watch = false; // `axis N --watch`: the record, live
    int interval_ms = 100;
};

// Opens the connection the options name: kExitOk, a usage error when they
// name none, or the library's failure (both reported).
int OpenConnection(const CommonOptions &common, Connection *connection);

// The run a read of `options` covers; false and a usage message when
// there is none.
bool ReadRun(const ReadOptions &options, Run *run, std::string *error);
CallResult ReadValues(int cid, const Run &run, const NumberFormat &format, Values *values);

int RunGet(const CommonOptions &common, const ReadOptions &options);
int RunSet(const CommonOptions &common, const WriteOptions &options);
int RunWatch(const CommonOptions &common, const WatchOptions &options);
int RunAxis(const CommonOptions &common, const AxisOptions &options);
int RunAreas(const CommonOptions &common);

} // namespace tqctl
