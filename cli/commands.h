// The commands: each checks its arguments, opens the connection, makes its
// library calls and prints the result; each returns the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "axis_options.h"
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
