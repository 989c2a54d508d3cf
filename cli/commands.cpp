#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <iostream>

#include "areas.h"
#include "failure.h"
#include "output.h"
#include "transfer.h"

namespace tqctl
{
namespace
{

// Words to write for the option's values; a usage message on the first
// value that does not fit.
bool EncodeValues(const WriteOptions &options, const Segment &segment, std::vector<uint8_t> *bits,
                  std::vector<uint16_t> *words, std::string *error)
{
    for (const std::string &text : options.values) {
        bool fits;
        const char *range;
        // Only one of the two vectors is filled in a call, as the segment's kind is the same for
        // all values; RunSet relies on this when it counts elements.
        if (segment.kind == ElementKind::kBit) {
            uint8_t bit = 0;
            fits = ParseBit(text, &bit);
            range = "0, 1, true or false";
            bits->push_back(bit);
        } else if (options.int32) {
            uint32_t value = 0;
            fits = ParseDoubleWord(text, &value);
            range = "-2147483648..4294967295 or 0x0..0xFFFFFFFF";
            // Low word first: 70000 is 0x00011170, so 0x1170 goes to the first element and 0x0001
            // to the next.
            words->push_back(static_cast<uint16_t>(value & 0xFFFFu));
            words->push_back(static_cast<uint16_t>(value >> 16));
        } else {
            uint16_t word = 0;
            fits = ParseWord(text, &word);
            range = "-32768..65535 or 0x0..0xFFFF";
            words->push_back(word);
        }
        // A value that does not fit has already been appended, so the vectors are of no use after
        // false.
        if (!fits) {
            *error = "'" + text + "' does not fit: a value here is " + range;
            return false;
        }
    }
    return true;
}

} // namespace

bool ReadRun(const ReadOptions &options, Run *run, std::string *error)
{
    // Parsed with a count of 1 first, because the number of elements per value depends on the
    // segment the element lies in.
    if (!ParseRun(options.element, 1, run, error))
        return false;
    if (options.format.int32 && run->segment->kind != ElementKind::kWord) {
        *error = "--int32 is for word elements (C200..C255 are 32-bit values already)";
        return false;
    }
    // The count is in values, the run in elements: with --int32, a count of 4 from D100 becomes a
    // run of 8 word elements.
    const uint32_t per_value = ElementsPerValue(*run->segment, options.format);
    return ParseRun(options.element, options.count * per_value, run, error);
}

CallResult ReadValues(int cid, const Run &run, const NumberFormat &format, Values *values)
{
    CallResult result;
    // *values is written only when the transfer succeeded; after a failure the caller has just the
    // CallResult to report.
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

int OpenConnection(const CommonOptions &common, Connection *connection)
{
    _comm_config config;
    std::string error, hint;
    if (!MakeConfig(common.connection, &config, &error, &hint))
        return ReportUsage(error, hint);
    const char *function = nullptr;
    const int rc = connection->Open(config, common.connection.unit, &function);
    const int err = errno;
    return rc == RC_OK ? kExitOk : ReportOpenFailure(function, rc, err);
}

int RunGet(const CommonOptions &common, const ReadOptions &options)
{
    Run run;
    std::string error;
    if (!ReadRun(options, &run, &error))
        return ReportUsage(error);
    Connection connection;
    // Works because kExitOk is 0: a nonzero code means the failure has been reported already.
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
    // This first parse only finds the area and segment, which decide how the values are read; the
    // real length is known once they are encoded.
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
    // Counts elements, not values: two values with --int32 give four words and so a count of 4.
    const uint32_t count = static_cast<uint32_t>(bits.empty() ? words.size() : bits.size());
    // Parsed again with the full count, so that a run that does not fit is refused before the
    // connection is opened.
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
    // The parser requires at least one value, so count is at least 1 and the subtraction cannot
    // wrap.
    const std::string last = ElementName(*run.area, run.start + count - 1);
    if (common.json) {
        // The same document as a read of what was written.
        NumberFormat format;
        format.int32 = options.int32;
        // Built from the values just sent; nothing is read back from the controller.
        PrintJson(ValuesJson(segment.kind == ElementKind::kBit ? DecodeBits(run, bits)
                                                               : DecodeWords(run, format, words)));
    } else {
        std::cout << "wrote " << first << (count > 1 ? ".." + last : "") << std::endl;
    }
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
