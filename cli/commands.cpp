#include "commands.h"

#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "areas.h"
#include "failure.h"
#include "output.h"
#include "transfer.h"

namespace tqctl
{
namespace
{

volatile sig_atomic_t g_stop_requested = 0;

void OnStopSignal(int)
{
    g_stop_requested = 1;
}

// Ctrl-C (and SIGTERM) end a repeating command at its next step; blocking
// calls return early instead of being restarted.
void CatchStopSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void SleepMs(int ms)
{
    timespec rest = {ms / 1000, (ms % 1000) * 1000000L};
    while (!g_stop_requested && nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
}

// "14:03:07.250"
std::string TimeOfDay()
{
    timeval now;
    gettimeofday(&now, nullptr);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return text;
}

// Opens the connection the options name: kExitOk, a usage error when they
// name none, or the library's failure.
int OpenConnection(const CommonOptions &common, Connection *connection)
{
    _comm_config config;
    std::string error;
    if (!MakeConfig(common.connection, &config, &error))
        return ReportUsage(error);
    const char *function = nullptr;
    const int rc = connection->Open(config, common.connection.unit, &function);
    const int err = errno;
    return rc == RC_OK ? kExitOk : ReportOpenFailure(function, rc, err);
}

// A transfer that failed, with the elements of the call that failed.
int ReportTransferFailure(const Run &run, const CallResult &result)
{
    std::string subject = ElementName(*run.area, result.first);
    if (result.count > 1)
        subject += ".." + ElementName(*run.area, result.first + result.count - 1);
    return ReportFailure(result.function, subject, result.rc, result.err);
}

// A failed axis call, which concerns the axis (or the axis count).
int ReportAxisFailure(const char *function, int axis, int rc)
{
    const int err = errno;
    return ReportFailure(function, axis < 0 ? "" : "axis " + std::to_string(axis), rc, err);
}

// The run a read of `options` covers; a usage message when there is none.
bool ReadRun(const ReadOptions &options, Run *run, std::string *error)
{
    if (!ParseRun(options.element, 1, run, error))
        return false;
    if (options.format.int32 && run->segment->kind != ElementKind::kWord) {
        *error = "--int32 is for word elements (C200..C255 are 32-bit values already)";
        return false;
    }
    const uint32_t per_value = ElementsPerValue(*run->segment, options.format);
    return ParseRun(options.element, options.count * per_value, run, error);
}

CallResult ReadValues(int cid, const Run &run, const NumberFormat &format, Values *values)
{
    CallResult result;
    if (run.segment->kind == ElementKind::kBit) {
        std::vector<uint8_t> bits;
        result = ReadBits(cid, run, &bits);
        if (result.ok())
            *values = DecodeBits(run, bits);
    } else {
        std::vector<uint16_t> words;
        result = ReadWords(cid, run, ElementsPerValue(*run.segment, format), &words);
        if (result.ok())
            *values = DecodeWords(run, format, words);
    }
    return result;
}

// Words to write for the option's values; a usage message on the first
// value that does not fit.
bool EncodeValues(const WriteOptions &options, const Segment &segment, std::vector<uint8_t> *bits,
                  std::vector<uint16_t> *words, std::string *error)
{
    for (const std::string &text : options.values) {
        bool fits;
        const char *range;
        if (segment.kind == ElementKind::kBit) {
            uint8_t bit = 0;
            fits = ParseBit(text, &bit);
            range = "0, 1, true or false";
            bits->push_back(bit);
        } else if (options.int32) {
            uint32_t value = 0;
            fits = ParseDoubleWord(text, &value);
            range = "-2147483648..4294967295 or 0x0..0xFFFFFFFF";
            words->push_back(static_cast<uint16_t>(value & 0xFFFFu));
            words->push_back(static_cast<uint16_t>(value >> 16));
        } else {
            uint16_t word = 0;
            fits = ParseWord(text, &word);
            range = "-32768..65535 or 0x0..0xFFFF";
            words->push_back(word);
        }
        if (!fits) {
            *error = "'" + text + "' does not fit: a value here is " + range;
            return false;
        }
    }
    return true;
}

// ---- axis commands ----------------------------------------------------------

// The library call of an axis command, with its name in *function.
int CallAxisCommand(int cid, const AxisOptions &o, const char **function)
{
    const std::string &c = o.command;
    if (c == "move-abs") {
        *function = "TQ_MotionSetAxisMoveAbs";
        return TQ_MotionSetAxisMoveAbs(cid, o.axis, o.position, o.speed, o.acc, o.dec);
    }
    if (c == "move-inc") {
        *function = "TQ_MotionSetAxisMoveInc";
        return TQ_MotionSetAxisMoveInc(cid, o.axis, o.position, o.speed, o.acc, o.dec);
    }
    if (c == "move-vel") {
        *function = "TQ_MotionSetAxisMoveVel";
        return TQ_MotionSetAxisMoveVel(cid, o.axis, o.speed, o.acc, o.dec);
    }
    if (c == "home") {
        *function = "TQ_MotionSetAxisHome";
        return TQ_MotionSetAxisHome(cid, o.axis, o.mode, o.speed, o.creep, o.acc, o.dec, o.offset);
    }
    if (c == "jog") {
        // The direction comes from + or -, the magnitude from --speed.
        const int64_t magnitude = std::min<int64_t>(std::llabs(o.speed), INT32_MAX);
        const int32_t speed = static_cast<int32_t>(o.setting == "-" ? -magnitude : magnitude);
        *function = "TQ_MotionSetAxisJogging";
        return TQ_MotionSetAxisJogging(cid, o.axis, speed, o.acc, o.dec);
    }
    if (c == "stop") {
        *function = "TQ_MotionSetAxisStop";
        return TQ_MotionSetAxisStop(cid, o.axis);
    }
    if (c == "preset") {
        *function = "TQ_MotionSetAxisPosition";
        return TQ_MotionSetAxisPosition(cid, o.axis, o.position);
    }
    if (c == "reverse") {
        *function = "TQ_MotionSetAxisDirReverse";
        return TQ_MotionSetAxisDirReverse(cid, o.axis, o.setting == "on" ? 1 : 0);
    }
    *function = "TQ_MotionSetAxisEnable";
    return TQ_MotionSetAxisEnable(cid, o.axis, o.setting == "on" ? 1 : 0);
}

// Polls the axis until no command runs on it (no request bit, not busy) or
// a stop is requested, showing position and velocity in place on a
// terminal. Returns the first failing query's code.
int WaitForAxis(int cid, const AxisOptions &o, bool show, _axis_info *info)
{
    int rc;
    for (;;) {
        rc = TQ_MotionGetAxisInfo(cid, o.axis, info);
        if (rc != RC_OK)
            break;
        if (show)
            std::cout << "\r" << AxisMotionLine(*info) << "\x1b[K" << std::flush;
        if ((info->state == AXIS_STATE_IDLE && !info->busy) || g_stop_requested)
            break;
        SleepMs(o.interval_ms);
    }
    if (show) {
        const int err = errno; // the failing query's, for its report
        std::cout << std::endl;
        errno = err;
    }
    return rc;
}

int RunAxisCommand(int cid, const CommonOptions &common, const AxisOptions &o)
{
    const char *function = nullptr;
    const int rc = CallAxisCommand(cid, o, &function);
    if (rc != RC_OK)
        return ReportAxisFailure(function, o.axis, rc);
    Json document = {{"axis", o.axis}, {"command", o.command}};
    if (!o.wait) {
        if (common.json)
            PrintJson(document);
        else
            std::cout << "axis " << o.axis << " " << o.command << ": sent" << std::endl;
        return kExitOk;
    }
    CatchStopSignals();
    _axis_info info = {};
    const bool terminal = isatty(STDOUT_FILENO);
    const int wait_rc = WaitForAxis(cid, o, !common.json && terminal, &info);
    if (wait_rc != RC_OK)
        return g_stop_requested ? kExitFailed
                                : ReportAxisFailure("TQ_MotionGetAxisInfo", o.axis, wait_rc);
    const bool done = info.state == AXIS_STATE_IDLE && !info.busy && info.cmd_done;
    if (common.json) {
        document["done"] = done;
        document["info"] = AxisInfoJson(o.axis, info);
        PrintJson(document);
    } else {
        if (!terminal)
            std::cout << AxisMotionLine(info) << std::endl;
        std::cout << "axis " << o.axis << " " << o.command << ": " << (done ? "done" : "not done")
                  << std::endl;
    }
    return done ? kExitOk : kExitFailed;
}

} // namespace

int RunGet(const CommonOptions &common, const ReadOptions &options)
{
    Run run;
    std::string error;
    if (!ReadRun(options, &run, &error))
        return ReportUsage(error);
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    Values values;
    const CallResult result = ReadValues(connection.cid(), run, options.format, &values);
    if (!result.ok())
        return ReportTransferFailure(run, result);
    if (common.json)
        PrintJson(ValuesJson(values));
    else
        std::cout << ValueLines(values) << std::flush;
    return kExitOk;
}

int RunSet(const CommonOptions &common, const WriteOptions &options)
{
    Run run;
    std::string error;
    if (!ParseRun(options.element, 1, &run, &error))
        return ReportUsage(error);
    const Segment &segment = *run.segment;
    if (!segment.writable())
        return ReportUsage(std::string(run.area->prefix) + " elements (" + run.area->description +
                           ") are read only");
    if (options.int32 && segment.kind != ElementKind::kWord)
        return ReportUsage("--int32 is for word elements");
    std::vector<uint8_t> bits;
    std::vector<uint16_t> words;
    if (!EncodeValues(options, segment, &bits, &words, &error))
        return ReportUsage(error);
    const uint32_t count = static_cast<uint32_t>(bits.empty() ? words.size() : bits.size());
    if (!ParseRun(options.element, count, &run, &error))
        return ReportUsage(error);
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    const CallResult result = segment.kind == ElementKind::kBit
                                  ? WriteBits(connection.cid(), run, bits)
                                  : WriteWords(connection.cid(), run, options.int32 ? 2 : 1, words);
    if (!result.ok())
        return ReportTransferFailure(run, result);
    const std::string first = ElementName(*run.area, run.start);
    const std::string last = ElementName(*run.area, run.start + count - 1);
    if (common.json) {
        // The same document as a read of what was written.
        NumberFormat format;
        format.int32 = options.int32;
        PrintJson(ValuesJson(segment.kind == ElementKind::kBit ? DecodeBits(run, bits)
                                                               : DecodeWords(run, format, words)));
    } else {
        std::cout << "wrote " << first << (count > 1 ? ".." + last : "") << std::endl;
    }
    return kExitOk;
}

int RunWatch(const CommonOptions &common, const WatchOptions &options)
{
    Run run;
    std::string error;
    if (!ReadRun(options.read, &run, &error))
        return ReportUsage(error);
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    CatchStopSignals();
    const bool in_place = !common.json && isatty(STDOUT_FILENO);
    std::vector<int64_t> last;
    size_t lines_shown = 0;
    while (!g_stop_requested) {
        Values values;
        const CallResult result = ReadValues(connection.cid(), run, options.read.format, &values);
        if (!result.ok()) {
            if (g_stop_requested)
                break;
            return ReportTransferFailure(run, result);
        }
        std::vector<int64_t> now;
        for (const Value &v : values.items)
            now.push_back(v.number);
        if (in_place) {
            if (lines_shown)
                std::cout << "\x1b[" << lines_shown << "A";
            const std::string lines = ValueLines(values);
            for (size_t at = 0, eol; (eol = lines.find('\n', at)) != std::string::npos;
                 at = eol + 1)
                std::cout << "\r" << lines.substr(at, eol - at) << "\x1b[K\n";
            lines_shown = values.items.size();
            std::cout << std::flush;
        } else if (now != last) {
            if (common.json) {
                Json document = ValuesJson(values);
                document["time"] = TimeOfDay();
                PrintJson(document);
            } else {
                std::cout << TimeOfDay() << " " << ValuesLine(values) << std::endl;
            }
        }
        last = std::move(now);
        SleepMs(options.interval_ms);
    }
    return kExitOk;
}

int RunAxis(const CommonOptions &common, const AxisOptions &options)
{
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    const int cid = connection.cid();
    // The controller's axis count, so that the library checks the axis
    // number against it.
    uint16_t count = 0;
    int rc = TQ_MotionGetAxisCount(cid, &count);
    if (rc != RC_OK)
        return ReportAxisFailure("TQ_MotionGetAxisCount", -1, rc);
    if (options.count) {
        if (common.json)
            PrintJson({{"axis_count", count}});
        else
            std::cout << "axis count = " << count << std::endl;
        return kExitOk;
    }
    if (!options.command.empty())
        return RunAxisCommand(cid, common, options);
    _axis_info info;
    rc = TQ_MotionGetAxisInfo(cid, options.axis, &info);
    if (rc != RC_OK)
        return ReportAxisFailure("TQ_MotionGetAxisInfo", options.axis, rc);
    if (common.json)
        PrintJson(AxisInfoJson(options.axis, info));
    else
        std::cout << AxisInfoLines(options.axis, info) << std::flush;
    return kExitOk;
}

int RunAreas(const CommonOptions &common)
{
    if (common.json)
        PrintJson(AreasJson());
    else
        std::cout << AreasTable() << std::flush;
    return kExitOk;
}

} // namespace tqctl
