// One call at a time on one connection: element calls of each kind, a read
// after an exception answer and after a garbled reply, the axis record, one
// axis command.
#include <unistd.h>

#include "cases.h"

namespace tqbench
{
namespace
{

// Axis 0 of the simulator: bit block from coil 6000, word block from
// register 10000.
constexpr int kAxisBits = 6000;
constexpr int kAxisWords = 10000;
constexpr int kPauseUs = 2000; // after a command's request bit
// How long a link must have been quiet before what it brought is flushed.
constexpr int kQuietUs = 50000;

// Writes a signed 32-bit value as two registers, low word first.
int WriteLong(modbus_t *ctx, int address, int32_t value)
{
    const uint32_t u = static_cast<uint32_t>(value);
    const uint16_t words[2] = {static_cast<uint16_t>(u & 0xFFFF), static_cast<uint16_t>(u >> 16)};
    return modbus_write_registers(ctx, address, 2, words);
}

// The absolute move's own sequence: enable read, target, speed,
// acceleration and deceleration time, request bit, pause.
const char *PlainMoveAbs(modbus_t *ctx, int32_t target, int32_t speed, int32_t acc, int32_t dec)
{
    uint8_t bits[16];
    if (const char *e = PlainError(modbus_read_bits(ctx, kAxisBits, 16, bits), 16))
        return e;
    if (bits[0] == 0)
        return "axis disabled";
    const std::pair<int, int32_t> words[] = {{kAxisWords + 406, target},
                                             {kAxisWords + 404, speed},
                                             {kAxisWords + 112, acc},
                                             {kAxisWords + 128, dec}};
    for (const auto &word : words)
        if (const char *e = PlainError(WriteLong(ctx, word.first, word.second), 2))
            return e;
    const uint8_t request = 1;
    const int rc = modbus_write_bits(ctx, kAxisBits + 10, 1, &request);
    usleep(kPauseUs);
    return PlainError(rc, 1);
}

// A case whose two sides each repeat one call: `library` and `plain` return
// nullptr on success or the failure's text.
template <typename Library, typename Plain>
void AddCalls(Rounds *rounds, CaseInfo info, Library library, Plain plain)
{
    rounds->Add(
        std::move(info), [library](benchmark::State &s) { Repeat(s, library); },
        [plain](benchmark::State &s) { Repeat(s, plain); });
}

// A read of eight registers that fails with a known reason.
struct FailingRead {
    int address;
    int reason;          // errno after the failure
    const char *missing; // the text when it does not fail so
};

// The failing read, then word read D100..D107, on both sides; on the plain
// side `between` runs between the two.
template <typename Between>
void AddFailureThenRead(Rounds *rounds, CaseInfo info, int cid, modbus_t *ctx, FailingRead failing,
                        Between between)
{
    AddCalls(
        rounds, std::move(info),
        [cid, failing] {
            uint16_t words[8];
            if (TQ_ReadWord_D(cid, static_cast<uint16_t>(failing.address), 8, words) !=
                    RC_ERR_COMM_IO ||
                errno != failing.reason)
                return failing.missing;
            return ReadD100Library(cid);
        },
        [ctx, failing, between] {
            uint16_t words[8];
            if (modbus_read_registers(ctx, failing.address, 8, words) != -1 ||
                errno != failing.reason)
                return failing.missing;
            between(ctx);
            return ReadD100Plain(ctx);
        });
}

} // namespace

void AddCallCases(Rounds *rounds, const Targets &t)
{
    const int cid = t.shared->library.at(0);
    modbus_t *ctx = t.shared->plain.at(0);

    // Calibration: the same plain read on both sides shows what a ratio of
    // 1 looks like on this machine today; the flush shows the part of the
    // library's cost that is the modbus_flush it makes before each request.
    const auto plain_read = [ctx] { return ReadD100Plain(ctx); };
    AddCalls(rounds,
             {"same_same", "calibration: the same plain read on both sides",
              "modbus_read_registers", "modbus_read_registers"},
             plain_read, plain_read);
    AddCalls(
        rounds,
        {"flush", "calibration: a flush before the plain read",
         "modbus_flush + modbus_read_registers", "modbus_read_registers"},
        [ctx] {
            modbus_flush(ctx);
            return ReadD100Plain(ctx);
        },
        plain_read);

    AddCalls(
        rounds,
        {"bits_read", "bit read X0..X15 (coils 10000.., 16)", "TQ_ReadBits_X", "modbus_read_bits"},
        [cid] {
            uint8_t bits[16];
            return LibraryError(TQ_ReadBits_X(cid, 0, 16, bits));
        },
        [ctx] {
            uint8_t bits[16];
            return PlainError(modbus_read_bits(ctx, 10000, 16, bits), 16);
        });

    static const uint8_t kBits[16] = {1, 0, 1, 1};
    AddCalls(
        rounds,
        {"bits_write", "bit write Y0..Y15 (coils 12000.., 16)", "TQ_WriteBits_Y",
         "modbus_write_bits"},
        [cid] { return LibraryError(TQ_WriteBits_Y(cid, 0, 16, kBits)); },
        [ctx] { return PlainError(modbus_write_bits(ctx, 12000, 16, kBits), 16); });

    AddCalls(
        rounds,
        {"words_read", "word read D100..D107 (registers 100.., 8)", "TQ_ReadWord_D",
         "modbus_read_registers"},
        [cid] { return ReadD100Library(cid); }, plain_read);

    // The same read with the connection's transaction log on (to /dev/null):
    // what a user pays for the log. The other cases run without one.
    const int logged_cid = t.logged_library;
    AddCalls(
        rounds,
        {"words_read_logged", "word read D100..D107, TQ_PLCLINK_LOG=/dev/null", "TQ_ReadWord_D",
         "modbus_read_registers"},
        [logged_cid] {
            return logged_cid < 0 ? "the logged connection could not be opened"
                                  : ReadD100Library(logged_cid);
        },
        plain_read);

    // The simulator answers registers 7900..7907 with exception 2: a whole
    // reply, after which the next call has nothing to wait for.
    const FailingRead exception = {7900, static_cast<int>(EMBXILADD), "no exception answer"};
    AddFailureThenRead(
        rounds,
        {"after_exception",
         "an exception answer (D7900..D7907), then word read D100..D107 (time for both)",
         "TQ_ReadWord_D twice", "modbus_read_registers twice"},
        cid, ctx, exception, [](modbus_t *) {});

    // The simulator answers registers 7950..7957 with every byte inverted:
    // libmodbus reads the head of that reply and rejects it, the rest stays
    // on the link. The library drains it before the next request, until the
    // link has been quiet for its quiet period; by hand, a caller waits that
    // long and flushes.
    const FailingRead garbled = {7950, static_cast<int>(EMBBADDATA), "no garbled reply"};
    const auto wait_and_flush = [](modbus_t *plain) {
        usleep(kQuietUs);
        modbus_flush(plain);
    };
    AddFailureThenRead(
        rounds,
        {"after_garbled",
         "a garbled reply (D7950..D7957), then word read D100..D107 (time for both)",
         "TQ_ReadWord_D twice (the drain between them)",
         "modbus_read_registers, usleep 50 ms + modbus_flush, modbus_read_registers"},
        cid, ctx, garbled, wait_and_flush);

    static const uint16_t kWords[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    AddCalls(
        rounds,
        {"words_write", "word write D200..D207 (registers 200.., 8)", "TQ_WriteWord_D",
         "modbus_write_registers"},
        [cid] { return LibraryError(TQ_WriteWord_D(cid, 200, 8, kWords)); },
        [ctx] { return PlainError(modbus_write_registers(ctx, 200, 8, kWords), 8); });

    AddCalls(
        rounds,
        {"c32_read", "C32 read C200..C203 (registers 62200.., 8)", "TQ_ReadWord_C32",
         "modbus_read_registers"},
        [cid] {
            uint16_t words[8];
            return LibraryError(TQ_ReadWord_C32(cid, 200, 4, words));
        },
        [ctx] {
            uint16_t words[8];
            return PlainError(modbus_read_registers(ctx, 62200, 8, words), 8);
        });

    AddCalls(
        rounds,
        {"axis_info", "axis 0 record: coils 6000 x16, registers 10022 x2, 10026 x2",
         "TQ_MotionGetAxisInfo", "3 plain requests"},
        [cid] {
            _axis_info info;
            return LibraryError(TQ_MotionGetAxisInfo(cid, 0, &info));
        },
        [ctx]() -> const char * {
            uint8_t bits[16];
            uint16_t words[2];
            if (const char *e = PlainError(modbus_read_bits(ctx, kAxisBits, 16, bits), 16))
                return e;
            if (const char *e =
                    PlainError(modbus_read_registers(ctx, kAxisWords + 22, 2, words), 2))
                return e;
            return PlainError(modbus_read_registers(ctx, kAxisWords + 26, 2, words), 2);
        });

    AddCalls(
        rounds,
        {"axis_move_abs", "axis 0 absolute move: 6 requests + 2 ms pause (both sides)",
         "TQ_MotionSetAxisMoveAbs", "6 plain requests + usleep"},
        [cid] { return LibraryError(TQ_MotionSetAxisMoveAbs(cid, 0, 0, 1000, 10, 10)); },
        [ctx] { return PlainMoveAbs(ctx, 0, 1000, 10, 10); });

}

} // namespace tqbench
