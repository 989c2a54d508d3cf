// `tqctl watch`: a read (or an axis record) repeated until Ctrl-C or --count,
// through failed polls: each failure is shown and the next poll tries again.
// Ends with a summary on stderr: polls made, failed, the longest gap between
// two good ones.
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iostream>

#include "axis_commands.h"
#include "commands.h"
#include "failure.h"
#include "output.h"
#include "stop_signal.h"

namespace tqctl
{
namespace
{

using Clock = std::chrono::steady_clock;

// "14:03:07.250", local time: the lines for people.
std::string TimeOfDay(const timeval &now)
{
    tm local;
    localtime_r(&now.tv_sec, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<int>(now.tv_usec / 1000));
    return text;
}

// "2026-12-20T13:03:07.250Z": the records for programs (JSON, CSV).
std::string IsoTimeUtc(const timeval &now)
{
    tm utc;
    gmtime_r(&now.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    return text;
}

// One good poll in the forms a watch prints.
struct Sample {
    std::vector<std::string> texts; // one per column, as printed
    Json document;                  // --json
    std::string line;               // one line per change
};

// What a watch polls: its columns, and one poll.
struct Source {
    std::vector<std::string> columns;
    std::function<CallResult(int cid, Sample *sample)> poll;
};

Source ElementSource(const Run &run, const NumberFormat &format)
{
    Source source;
    // The values of a read of zeros have the names of the real ones.
    const uint32_t words =
        run.count *
        (run.segment->kind == ElementKind::kBit ? 0 : run.segment->registers_per_element());
    const Values named = run.segment->kind == ElementKind::kBit
                             ? DecodeBits(run, std::vector<uint8_t>(run.count))
                             : DecodeWords(run, format, std::vector<uint16_t>(words));
    for (const Value &v : named.items)
        source.columns.push_back(ElementName(*named.area, v.element));
    source.poll = [run, format](int cid, Sample *sample) {
        Values values;
        const CallResult result = ReadValues(cid, run, format, &values);
        if (!result.ok())
            return result;
        sample->texts.clear();
        for (const Value &v : values.items)
            sample->texts.push_back(FormatValue(values, v));
        sample->document = ValuesJson(values);
        sample->line = ValuesLine(values);
        return result;
    };
    return source;
}

Source AxisSource(int axis)
{
    Source source;
    const _axis_info zero = {};
    const Json fields = AxisInfoJson(axis, zero);
    for (const auto &field : fields.items())
        if (field.key() != "axis")
            source.columns.push_back(field.key());
    source.poll = [axis](int cid, Sample *sample) {
        CallResult result;
        _axis_info info;
        result.rc = TQ_MotionGetAxisInfo(cid, axis, &info);
        result.function = "TQ_MotionGetAxisInfo";
        if (!result.ok())
            return result;
        sample->document = AxisInfoJson(axis, info);
        sample->texts.clear();
        sample->line = "axis " + std::to_string(axis) + ":";
        for (const auto &field : sample->document.items()) {
            if (field.key() == "axis")
                continue;
            const Json &value = field.value();
            const std::string text = value.is_boolean()  ? (value.get<bool>() ? "1" : "0")
                                     : value.is_string() ? value.get<std::string>()
                                                         : value.dump();
            sample->texts.push_back(text);
            sample->line += " " + field.key() + "=" + text;
        }
        return result;
    };
    return source;
}

// A CSV field: quoted when it holds a comma or a quote.
std::string CsvField(const std::string &text)
{
    if (text.find_first_of(",\"\n") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (const char c : text)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

void PrintCsvRow(const std::vector<std::string> &fields)
{
    std::string row;
    for (size_t i = 0; i < fields.size(); i++)
        row += (i ? "," : "") + CsvField(fields[i]);
    std::cout << row << "\n" << std::flush;
}

// Rows of the terminal; 0 when stdout is none or does not say.
int TerminalRows()
{
    winsize size = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_row;
}

// Prints the polls in the form the options and stdout ask for.
class WatchPrinter
{
public:
    WatchPrinter(const CommonOptions &common, const WatchOptions &options,
                 const std::vector<std::string> &columns)
        : json_(common.json), csv_(options.csv), columns_(columns)
    {
        // In place on a terminal, when the block (and its status line) fits.
        const int rows = json_ || csv_ || !isatty(STDOUT_FILENO) ? 0 : TerminalRows();
        in_place_ = rows > 0 && columns_.size() + 1 < static_cast<size_t>(rows);
        if (csv_) {
            std::vector<std::string> header = {"time"};
            header.insert(header.end(), columns_.begin(), columns_.end());
            header.push_back("error");
            PrintCsvRow(header);
        }
    }

    void Good(const timeval &when, const Sample &sample)
    {
        if (csv_) {
            std::vector<std::string> row = {IsoTimeUtc(when)};
            row.insert(row.end(), sample.texts.begin(), sample.texts.end());
            row.push_back("");
            PrintCsvRow(row);
        } else if (in_place_) {
            std::vector<std::string> lines;
            for (size_t i = 0; i < columns_.size() && i < sample.texts.size(); i++)
                lines.push_back(columns_[i] + " = " + sample.texts[i]);
            lines.push_back(TimeOfDay(when));
            Redraw(lines);
        } else if (!shown_ || sample.texts != last_) {
            if (json_) {
                Json document = sample.document;
                document["time"] = IsoTimeUtc(when);
                PrintJson(document);
            } else {
                std::cout << TimeOfDay(when) << " " << sample.line << std::endl;
            }
        }
        last_ = sample.texts;
        shown_ = true;
    }

    void Failed(const timeval &when, const CallResult &result)
    {
        const std::string failure = FailureText(result.function, "", result.rc, result.err);
        if (csv_) {
            std::vector<std::string> row = {IsoTimeUtc(when)};
            row.resize(columns_.size() + 1);
            row.push_back(failure);
            PrintCsvRow(row);
        } else if (in_place_) {
            // The last good values stay; the status line tells of the failure.
            std::vector<std::string> lines = shown_lines_;
            if (lines.empty())
                lines.resize(columns_.size() + 1);
            lines.back() = TimeOfDay(when) + " error: " + failure;
            Redraw(lines);
        } else if (json_) {
            PrintJson({{"time", IsoTimeUtc(when)},
                       {"error", failure},
                       {"function", result.function},
                       {"code", result.rc}});
        } else {
            std::cout << TimeOfDay(when) << " error: " << failure << std::endl;
        }
        shown_ = false; // the next good poll is shown, changed or not
    }

private:
    void Redraw(const std::vector<std::string> &lines)
    {
        if (!shown_lines_.empty())
            std::cout << "\x1b[" << shown_lines_.size() << "A";
        for (const std::string &line : lines)
            std::cout << "\r" << line << "\x1b[K\n";
        std::cout << std::flush;
        shown_lines_ = lines;
    }

    bool json_, csv_, in_place_ = false;
    std::vector<std::string> columns_;
    std::vector<std::string> last_;
    bool shown_ = false;
    std::vector<std::string> shown_lines_;
};

std::string Seconds(Clock::duration d)
{
    char text[32];
    std::snprintf(text, sizeof(text), "%.3f s", std::chrono::duration<double>(d).count());
    return text;
}

} // namespace

int RunWatch(const CommonOptions &common, const WatchOptions &options)
{
    Source source;
    if (options.axis) {
        std::string error;
        if (!CheckAxisNumber(*options.axis, &error))
            return ReportUsage(error);
        source = AxisSource(*options.axis);
    } else {
        Run run;
        std::string error;
        if (!ReadRun(options.read, &run, &error))
            return ReportUsage(error);
        source = ElementSource(run, options.read.format);
    }
    Connection connection;
    if (const int code = OpenConnection(common, &connection))
        return code;
    if (options.axis) {
        // The controller's axis count, so that the library checks the axis
        // number against it; a watch of an axis it lacks ends here.
        uint16_t count = 0;
        const int rc = TQ_MotionGetAxisCount(connection.cid(), &count);
        if (rc != RC_OK)
            return ReportAxisFailure("TQ_MotionGetAxisCount", -1, rc);
    }
    CatchStopSignals();
    WatchPrinter printer(common, options, source.columns);
    long polls = 0, failed = 0;
    const Clock::time_point start = Clock::now();
    Clock::time_point last_good = start;
    Clock::duration longest_gap{0};
    int last_rc = RC_OK, last_err = 0;
    while (!StopRequested() && (options.polls == 0 || polls < options.polls)) {
        Sample sample;
        const CallResult result = source.poll(connection.cid(), &sample);
        if (StopRequested() && !result.ok())
            break; // interrupted in the call: not a failure of the controller
        timeval when;
        gettimeofday(&when, nullptr);
        const Clock::time_point now = Clock::now();
        polls++;
        if (result.ok()) {
            longest_gap = std::max(longest_gap, now - last_good);
            last_good = now;
            printer.Good(when, sample);
        } else {
            failed++;
            printer.Failed(when, result);
            // What to check, once for each new kind of failure in a row.
            if (result.rc != last_rc || result.err != last_err)
                ShowHint(result.rc, result.err);
            if (options.axis && result.rc == RC_ERR_AXIS_NO)
                return ReportFailure(result.function, "", result.rc, result.err);
        }
        last_rc = result.rc;
        last_err = result.ok() ? 0 : result.err;
        if (options.polls == 0 || polls < options.polls)
            SleepMs(options.interval_ms);
    }
    if (last_rc != RC_OK)
        longest_gap = std::max(longest_gap, Clock::now() - last_good);
    std::cerr << "tqctl: watch: " << polls << " polls, " << failed << " failed, longest gap "
              << Seconds(longest_gap) << std::endl;
    return failed ? kExitFailed : kExitOk;
}

} // namespace tqctl
