/* tq_demo: connects to a controller over Modbus TCP, reads and writes a few
 * elements of each kind, then enables axis 0, moves it, polls it until the
 * move is done and switches it off again, printing every step.
 *
 *   tq_demo [ADDRESS [PORT]]      (default 127.0.0.1 1502, the simulator)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "TQ_PlcLink.h"

/* Runs a fixed sequence of library calls over one connection and prints each outcome as a line of
   text. Each call's result code goes through the helper below, which returns 0 silently on RC_OK,
   or else prints the code with its text and returns 1, so a caller can return at the first error.
   The element and axis steps keep that convention, 0 for success and 1 for failure, and main joins
   them into the exit status. The connection id filled in by TQ_OpenComm is handed to every later
   step and closed at the end. */
static int failed(const char *what, int rc)
{
    if (rc == RC_OK)
        return 0;
    printf("%-40s -> %d (%s)\n", what, rc, TQ_ResultText(rc));
    return 1;
}

static void sleep_ms(long ms)
{
    /* nanosleep rejects a nanosecond part of a full second or more, hence the split: 1500 ms
       becomes 1 s and 500000000 ns. */
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, NULL);
}

static void print_bits(const char *what, const uint8_t *bits, int count)
{
    printf("%-40s ->", what);
    for (int i = 0; i < count; i++)
        printf(" %u", bits[i]);
    printf("\n");
}

static void print_words(const char *what, const uint16_t *words, int count)
{
    printf("%-40s ->", what);
    for (int i = 0; i < count; i++)
        printf(" %u", words[i]);
    printf("\n");
}

/* C32 counters: two words per counter, low word first. */
static void print_counters32(const char *what, const uint16_t *words, int count)
{
    printf("%-40s ->", what);
    /* The cast comes before the shift because a uint16_t would be promoted to int, where a high
       word of 32768 or more does not fit once shifted by 16. Words {1, 2} print as 1 + 2 * 65536 =
       131073. */
    for (int i = 0; i < count; i++)
        printf(" %lu", (unsigned long)words[2 * i] | (unsigned long)words[2 * i + 1] << 16);
    printf("\n");
}

static int demo_elements(int cid)
{
    uint8_t bits[8];
    uint16_t words[4];
    /* Room for two counters of two words each. */
    uint16_t counters[4];
    const uint8_t pattern[8] = {1, 0, 1, 1, 0, 0, 1, 0};
    /* Includes 0 and 65535, the two ends of the 16-bit range. */
    const uint16_t values[4] = {1234, 0, 65535, 42};

    if (failed("TQ_WriteBits_Y(Y0, 8)", TQ_WriteBits_Y(cid, 0, 8, pattern)))
        return 1;
    /* After a write the values sent are printed. The read that follows prints what came back, and
       the two lines are left to the reader to compare. */
    print_bits("TQ_WriteBits_Y(Y0, 8)", pattern, 8);
    if (failed("TQ_ReadBits_Y(Y0, 8)", TQ_ReadBits_Y(cid, 0, 8, bits)))
        return 1;
    print_bits("TQ_ReadBits_Y(Y0, 8)", bits, 8);
    if (failed("TQ_ReadBits_X(X0, 8)", TQ_ReadBits_X(cid, 0, 8, bits)))
        return 1;
    print_bits("TQ_ReadBits_X(X0, 8)", bits, 8);
    if (failed("TQ_WriteBits_M(M8000, 4)", TQ_WriteBits_M(cid, 8000, 4, pattern)))
        return 1;
    print_bits("TQ_WriteBits_M(M8000, 4)", pattern, 4);
    if (failed("TQ_ReadBits_M(M8000, 4)", TQ_ReadBits_M(cid, 8000, 4, bits)))
        return 1;
    print_bits("TQ_ReadBits_M(M8000, 4)", bits, 4);

    if (failed("TQ_WriteWord_D(D100, 4)", TQ_WriteWord_D(cid, 100, 4, values)))
        return 1;
    print_words("TQ_WriteWord_D(D100, 4)", values, 4);
    if (failed("TQ_ReadWord_D(D100, 4)", TQ_ReadWord_D(cid, 100, 4, words)))
        return 1;
    print_words("TQ_ReadWord_D(D100, 4)", words, 4);
    if (failed("TQ_WriteWord_VD(VD10, 2)", TQ_WriteWord_VD(cid, 10, 2, values)))
        return 1;
    print_words("TQ_WriteWord_VD(VD10, 2)", values, 2);
    if (failed("TQ_ReadWord_VD(VD10, 2)", TQ_ReadWord_VD(cid, 10, 2, words)))
        return 1;
    print_words("TQ_ReadWord_VD(VD10, 2)", words, 2);
    /* The count is in counters, not words: 2 here fills all four elements of the array. */
    if (failed("TQ_ReadWord_C32(C200, 2)", TQ_ReadWord_C32(cid, 200, 2, counters)))
        return 1;
    print_counters32("TQ_ReadWord_C32(C200, 2)", counters, 2);
    return 0;
}

/* Moves axis 0 and polls it until the move is done. */
static int demo_move(int cid)
{
    uint16_t axes = 0;
    _axis_info info;
    const int32_t target = 5000;

    if (failed("TQ_MotionGetAxisCount", TQ_MotionGetAxisCount(cid, &axes)))
        return 1;
    printf("%-40s -> %u axes\n", "TQ_MotionGetAxisCount", axes);
    if (failed("TQ_MotionSetAxisEnable(0, 1)", TQ_MotionSetAxisEnable(cid, 0, 1)))
        return 1;
    if (failed("TQ_MotionSetAxisPosition(0, 0)", TQ_MotionSetAxisPosition(cid, 0, 0)))
        return 1;
    if (failed("TQ_MotionSetAxisMoveAbs(0, 5000, 10000)",
               TQ_MotionSetAxisMoveAbs(cid, 0, target, 10000, 100, 100)))
        return 1;
    printf("%-40s -> moving axis 0 to %d\n", "TQ_MotionSetAxisMoveAbs", (int)target);

    /* With a 100 ms pause before each query, the move gets about 10 seconds plus the time of the
       queries themselves. */
    for (int poll = 0; poll < 100; poll++) {
        sleep_ms(100);
        if (failed("TQ_MotionGetAxisInfo(0)", TQ_MotionGetAxisInfo(cid, 0, &info)))
            return 1;
        printf("  axis 0: state %u busy %u done %u position %d velocity %d\n", info.state,
               info.busy, info.cmd_done, (int)info.position, (int)info.velocity);
        /* Both flags must agree: an axis that is idle but not yet done is polled again. A finished
           move still counts as failed unless the position equals the target exactly. */
        if (!info.busy && info.cmd_done)
            return info.position == target ? 0 : 1;
    }
    printf("axis 0 did not finish its move\n");
    return 1;
}

/* Enables axis 0, moves it and switches it off again, so that a panel
 * started afterwards finds it as at power-on: disabled. */
static int demo_axis(int cid)
{
    /* The result is kept rather than acted on, so that the axis is switched off even when the move
       failed halfway. A failed switch-off makes the step fail even after a good move. */
    int rc = demo_move(cid);
    if (failed("TQ_MotionSetAxisEnable(0, 0)", TQ_MotionSetAxisEnable(cid, 0, 0)))
        return 1;
    printf("%-40s -> axis 0 switched off\n", "TQ_MotionSetAxisEnable(0, 0)");
    return rc;
}

int main(int argc, char **argv)
{
    _comm_config config;
    int cid = -1;
    const char *address = argc > 1 ? argv[1] : "127.0.0.1";
    long port = argc > 2 ? strtol(argv[2], NULL, 10) : 1502;

    /* The address must leave room for its terminating NUL, which the strcpy below relies on. A
       port argument that does not start with a number is read as 0 and ends here too, with exit
       status 2. */
    if (strlen(address) >= sizeof(config.ip) || port <= 0 || port > 65535) {
        fprintf(stderr, "usage: tq_demo [ADDRESS [PORT]]\n");
        return 2;
    }
    /* Fields not set below are then zero instead of indeterminate. */
    memset(&config, 0, sizeof(config));
    config.type = COMM_TYPE_TCP;
    strcpy(config.ip, address);
    config.port = (uint16_t)port;

    /* The upper 16 bits are printed before the dot and the lower 16 after it: 0x00010002 gives
       1.2. */
    printf("TQ_PlcLink version %u.%u\n", VER_GetVersion() >> 16, VER_GetVersion() & 0xFFFFu);
    if (failed("TQ_OpenComm", TQ_OpenComm(config, &cid)))
        return 1;
    printf("%-40s -> connection %d to %s:%ld\n", "TQ_OpenComm", cid, address, port);
    /* The || stops at the first failure, so the axis is not moved unless the slave was set and the
       element steps succeeded. Its value is 0 or 1, which serves as the exit status. */
    int rc = failed("TQ_CommSetSlave(1)", TQ_CommSetSlave(cid, 1)) || demo_elements(cid) ||
             demo_axis(cid);
    TQ_CloseComm(cid);
    printf(rc ? "demo failed\n" : "demo done\n");
    return rc;
}
