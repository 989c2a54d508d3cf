/*
 * TQ_PlcLink: read and write the soft elements of a programmable controller
 * and command its axes over Modbus RTU or Modbus TCP.
 *
 * Usage:
 *   struct _comm_config cfg = {0};
 *   int cid;
 *   cfg.type = COMM_TYPE_TCP;
 *   strcpy(cfg.ip, "127.0.0.1");
 *   cfg.port = 502;
 *   if (TQ_OpenComm(cfg, &cid) == RC_OK) {
 *       uint8_t y[8];
 *       TQ_CommSetSlave(cid, 1);
 *       TQ_ReadBits_Y(cid, 0, 8, y);
 *       TQ_CloseComm(cid);
 *   }
 *
 * Conventions shared by every call:
 *   - Every function but VER_GetVersion returns a result code (RC_*); 0 is
 *     success. Checks run in a fixed order: arguments first, then the
 *     connection, then the Modbus transaction; the first failing check
 *     decides the code.
 *   - One element call is exactly one Modbus request: bits are coils
 *     (functions 01 and 15), words are holding registers (03 and 16). The
 *     library neither retries nor splits a request. It waits for a reply
 *     the connection's response time-out: 0.5 s, or what
 *     TQ_PLCLINK_TIMEOUT_MS said when the connection was opened (see
 *     Diagnostics below).
 *   - On a serial line a request goes out no sooner than the silence RTU
 *     framing requires after the previous transaction on that connection
 *     ended (its reply's last byte, or its failure or time-out): 3.5
 *     character times of start, data, parity and stop bits, 1.75 ms above
 *     19200 baud. Units sharing a line through one connection are thus
 *     kept apart; TCP has no such wait.
 *   - Element numbers are decimal offsets within their area. Bit buffers hold
 *     one byte per element (a read stores 0 or 1, a write sends any nonzero
 *     byte as on); word buffers hold one 16-bit word per register in host
 *     byte order.
 *   - Caller buffers are used during the call only; nothing is allocated per
 *     call, nothing is thrown, and nothing is logged unless TQ_PLCLINK_LOG
 *     is set (see Diagnostics below).
 *
 * Threads: each connection owns a lock held for one Modbus transaction, so
 * element and motion calls from several threads are serialised per
 * connection and run in parallel on different connections. The lock serves
 * first come, first served: a thread that has just had its turn queues
 * behind the threads already waiting. So that no thread's wake-up stands
 * between two transactions, the thread that holds the lock also runs the
 * transactions of the calls that were waiting when its own ended, in their
 * order, before it returns; each of those calls returns in its own thread,
 * with its own result and errno, once its transaction is done. A call thus
 * waits for at most one transaction of every other thread before its own
 * and, when its thread holds the lock, for at most one more of each after.
 * Connections may be opened and closed from any thread at any time: the
 * registry of open connections and its id counter have a lock of their own,
 * held for a lookup only, never across a connect or a transaction. A close
 * while other threads call on that connection ends their calls with a
 * result code (see TQ_CloseComm). TQ_CommSetSlave takes no connection lock:
 * the unit id must not be changed while another thread has a transaction
 * running on that connection. A motion command is several transactions and
 * is not atomic.
 *
 * How long a call may hold the lock: libmodbus waits one response time-out
 * (0.5 s by default) for the first byte of a reply and then as long again
 * for each further byte, so a controller that dribbles its reply keeps the
 * call, and every other thread waiting for that connection, for up to about
 * the reply's length times the time-out (7.2 s for a 17-byte reply at 0.45 s
 * a byte and the default). After a failed transaction the next call on the
 * connection first waits up to another time-out for the link to fall quiet,
 * and after a lost link up to another time-out to connect again (see
 * RC_ERR_COMM_IO). The transaction log never holds a call (see Diagnostics).
 *
 * Diagnostics: two environment variables, read by TQ_OpenComm, change a
 * connection for its whole life without rebuilding the program (the panels
 * and tqctl included); set later, they change nothing of it. Windows: read
 * from the process's environment (GetEnvironmentVariable).
 *   TQ_PLCLINK_TIMEOUT_MS  the response time-out in ms, TQ_TIMEOUT_MS_MIN..
 *     TQ_TIMEOUT_MS_MAX (10..60000; default TQ_TIMEOUT_MS_DEFAULT, 500):
 *     how long a call waits for a reply's first byte and for each further
 *     byte (a reply that pauses in its middle is waited for as long), how
 *     long the drain after a failure waits at most, and how long a TCP
 *     connect may take. Decimal digits only, leading zeros allowed, read
 *     whole whatever its length (TQ_TimeoutFromText below is the rule).
 *     Any other value, the empty one included, is ignored for the default
 *     with a line in the log when the log is on
 *       TQ_PLCLINK_TIMEOUT_MS=5 ignored (not a whole number of ms in 10..60000); time-out 500 ms
 *     (the value shown to 64 characters); the open never fails for it.
 *   TQ_PLCLINK_LOG  "stderr", or the path of a file appended to: the
 *     connection writes one line per transaction and per event, each with
 *     a single write, so that the lines of several threads and connections
 *     never mix. A line: UTC time to the microsecond, "conn=ID", the link
 *     ("tcp 127.0.0.1:1502", "rtu /dev/ttyUSB0"), then one of
 *       unit=1 fc=03 addr=100 qty=8 -> ok read=0,1,2,3,4,5,6,7 (0.412 ms)
 *       unit=1 fc=16 addr=100 qty=10 write=1,2,3,4,5,6,7,8 +2 more -> ok (0.5 ms)
 *       unit=1 fc=03 addr=200 qty=2 -> failed: Illegal data address [EMBXILADD] (0.3 ms)
 *       open -> ok timeout=500 ms (0.2 ms)   (or: open -> failed: REASON [ERRNO])
 *       open: the ip field is not an IPv4 address in dotted decimal
 *       set-slave unit=1 -> ok
 *       drain -> discarded 11 bytes (51.0 ms)
 *       reconnect -> ok (0.3 ms)   (or: reconnect -> failed: REASON [ERRNO])
 *       close
 *     (values: the first eight, then how many more; REASON is
 *     modbus_strerror's text and ERRNO the errno's name; the time in
 *     parentheses is what the transaction took). Unset or empty: no log,
 *     and it costs nothing measurable. A path is read whole whatever its
 *     length. A target that cannot be opened (a missing folder, a path the
 *     system finds too long, a FIFO nobody has open for reading) costs only
 *     the log: the open goes on as without it, and one line on stderr says
 *     so:
 *       TQ_PlcLink: connection ID: cannot open the log TQ_PLCLINK_LOG=PATH (REASON); logging nothing for it
 *     (PATH shown to 200 characters). The log never holds a call: a FIFO is
 *     opened without waiting for a reader, and a line the target cannot
 *     take at once (a pipe or FIFO nobody reads, stderr included; a full
 *     disk) is dropped, not waited for, and no SIGPIPE is raised. The first
 *     time a connection's log loses a line, one line on stderr says so:
 *       TQ_PlcLink: connection ID: the log TQ_PLCLINK_LOG=PATH cannot take a line (REASON); its lines are dropped while it cannot, and the next line written says how many
 *     and the next line that gets through ends with
 *       [N earlier lines not written]
 *     A write cut short (a disk that fills within a line) leaves that
 *     line's start in the log; the next line begins on a line of its own.
 *     Windows: stderr is written as it is, so a pipe on stderr that its
 *     reader does not read can still hold a call until it is read.
 */
#ifndef TQ_PLCLINK_H
#define TQ_PLCLINK_H
/* The header is the manual: its tables are laid out by hand. */
/* clang-format off */

#include <stdint.h>

/* The names of the two environment variables (see Diagnostics above). */
#define TQ_ENV_TIMEOUT_MS "TQ_PLCLINK_TIMEOUT_MS"
#define TQ_ENV_LOG        "TQ_PLCLINK_LOG"

/* The response time-out that TQ_PLCLINK_TIMEOUT_MS may set (see above). */
#define TQ_TIMEOUT_MS_DEFAULT 500
#define TQ_TIMEOUT_MS_MIN     10
#define TQ_TIMEOUT_MS_MAX     60000

/* The response time-out in ms that a value of TQ_PLCLINK_TIMEOUT_MS gives:
   decimal digits only, leading zeros allowed, any length, the number in
   TQ_TIMEOUT_MS_MIN..TQ_TIMEOUT_MS_MAX; 0 for any other text (NULL and ""
   included), which the library ignores for TQ_TIMEOUT_MS_DEFAULT. Defined
   after the function-declaration macros below. */

/* <windows.h> first, for the PARITY_* values below. A caller that has not
   read it yet gets it through <winsock2.h>, which must come before it: a
   <winsock2.h> read later (the caller's own, or libmodbus's) then finds the
   order it needs instead of warning. */
#if defined(_WIN32)
#  if !defined(_INC_WINDOWS) && !defined(_WINDOWS_)
#    include <winsock2.h>
#  endif
#  include <windows.h>
#endif

#if defined(_WIN32)
#  if defined(TQ_PLCLINK_BUILD)
#    define TQ_API __declspec(dllexport)
#  elif defined(TQ_PLCLINK_STATIC)
#    define TQ_API
#  else
#    define TQ_API __declspec(dllimport)
#  endif
#else
#  define TQ_API
#endif

/* Functions defined in this header: inline where the language has it
   (C99, C++), the compiler's own spelling for C89/C90, else plain static. */
#if defined(__cplusplus) || (defined(__STDC_VERSION__) && __STDC_VERSION__ >= 199901L)
#  define TQ_INLINE static inline
#elif defined(_MSC_VER)
#  define TQ_INLINE static __inline
#elif defined(__GNUC__)
#  define TQ_INLINE static __inline__
#else
#  define TQ_INLINE static
#endif

#ifdef __cplusplus
extern "C" {
#endif

TQ_INLINE int TQ_TimeoutFromText(const char *text)
{
    long ms = 0;
    if (text == 0 || *text == '\0')
        return 0;
    for (; *text != '\0'; text++) {
        if (*text < '0' || *text > '9')
            return 0;
        if (ms <= TQ_TIMEOUT_MS_MAX)
            ms = ms * 10 + (*text - '0');
    }
    return ms >= TQ_TIMEOUT_MS_MIN && ms <= TQ_TIMEOUT_MS_MAX ? (int)ms : 0;
}

/* ---- Result codes ------------------------------------------------------ */

#define RC_OK                 0    /* success */
#define RC_ERR_COMM_CONFIG    1000 /* the configuration record is invalid */
#define RC_ERR_COMM_OPEN      1001 /* the link could not be created or connected */
#define RC_ERR_NO_COMM        1002 /* no connection is open at all */
#define RC_ERR_CID            1003 /* no open connection has this id */
#define RC_ERR_NO_MEMORY      1004 /* no memory for a connection record */
#define RC_ERR_PARAM          1005 /* invalid argument: null pointer, slave id,
                                      element range outside its area; or a
                                      serial link without a unit id yet */
#define RC_ERR_COMM_IO        1006 /* the Modbus transaction failed: no answer,
                                      exception answer, bad reply, broken link,
                                      or a count above what one request
                                      carries (see below) */
#define RC_ERR_AXIS_DISABLED  1100 /* the axis is not enabled */
#define RC_ERR_AXIS_NO        1101 /* axis number < 0 or >= the axis count */
#define RC_ERR_AXIS_SPEED     1102 /* speed zero or negative where a magnitude
                                      is required, or zero where its sign gives
                                      the direction */
#define RC_ERR_AXIS_ACCDEC    1103 /* acceleration or deceleration time <= 0 */

/*
 * RC_ERR_COMM_IO: errno then holds libmodbus's reason (modbus_strerror(errno)
 * gives its text): ETIMEDOUT for no answer, MODBUS_ENOBASE + the code of an
 * exception answer (EMBXILADD, ...), EMBBADDATA, EMBBADCRC or EMBBADSLAVE for
 * a bad reply, EMBMDATA for a count above one request (set by the library
 * itself, which refuses the request before libmodbus sees it), a system
 * error such as ECONNRESET or EPIPE (EIO on a serial line) for a lost link.
 * RC_ERR_COMM_OPEN leaves the reason of the failed open (see TQ_OpenComm):
 * EINVAL for a record the open refuses before creating anything (an ip that
 * is not IPv4 dotted decimal, a device name that is empty or unterminated, a
 * baud rate the line cannot be set to, an unknown link type), ECONNREFUSED,
 * ETIMEDOUT (no answer to the connect within the response time-out),
 * ENETUNREACH or EHOSTUNREACH for a TCP connect, ENOENT, EACCES or ENOTTY
 * for a serial device. RC_ERR_NO_MEMORY leaves ENOMEM. The other codes of
 * an open leave errno as it was.
 * Windows: errno
 * is that of the C run-time the DLL uses (msvcrt.dll); a caller built
 * against another run-time (the UCRT of current MSVC) has an errno of its
 * own that the library never sets, and sees the reason only in the log.
 * The system errors are the values of mingw's <errno.h> (ETIMEDOUT 138,
 * ECONNRESET 108, ...), the EMB* values are the same everywhere, and a
 * refused TCP connect gives ETIMEDOUT after the response time-out (libmodbus
 * waits for the connect where Windows does not report the refusal).
 * What each failure of a transaction leaves behind:
 *   - no answer (time-out): the link stays usable. A reply may still be on
 *     its way; the next call on the connection reads and discards whatever
 *     arrives until the link has been quiet (one time-out at most) before it
 *     sends, so a late reply is never taken for another request's. Over
 *     TCP the transaction id rejects any reply later than that. Over RTU a
 *     reply later than the drain, or a second copy of a reply, can still be
 *     taken as the answer to a later request of the same function and
 *     count: a serial reply carries no transaction id, and a slave that
 *     answers after the time-out is outside Modbus RTU. A slave that keeps
 *     answering late and in order keeps the link one reply behind; only
 *     requests of another function or count in between, or closing and
 *     reopening the connection, bring it back in step.
 *   - exception answer: a whole, well-formed reply; the link stays usable
 *     and in step, nothing is discarded.
 *   - bad reply (garbled, cut short, another transaction's id, another
 *     function's reply, and over RTU another unit's reply): the link stays
 *     usable; the next call discards what is left of it first, as after a
 *     time-out. Over TCP libmodbus does not compare the reply's unit id
 *     with the request's.
 *   - count above one request: nothing was sent; the link is untouched.
 *   - lost link (the controller closed the connection or restarted, the
 *     cable or the serial adapter went away): this call fails; the next
 *     call on the connection connects again before it sends (TCP: a new
 *     connect to the same address and port, within one time-out; RTU: the same
 *     device opened again, so that a serial adapter plugged back in works
 *     again). A connect that fails costs that call RC_ERR_COMM_IO, sends
 *     nothing, leaves errno saying why (ECONNREFUSED, ENOENT, ...) and is
 *     tried again by the next call. The connection keeps its id, its unit
 *     id and its lock; the old link's descriptor is closed.
 * A failed write may or may not have been carried out by the controller.
 *
 * Replies the library cannot tell from the right one, and what a caller can
 * do about each (measured against a controller that misbehaves on purpose):
 *   - RTU, a reply later than the drain (say twice the time-out): the next
 *     request of the same function and count takes it as its own (368 of 500
 *     such requests did). Choose a time-out longer than the slave's slowest
 *     answer (TQ_PLCLINK_TIMEOUT_MS); after RC_ERR_COMM_IO with ETIMEDOUT,
 *     before trusting a read, make one throw-away request of a count that
 *     nothing else uses (a late reply fails it, and that failure drains the
 *     link again), or close and reopen the connection.
 *   - RTU, a slave that sends a reply twice (the copy 5 ms later): the
 *     copy is taken by the next request of that function and count (468 of
 *     500). No drain follows a call that succeeded; only a read of a value
 *     known to the caller, or a request of another count between two reads
 *     that matter, shows it. Such a slave or converter is faulty: replace it.
 *   - RTU, a controller restarted on a line the library keeps open: a
 *     request that waited in the line's buffers meanwhile is answered when
 *     it comes up, and that answer goes to the next request (an RC_OK read
 *     of D3040 returned D3112's values). After a restart of an RTU
 *     controller (or when its calls have failed for a while), discard for
 *     one time-out before the first request that matters: one throw-away
 *     request as above, then a pause of one time-out; or close and reopen
 *     the connection once it answers again.
 *   - TCP, a reply from another unit id (a gateway that routes to several
 *     units): libmodbus accepts it as this request's, and the log line
 *     shows the unit the request went to ("unit=1 ... -> ok"), not the
 *     reply's. Behind such a gateway, open one connection per unit and set
 *     its unit id once, before any call on it; where it matters, read a
 *     register that tells the units apart.
 */

/* The result codes with their texts, one row each: TQ_RESULTS(ROW) expands
   ROW(CODE, TEXT) for every code above, in that order. */
#define TQ_RESULTS(ROW)                                                          \
    ROW(RC_OK,                "success")                                         \
    ROW(RC_ERR_COMM_CONFIG,   "invalid communication configuration")             \
    ROW(RC_ERR_COMM_OPEN,     "connection could not be opened")                  \
    ROW(RC_ERR_NO_COMM,       "no connection is open")                           \
    ROW(RC_ERR_CID,           "unknown connection id")                           \
    ROW(RC_ERR_NO_MEMORY,     "out of memory")                                   \
    ROW(RC_ERR_PARAM,         "invalid parameter")                               \
    ROW(RC_ERR_COMM_IO,       "Modbus transaction failed")                       \
    ROW(RC_ERR_AXIS_DISABLED, "axis is not enabled")                             \
    ROW(RC_ERR_AXIS_NO,       "invalid axis number")                             \
    ROW(RC_ERR_AXIS_SPEED,    "invalid speed")                                   \
    ROW(RC_ERR_AXIS_ACCDEC,   "invalid acceleration or deceleration time")

#define TQ_RESULT_TEXT_CASE_(code, text) case code: return text;
#define TQ_RESULT_NAME_CASE_(code, text) case code: return #code;

/* The text of a result code, for showing or logging it; "unknown result
   code" for a number that is none of them. */
TQ_INLINE const char *TQ_ResultText(int rc)
{
    switch (rc) {
    TQ_RESULTS(TQ_RESULT_TEXT_CASE_)
    default: return "unknown result code";
    }
}

/* The name of a result code as this header spells it ("RC_ERR_CID"); NULL
   for a number that is none of them. */
TQ_INLINE const char *TQ_ResultName(int rc)
{
    switch (rc) {
    TQ_RESULTS(TQ_RESULT_NAME_CASE_)
    default: return 0;
    }
}

#undef TQ_RESULT_TEXT_CASE_
#undef TQ_RESULT_NAME_CASE_

/* ---- Communication configuration --------------------------------------- */

#define COMM_TYPE_RTU 1 /* Modbus RTU on a serial line */
#define COMM_TYPE_TCP 2 /* Modbus TCP */

/* <windows.h> has serial-port capability flags of these names with other
   values (0x0100, 0x0200, 0x0400). It is read at the top of this header, so
   that the record's values take their place whether the caller includes
   <windows.h> before or after this header. */
#if defined(_WIN32)
#  undef PARITY_NONE
#  undef PARITY_ODD
#  undef PARITY_EVEN
#endif
#define PARITY_NONE 0
#define PARITY_ODD  1
#define PARITY_EVEN 2

#if defined(_WIN32)
#  define COMM_DEVICE_SIZE 16
#else
#  define COMM_DEVICE_SIZE 32
#endif
#define COMM_IP_SIZE 16

/*
 * Which link TQ_OpenComm opens; passed by value. Natural alignment, no
 * packing: 72 bytes on Linux, 56 on Windows (device is 32 or 16 bytes).
 * Only the fields of the chosen link type are used.
 *
 * Valid when:
 *   type 1 (RTU): data_bits 7 or 8, stop_bits 1 or 2, parity 0..2
 *                 (baud and device are not examined here);
 *   any other type: ip[0] != 0 and port != 0.
 * TQ_OpenComm then takes an ip only in IPv4 dotted decimal ("127.0.0.1":
 * four numbers 0..255 without leading zeros); it resolves no host names.
 */
typedef struct _comm_config {
    uint16_t type;                     /* COMM_TYPE_RTU or COMM_TYPE_TCP */
    uint16_t reserved;                 /* ignored */
    int32_t  id;                       /* ignored on input */
    char     device[COMM_DEVICE_SIZE]; /* serial device, NUL-terminated */
    int32_t  baud;                     /* serial baud rate */
    uint16_t data_bits;                /* 7 or 8 */
    uint16_t stop_bits;                /* 1 or 2 */
    uint16_t parity;                   /* PARITY_* */
    uint16_t padding1;                 /* ignored */
    char     ip[COMM_IP_SIZE];         /* IPv4 dotted decimal, NUL-terminated */
    uint16_t port;                     /* TCP port */
    uint16_t padding2;                 /* ignored */
} _comm_config;

/* ---- Connections ------------------------------------------------------- */

/*
 * Open a link and return its connection id through cid. Ids come from a
 * process-wide counter that starts at 0 and is never reused; an open that
 * fails after the connection record was allocated still consumes an id.
 * Checks: record invalid (on Windows also: a serial name that no longer
 * fits 15 characters once prefixed with "\\.\") -> RC_ERR_COMM_CONFIG, no
 * id consumed; cid null -> RC_ERR_PARAM; no memory -> RC_ERR_NO_MEMORY,
 * errno ENOMEM;
 * then RC_ERR_COMM_OPEN, its reason in errno and in the log's open line:
 *   - an ip that is not IPv4 dotted decimal ("localhost", "127.0.0.l", a
 *     host name of 15 characters), an empty or unterminated device name, a
 *     baud rate the line cannot be set to, an unknown link type: EINVAL,
 *     refused before anything is created, nothing sent or connected (an ip
 *     refused so gets a log line of its own first);
 *   - TCP connect failed: ECONNREFUSED (nothing listens on the port),
 *     ETIMEDOUT (no answer within the response time-out), ENETUNREACH or
 *     EHOSTUNREACH (no route to the address);
 *   - serial device not opened: ENOENT (no such device), EACCES (no
 *     permission), ENOTTY (not a serial line), or the system's reason.
 * RC_ERR_COMM_CONFIG and RC_ERR_PARAM leave errno as it was. The
 * serial rates are 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400,
 * 57600 and 115200, on Linux also 230400, 460800, 500000, 576000, 921600,
 * 1000000, 1152000, 1500000, 2500000, 3000000, 3500000 and 4000000. *cid is
 * written only on RC_OK.
 */
TQ_API int TQ_OpenComm(_comm_config config, int *cid);

/*
 * Close a link and free it. RC_ERR_NO_COMM when no connection is open,
 * RC_ERR_CID when none has this id (also for the second of two closes of one
 * id, from whatever threads). The connection is gone for every later call at
 * once (RC_ERR_CID, or RC_ERR_NO_COMM when no other is open). Calls that
 * other threads have under way on it end with a result code: the one whose
 * transaction is on the wire finishes it with its own outcome, and those
 * queued behind it return RC_ERR_CID without sending anything. The close
 * returns once they have all returned: after at most that one transaction
 * (and the drain or reconnect before it, see "How long a call may hold the
 * lock").
 */
TQ_API int TQ_CloseComm(int cid);

/*
 * Set the Modbus unit id of later requests. Checks: slave outside 1..255 ->
 * RC_ERR_PARAM (before the id); RC_ERR_NO_COMM; RC_ERR_CID; an id that
 * libmodbus refuses (248..254, 255 on a serial link) -> RC_ERR_PARAM and the
 * previous unit id stays in force. A TCP link starts with unit id 255; a
 * serial link has none until this call gives it one: every element and
 * motion call on it before then returns RC_ERR_PARAM and sends nothing (a
 * guessed id could command another device on the line).
 */
TQ_API int TQ_CommSetSlave(int cid, int slave);

/* ---- Bit elements (coils) -----------------------------------------------
 *
 * The element areas, one row for each range of elements that one call may
 * reach; everything else that lists the areas is made from these rows or
 * checked against them. TQ_BIT_AREAS(ROW) and TQ_WORD_AREAS(ROW) expand
 * ROW(AREA, FIRST, LAST, ADDRESS, WRITABLE, WIDTH) once per row:
 *   AREA      the area as the calls name it: TQ_ReadBits_##AREA, ...
 *   FIRST     the first element number of the range, LAST the last
 *   ADDRESS   the Modbus coil or register of element FIRST; element n
 *             stands at ADDRESS + (n - FIRST) * WIDTH
 *   WRITABLE  1 where the area has a write call, 0 where it is read only
 *   WIDTH     coils or registers per element (2 for C32: low word first)
 * An area with two rows (M, D) serves each range on its own: one call never
 * spans both.
 */
/* clang-format off */
#define TQ_BIT_AREAS(ROW)                       \
    ROW(X, 0,    1023,  10000, 0, 1)            \
    ROW(Y, 0,    1023,  12000, 1, 1)            \
    ROW(M, 0,    7679,  0,     1, 1)            \
    ROW(M, 8000, 8511,  8000,  1, 1)            \
    ROW(S, 0,    4095,  14000, 1, 1)            \
    ROW(T, 0,    511,   19000, 0, 1)            \
    ROW(C, 0,    255,   20000, 0, 1)            \
    ROW(F, 0,    7999,  21000, 1, 1)            \
    ROW(B, 0,    16383, 32768, 1, 1)            \
    ROW(L, 0,    16383, 49152, 1, 1)
/* clang-format on */

/*
 * Every bit call takes (cid, start, count, buffer) and returns:
 *   RC_ERR_PARAM    buffer null, count 0, or start..start+count-1 leaves the
 *                   area (nothing is sent);
 *   RC_ERR_NO_COMM  no connection is open;
 *   RC_ERR_CID      no open connection has this id;
 *   RC_ERR_PARAM    a serial link without a unit id (nothing is sent);
 *   RC_ERR_COMM_IO  the transaction failed, a lost link could not be
 *                   connected again, or count exceeds one request
 *                   (TQ_MAX_READ_BITS coils read, TQ_MAX_WRITE_BITS written;
 *                   nothing is sent);
 *   RC_OK.
 */

/* What one request carries, the limits of Modbus functions 01, 15, 03 and
   16: a reply or request of at most 256 bytes on a serial line. */
#define TQ_MAX_READ_BITS   2000 /* coils read by one bit call */
#define TQ_MAX_WRITE_BITS  1968 /* coils written by one bit call */
#define TQ_MAX_READ_WORDS  125  /* registers read by one word call */
#define TQ_MAX_WRITE_WORDS 123  /* registers written by one word call */

TQ_API int TQ_ReadBits_X(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_Y(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_M(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_S(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_T(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_C(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_F(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_B(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_ReadBits_L(int cid, uint16_t start, uint16_t count, uint8_t *buffer);
TQ_API int TQ_WriteBits_Y(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);
TQ_API int TQ_WriteBits_M(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);
TQ_API int TQ_WriteBits_S(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);
TQ_API int TQ_WriteBits_F(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);
TQ_API int TQ_WriteBits_B(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);
TQ_API int TQ_WriteBits_L(int cid, uint16_t start, uint16_t count, const uint8_t *buffer);

/* ---- Word elements (holding registers) ----------------------------------
 *
 * The word areas, in the rows described above the bit areas. C16 is the
 * counters C0..C199, C32 the counters C200..C255.
 */
/* clang-format off */
#define TQ_WORD_AREAS(ROW)                      \
    ROW(D,   0,    7999,  0,     1, 1)          \
    ROW(D,   8000, 8511,  8000,  1, 1)          \
    ROW(R,   0,    16383, 10000, 1, 1)          \
    ROW(VD,  0,    16383, 27000, 1, 1)          \
    ROW(RD,  0,    16383, 44000, 1, 1)          \
    ROW(T,   0,    511,   61000, 0, 1)          \
    ROW(C16, 0,    199,   62000, 0, 1)          \
    ROW(C32, 200,  255,   62200, 0, 2)
/* clang-format on */

/*
 * Every word call takes (cid, start, count, buffer) and returns the codes of
 * the bit calls; one request carries at most TQ_MAX_READ_WORDS (125)
 * registers read and TQ_MAX_WRITE_WORDS (123) written (more ->
 * RC_ERR_COMM_IO, nothing sent).
 */
TQ_API int TQ_ReadWord_D(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_ReadWord_R(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_ReadWord_VD(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_ReadWord_RD(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_ReadWord_T(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_ReadWord_C16(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
/*
 * start is the element number, 200..255, and start + count <= 256; buffer
 * receives 2*count words, per element its low half then its high half.
 */
TQ_API int TQ_ReadWord_C32(int cid, uint16_t start, uint16_t count, uint16_t *buffer);
TQ_API int TQ_WriteWord_D(int cid, uint16_t start, uint16_t count, const uint16_t *buffer);
TQ_API int TQ_WriteWord_R(int cid, uint16_t start, uint16_t count, const uint16_t *buffer);
TQ_API int TQ_WriteWord_VD(int cid, uint16_t start, uint16_t count, const uint16_t *buffer);
TQ_API int TQ_WriteWord_RD(int cid, uint16_t start, uint16_t count, const uint16_t *buffer);

/* ---- Axes -----------------------------------------------------------------
 *
 * Axis a owns the bits M 6000 + 100*a + k (k below) and the words
 * R 1000*a + offset (below); 32-bit values take two words, low word first.
 * Its direction-reverse bit is M 8290 + a; the axis count stands in D 8507.
 */
#define AXIS_MAX_COUNT          12
#define AXIS_BIT_BASE           6000
#define AXIS_BIT_STRIDE         100
#define AXIS_REG_STRIDE         1000
#define AXIS_DIR_REVERSE_BASE   8290
#define AXIS_COUNT_ELEMENT      8507

#define AXIS_BIT_ENABLE         0   /* axis enabled (written by the host) */
#define AXIS_BIT_BUSY           1   /* command busy */
#define AXIS_BIT_LIMIT_POS      2   /* positive limit signal */
#define AXIS_BIT_LIMIT_NEG      3   /* negative limit signal */
#define AXIS_BIT_HOME_SWITCH    4   /* home signal */
#define AXIS_BIT_CMD_DONE       5   /* command done */
#define AXIS_BIT_REQ_MOVE_ABS   10  /* request bits, set to start ... */
#define AXIS_BIT_REQ_MOVE_INC   11
#define AXIS_BIT_REQ_MOVE_VEL   12
#define AXIS_BIT_REQ_HOME       13
#define AXIS_BIT_REQ_JOG_POS    14
#define AXIS_BIT_REQ_JOG_NEG    15  /* ... and all six cleared to stop */
#define AXIS_BIT_COUNT          16

#define AXIS_REG_SET_POSITION   20  /* position preset */
#define AXIS_REG_POSITION       22  /* current position */
#define AXIS_REG_VELOCITY       26  /* current velocity */
#define AXIS_REG_ACC_TIME       112
#define AXIS_REG_DEC_TIME       128
#define AXIS_REG_JOG_SPEED      176
#define AXIS_REG_HOME_MODE      300 /* one word */
#define AXIS_REG_HOME_OFFSET    302
#define AXIS_REG_HOME_SPEED     304
#define AXIS_REG_HOME_CREEP     306
#define AXIS_REG_SPEED          404
#define AXIS_REG_TARGET         406

/* Axis state, decoded from the request bits; the first match wins. */
#define AXIS_STATE_IDLE         0   /* no request bit set */
#define AXIS_STATE_MOVING       1   /* bit 10, 11 or 12 */
#define AXIS_STATE_HOMING       2   /* bit 13 */
#define AXIS_STATE_JOGGING      3   /* bit 14 or 15 */

/* Homing modes offered by the panels; the library passes any mode on. */
#define AXIS_HOME_NEG_LIMIT         1
#define AXIS_HOME_POS_LIMIT         2
#define AXIS_HOME_NEG_LIMIT_ZERO    11
#define AXIS_HOME_POS_LIMIT_ZERO    7
#define AXIS_HOME_HERE              135

/* One axis in one record: 24 bytes, host byte order. */
typedef struct _axis_info {
    uint8_t state;        /* AXIS_STATE_* */
    uint8_t enable;       /* bit 0 of the block ... */
    uint8_t busy;
    uint8_t limit_pos;
    uint8_t limit_neg;
    uint8_t home_switch;
    uint8_t cmd_done;     /* ... bit 5 */
    uint8_t reserved[9];  /* always 0 */
    int32_t position;
    int32_t velocity;
} _axis_info;

/*
 * Axis queries. Every per-axis call first checks the axis number
 * (RC_ERR_AXIS_NO for axis < 0 or >= the axis count, nothing sent), then
 * reads with the element calls and returns their codes unchanged. Outputs
 * are written only on RC_OK; a null output pointer is no error (the read is
 * still made).
 */

/*
 * Read the axis count (D 8507) into *count, as read. The library then
 * accepts axis numbers below min(count, 12), for every connection; before
 * the first successful read it accepts 0..11. A null count -> RC_ERR_PARAM.
 */
TQ_API int TQ_MotionGetAxisCount(int cid, uint16_t *count);
/* The axis state (AXIS_STATE_*), from one read of the axis's 16 bits. */
TQ_API int TQ_MotionGetAxisState(int cid, int axis, uint8_t *state);
/* One flag of the axis (0 or 1), each from one read of its 16 bits. */
TQ_API int TQ_MotionGetAxisEnable(int cid, int axis, uint8_t *enable);
TQ_API int TQ_MotionGetAxisBusy(int cid, int axis, uint8_t *busy);
TQ_API int TQ_MotionGetAxisLimitPos(int cid, int axis, uint8_t *limit);
TQ_API int TQ_MotionGetAxisLimitNeg(int cid, int axis, uint8_t *limit);
TQ_API int TQ_MotionGetAxisHomeSwitch(int cid, int axis, uint8_t *home);
TQ_API int TQ_MotionGetAxisCmdDone(int cid, int axis, uint8_t *done);
/* Current position (word 22) or velocity (word 26), signed 32-bit. */
TQ_API int TQ_MotionGetAxisPosition(int cid, int axis, int32_t *position);
TQ_API int TQ_MotionGetAxisVelocity(int cid, int axis, int32_t *velocity);
/*
 * The whole record, from three reads: bits, position, velocity. Nothing is
 * copied to *info unless all three succeed. With info null only the bits
 * are read.
 */
TQ_API int TQ_MotionGetAxisInfo(int cid, int axis, _axis_info *info);

/*
 * Axis commands. The five motion commands (MoveAbs, MoveInc, MoveVel, Home,
 * Jogging) check, in this order: axis number (RC_ERR_AXIS_NO), speeds
 * (RC_ERR_AXIS_SPEED), acceleration then deceleration time
 * (RC_ERR_AXIS_ACCDEC), the enable flag (one read; its code, or
 * RC_ERR_AXIS_DISABLED), and send nothing before all have passed. They then
 * write each parameter as its own two-word write (low word first), stop at
 * the first failing write with its code, set the request bit last, pause
 * 2 ms and return the bit write's code. The library does not wait for the
 * motion: poll the queries. A command is not refused while another runs.
 */

/* Write the enable bit (any nonzero byte enables); pause 2 ms. */
TQ_API int TQ_MotionSetAxisEnable(int cid, int axis, uint8_t enable);
/* Preset the current position (word 20). No enable check, no pause. */
TQ_API int TQ_MotionSetAxisPosition(int cid, int axis, int32_t position);
/* Absolute move: target 406, speed 404, acc 112, dec 128, then bit 10. */
TQ_API int TQ_MotionSetAxisMoveAbs(int cid, int axis, int32_t position,
                                   int32_t speed, int32_t acc_time, int32_t dec_time);
/* Relative move: distance 406, speed 404, acc 112, dec 128, then bit 11. */
TQ_API int TQ_MotionSetAxisMoveInc(int cid, int axis, int32_t distance,
                                   int32_t speed, int32_t acc_time, int32_t dec_time);
/* Velocity move: signed speed 404 (its sign is the direction, 0 refused),
   acc 112, dec 128, then bit 12. */
TQ_API int TQ_MotionSetAxisMoveVel(int cid, int axis, int32_t speed,
                                   int32_t acc_time, int32_t dec_time);
/* Homing: mode 300 (one word, low 16 bits), home speed 304, creep speed
   306, acc 112, dec 128, offset 302, then bit 13. Both speeds must be > 0. */
TQ_API int TQ_MotionSetAxisHome(int cid, int axis, int32_t mode, int32_t home_speed,
                                int32_t creep_speed, int32_t acc_time,
                                int32_t dec_time, int32_t offset);
/* Jogging: |speed| to 176, acc 112, dec 128, then bit 14 for speed > 0 or
   bit 15 for speed < 0 (0 refused). Runs until TQ_MotionSetAxisStop. */
TQ_API int TQ_MotionSetAxisJogging(int cid, int axis, int32_t speed,
                                   int32_t acc_time, int32_t dec_time);
/* Stop any command: clear request bits 10..15 in one write. No enable
   check. Pauses 2 ms on Linux. */
TQ_API int TQ_MotionSetAxisStop(int cid, int axis);
/* Write the direction-reverse bit M 8290 + axis. No enable check. Pauses
   2 ms on Linux. */
TQ_API int TQ_MotionSetAxisDirReverse(int cid, int axis, uint8_t reverse);

/* ---- Version --------------------------------------------------------------*/

/* The library's version: the major version in the high half, the minor
   version in the low half (0x00020005 would be 2.5). Never fails. */
TQ_API uint32_t VER_GetVersion(void);

#ifdef __cplusplus
}
#endif

/* clang-format on */
#endif /* TQ_PLCLINK_H */
