// Connections to a controller: element reads and writes by name, axis
// queries and commands, each a call (or several) into the raw layer whose
// failure is thrown as a PlcLinkException.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Threading;

namespace TqPlcLink
{
    public enum Parity { None = Native.PARITY_NONE, Odd = Native.PARITY_ODD, Even = Native.PARITY_EVEN }

    /// <summary>
    /// An open link to one controller (one library connection id).
    ///
    ///     using (var plc = Connection.OpenTcp("127.0.0.1", 1502)) {
    ///         plc.WriteWords("D100", 1, 2, 3);
    ///         int[] d = plc.ReadWords("D100", 3);
    ///         plc.WriteInt32("R200", -100000);
    ///         plc.AxisEnable(0, true);
    ///         AxisInfo end = plc.MoveAbs(0, 2000, 5000, wait: true);
    ///     }
    ///
    /// Threads: the library serialises the calls of one connection, so
    /// element and motion calls may come from several threads; connections
    /// may be opened and closed from any thread (a close ends the calls other
    /// threads have under way on it with RC_ERR_CID once the transaction on
    /// the wire has finished); SetUnit must not overlap another thread's call
    /// on the connection.
    /// A run split into several requests and an axis command are not atomic.
    /// </summary>
    public sealed class Connection : IDisposable
    {
        public const string TimeoutVariable = Header.TQ_ENV_TIMEOUT_MS;
        public const string LogVariable = Header.TQ_ENV_LOG;
        /// <summary>tqctl's ramp times, ms.</summary>
        public const int DefaultAcc = 100, DefaultDec = 100;
        public static readonly TimeSpan PollInterval = TimeSpan.FromMilliseconds(20);

        private readonly object config;
        private readonly Dictionary<string, string> environment;
        private int unit;
        private int? axisCount;

        /// <summary>The library's connection id.</summary>
        public int Id { get; private set; }
        /// <summary>"127.0.0.1:1502" or the serial device.</summary>
        public string Description { get; private set; }
        /// <summary>The response time-out the connection was opened with, ms.</summary>
        public int TimeoutMs { get; private set; }
        public bool IsClosed { get; private set; }

        private Connection(object config, int unit, string description, int? timeoutMs, string log)
        {
            this.config = config;
            this.unit = unit;
            Description = description;
            environment = new Dictionary<string, string>();
            if (timeoutMs.HasValue) {
                if (timeoutMs < Header.TQ_TIMEOUT_MS_MIN || timeoutMs > Header.TQ_TIMEOUT_MS_MAX)
                    throw new ArgumentOutOfRangeException("timeoutMs", timeoutMs, string.Format(
                        "the time-out is {0}..{1} ms", Header.TQ_TIMEOUT_MS_MIN, Header.TQ_TIMEOUT_MS_MAX));
                environment[TimeoutVariable] = timeoutMs.Value.ToString();
                TimeoutMs = timeoutMs.Value;
            } else {
                TimeoutMs = LibraryTimeoutMs();
            }
            if (log != null) {
                if (log.Length == 0)
                    throw new ArgumentException("log is \"stderr\" or a file path", "log");
                environment[LogVariable] = log;
            }
            IsClosed = true;
            Open();
        }

        /// <summary>
        /// Opens Modbus TCP to host (IPv4 dotted decimal) and port, with unit
        /// id unit. timeoutMs: the response time-out (10..60000 ms; null keeps
        /// the library's own). log: "stderr" or a file the library appends
        /// its transaction log to (null: as TQ_PLCLINK_LOG says). Throws
        /// PlcLinkException when the connection cannot be made
        /// (PlcLinkConnectionException when it is refused,
        /// PlcLinkTimeoutException when the connect is not answered).
        /// </summary>
        public static Connection OpenTcp(string host, int port = 502, int unit = 1, int? timeoutMs = null,
                                         string log = null)
        {
            if (port < 1 || port > 65535)
                throw new ArgumentOutOfRangeException("port", port, "a port is 1..65535");
            TextField(host, Native.COMM_IP_SIZE, "host");
            object config;
            if (Native.IsWindows)
                config = new Native.CommConfigWindows { type = Native.COMM_TYPE_TCP, ip = host, port = (ushort)port };
            else
                config = new Native.CommConfigPosix { type = Native.COMM_TYPE_TCP, ip = host, port = (ushort)port };
            return new Connection(config, unit, host + ":" + port, timeoutMs, log);
        }

        /// <summary>Opens Modbus RTU on the serial device ("/dev/ttyUSB0",
        /// "COM3") with the given line settings and unit id; timeoutMs and
        /// log as for OpenTcp.</summary>
        public static Connection OpenRtu(string device, int baud = 115200, Parity parity = Parity.None,
                                         int dataBits = 8, int stopBits = 1, int unit = 1,
                                         int? timeoutMs = null, string log = null)
        {
            TextField(device, Native.CommDeviceSize, "device");
            object config;
            if (Native.IsWindows)
                config = new Native.CommConfigWindows {
                    type = Native.COMM_TYPE_RTU, device = device, baud = baud, data_bits = Field(dataBits, "dataBits"),
                    stop_bits = Field(stopBits, "stopBits"), parity = (ushort)parity };
            else
                config = new Native.CommConfigPosix {
                    type = Native.COMM_TYPE_RTU, device = device, baud = baud, data_bits = Field(dataBits, "dataBits"),
                    stop_bits = Field(stopBits, "stopBits"), parity = (ushort)parity };
            return new Connection(config, unit, device, timeoutMs, log);
        }

        private static void TextField(string value, int size, string what)
        {
            if (string.IsNullOrEmpty(value) || System.Text.Encoding.UTF8.GetByteCount(value) >= size ||
                value.IndexOf('\0') >= 0)
                throw new ArgumentException(string.Format("{0} \"{1}\" must be 1..{2} bytes without NUL",
                                                          what, value, size - 1), what);
        }

        private static ushort Field(int value, string what)
        {
            if (value < 0 || value > 65535)
                throw new ArgumentOutOfRangeException(what, value, "does not fit the record");
            return (ushort)value;
        }

        /// <summary>The time-out the library takes from the environment as it stands.</summary>
        private static int LibraryTimeoutMs()
        {
            // As TQ_TimeoutFromText in the header: decimal digits only,
            // leading zeros allowed, any length.
            string text = Environment.GetEnvironmentVariable(TimeoutVariable) ?? "";
            long ms = 0;
            foreach (char c in text)
            {
                if (c < '0' || c > '9')
                    return Header.TQ_TIMEOUT_MS_DEFAULT;
                if (ms <= Header.TQ_TIMEOUT_MS_MAX)
                    ms = ms * 10 + (c - '0');
            }
            if (text.Length > 0 && ms >= Header.TQ_TIMEOUT_MS_MIN && ms <= Header.TQ_TIMEOUT_MS_MAX)
                return (int)ms;
            return Header.TQ_TIMEOUT_MS_DEFAULT;
        }

        private void Open()
        {
            // The library reads its settings from the environment at the
            // open: set them around it only.
            var saved = new Dictionary<string, string>();
            foreach (var entry in environment) {
                saved[entry.Key] = Environment.GetEnvironmentVariable(entry.Key);
                Environment.SetEnvironmentVariable(entry.Key, entry.Value);
            }
            int cid;
            try {
                int rc = config is Native.CommConfigWindows
                    ? Native.TQ_OpenComm((Native.CommConfigWindows)config, out cid)
                    : Native.TQ_OpenComm((Native.CommConfigPosix)config, out cid);
                Check(rc, "open " + Description);
            } finally {
                foreach (var entry in saved)
                    Environment.SetEnvironmentVariable(entry.Key, entry.Value);
            }
            Id = cid;
            IsClosed = false;
            axisCount = null;
            try {
                SetUnit(unit);
            } catch {
                Close();
                throw;
            }
        }

        /// <summary>Closes the link and opens it again with the same settings
        /// and unit id (it then has a new Id).</summary>
        public void Reconnect()
        {
            Close();
            Open();
        }

        /// <summary>Closes the link; closing again does nothing.</summary>
        public void Close()
        {
            if (IsClosed)
                return;
            IsClosed = true;
            Check(Native.TQ_CloseComm(Id), "close " + Description);
        }

        /// <summary>Closes the link as Close does, but throws nothing: a
        /// using block's own exception is not masked by the close's.</summary>
        public void Dispose()
        {
            if (IsClosed)
                return;
            IsClosed = true;
            Native.TQ_CloseComm(Id);
        }

        public override string ToString()
        {
            return string.Format("Connection {0} id {1}{2}", Description, Id, IsClosed ? " closed" : "");
        }

        private void Check(int rc, string call)
        {
            if (rc != Header.RC_OK)
                throw Failures.Of(rc, call, Native.LastErrno(), TimeoutMs);
        }

        private int OpenId()
        {
            if (IsClosed)
                throw new ObjectDisposedException(ToString(), "the connection to " + Description + " is closed");
            return Id;
        }

        /// <summary>Sets the Modbus unit id (1..255) of later requests.</summary>
        public void SetUnit(int unit)
        {
            Check(Native.TQ_CommSetSlave(OpenId(), unit), "set unit " + unit);
            this.unit = unit;
        }

        /// <summary>The library's version as (major, minor).</summary>
        public static Version LibraryVersion()
        {
            uint v = Native.VER_GetVersion();
            return new Version((int)(v >> 16), (int)(v & 0xFFFF));
        }

        // ---- elements --------------------------------------------------------

        private static IEnumerable<KeyValuePair<int, int>> Chunks(int start, int count, int perCall)
        {
            for (int done = 0; done < count; done += perCall)
                yield return new KeyValuePair<int, int>(start + done, Math.Min(perCall, count - done));
        }

        private ElementRun Run(string name, int count, ElementKind kind, bool pairs)
        {
            ElementRun run = Elements.Resolve(name, pairs ? 2 * count : count);
            ElementKind actual = run.Range.Kind == ElementKind.Word32 ? ElementKind.Word : run.Range.Kind;
            if (actual != kind)
                throw new ArgumentException(string.Format("{0} is a {1} element", run.Describe(),
                                                          actual == ElementKind.Bit ? "bit" : "word"), "name");
            if (pairs && (run.Range.Kind == ElementKind.Word32 || run.Area == "T" || run.Area == "C"))
                throw new ArgumentException("32-bit pairs are for the word areas D, R, VD and RD, not " +
                                            run.Area + "; C200..C255 are read with ReadWords", "name");
            return run;
        }

        /// <summary>Reads count bits from name on ("X0", "M8000", "TS3").</summary>
        public bool[] ReadBits(string name, int count = 1)
        {
            int cid = OpenId();
            ElementRun run = Run(name, count, ElementKind.Bit, false);
            var values = new bool[count];
            var read = (BitCall)run.Range.Read;
            foreach (var chunk in Chunks(run.Start, run.Count, run.Range.PerCall(false))) {
                var buffer = new byte[chunk.Value];
                Check(read(cid, (ushort)chunk.Key, (ushort)chunk.Value, buffer), "read " + run.Describe(chunk.Key, chunk.Value));
                for (int i = 0; i < buffer.Length; i++)
                    values[chunk.Key - run.Start + i] = buffer[i] != 0;
            }
            return values;
        }

        /// <summary>Writes bits from name on ("Y0", "M100"). A run longer than
        /// one request carries is written in several, in order.</summary>
        public void WriteBits(string name, params bool[] values)
        {
            int cid = OpenId();
            if (values == null || values.Length == 0)
                throw new ArgumentException("nothing to write", "values");
            ElementRun run = Run(name, values.Length, ElementKind.Bit, false);
            var write = (BitCall)Writable(run);
            foreach (var chunk in Chunks(run.Start, run.Count, run.Range.PerCall(true))) {
                var buffer = new byte[chunk.Value];
                for (int i = 0; i < buffer.Length; i++)
                    buffer[i] = values[chunk.Key - run.Start + i] ? (byte)1 : (byte)0;
                Check(write(cid, (ushort)chunk.Key, (ushort)chunk.Value, buffer), "write " + run.Describe(chunk.Key, chunk.Value));
            }
        }

        private static Delegate Writable(ElementRun run)
        {
            if (run.Range.Write == null)
                throw new InvalidOperationException(run.Describe() + " is read-only");
            return run.Range.Write;
        }

        private ushort[] ReadRegisters(int cid, ElementRun run, bool pairs)
        {
            var words = new List<ushort>();
            var read = (WordCall)run.Range.Read;
            bool counters = run.Range.Kind == ElementKind.Word32;
            int perCall = run.Range.PerCall(false);
            if (pairs)
                perCall -= perCall % 2; // the two words of a value in one request
            foreach (var chunk in Chunks(run.Start, run.Count, perCall)) {
                var buffer = new ushort[counters ? 2 * chunk.Value : chunk.Value];
                Check(read(cid, (ushort)chunk.Key, (ushort)chunk.Value, buffer), "read " + run.Describe(chunk.Key, chunk.Value));
                words.AddRange(buffer);
            }
            return words.ToArray();
        }

        /// <summary>Reads count word elements from name on ("D100", "T3"):
        /// 0..65535, or -32768..32767 when signed. The 32-bit counters
        /// C200..C255 give one signed value each.</summary>
        public int[] ReadWords(string name, int count = 1, bool signed = false)
        {
            int cid = OpenId();
            ElementRun run = Run(name, count, ElementKind.Word, false);
            ushort[] words = ReadRegisters(cid, run, false);
            if (run.Range.Kind == ElementKind.Word32)
                return Pairs(words);
            var values = new int[count];
            for (int i = 0; i < count; i++)
                values[i] = signed ? (int)(short)words[i] : (int)words[i];
            return values;
        }

        private static int[] Pairs(ushort[] words)
        {
            var values = new int[words.Length / 2];
            for (int i = 0; i < values.Length; i++)
                values[i] = (int)(words[2 * i] | (uint)words[2 * i + 1] << 16);
            return values;
        }

        /// <summary>Reads count signed 32-bit values from name on in D, R, VD
        /// or RD, each two elements low word first ("D100" then "D102").</summary>
        public int[] ReadInt32(string name, int count = 1)
        {
            int cid = OpenId();
            return Pairs(ReadRegisters(cid, Run(name, count, ElementKind.Word, true), true));
        }

        /// <summary>As ReadInt32, unsigned.</summary>
        public uint[] ReadUInt32(string name, int count = 1)
        {
            return Array.ConvertAll(ReadInt32(name, count), v => unchecked((uint)v));
        }

        private void WriteRegisters(int cid, ElementRun run, ushort[] words, bool pairs)
        {
            var write = (WordCall)Writable(run);
            int perCall = run.Range.PerCall(true);
            if (pairs)
                perCall -= perCall % 2;
            foreach (var chunk in Chunks(run.Start, run.Count, perCall)) {
                var buffer = new ushort[chunk.Value];
                Array.Copy(words, chunk.Key - run.Start, buffer, 0, chunk.Value);
                Check(write(cid, (ushort)chunk.Key, (ushort)chunk.Value, buffer), "write " + run.Describe(chunk.Key, chunk.Value));
            }
        }

        /// <summary>Writes word values -32768..65535 from name on
        /// (negatives as two's complement). Every value is checked before
        /// anything is sent; a run longer than one request carries is
        /// written in several, in order, not atomically.</summary>
        public void WriteWords(string name, params int[] values)
        {
            int cid = OpenId();
            if (values == null || values.Length == 0)
                throw new ArgumentException("nothing to write", "values");
            foreach (int v in values)
                if (v < -32768 || v > 65535)
                    throw new ArgumentOutOfRangeException("values", v, "a word value is -32768..65535");
            WriteRegisters(cid, Run(name, values.Length, ElementKind.Word, false),
                           Array.ConvertAll(values, v => unchecked((ushort)v)), false);
        }

        /// <summary>Writes signed 32-bit values from name on in D, R, VD or
        /// RD, each to two elements low word first.</summary>
        public void WriteInt32(string name, params int[] values)
        {
            int cid = OpenId();
            if (values == null || values.Length == 0)
                throw new ArgumentException("nothing to write", "values");
            var words = new ushort[2 * values.Length];
            for (int i = 0; i < values.Length; i++) {
                words[2 * i] = unchecked((ushort)values[i]);
                words[2 * i + 1] = unchecked((ushort)(values[i] >> 16));
            }
            WriteRegisters(cid, Run(name, values.Length, ElementKind.Word, true), words, true);
        }

        /// <summary>As WriteInt32, unsigned.</summary>
        public void WriteUInt32(string name, params uint[] values)
        {
            WriteInt32(name, values == null ? null : Array.ConvertAll(values, v => unchecked((int)v)));
        }

        // ---- axes ------------------------------------------------------------

        /// <summary>Reads the controller's axis count (D8507). From then on
        /// this connection accepts axis numbers below it (and the library
        /// below min(count, 12)). The first axis call reads it.</summary>
        public int AxisCount()
        {
            ushort count;
            Check(Native.TQ_MotionGetAxisCount(OpenId(), out count), "read the axis count");
            axisCount = count;
            return count;
        }

        /// <summary>The axis number, checked against the controller's count;
        /// PlcLinkException RC_ERR_AXIS_NO, nothing sent, for one it lacks.</summary>
        private int CheckedAxis(int axis)
        {
            OpenId();
            if (!axisCount.HasValue)
                AxisCount();
            if (axis < 0 || axis >= axisCount.Value)
                throw new PlcLinkException(Header.RC_ERR_AXIS_NO,
                    string.Format("axis {0} (the controller has {1})", axis, axisCount.Value),
                    null, null, "the controller's axis count (D8507) bounds the axis numbers");
            return axis;
        }

        /// <summary>The axis's state, flags, position and velocity, from three reads.</summary>
        public AxisInfo Axis(int axis)
        {
            axis = CheckedAxis(axis);
            Native.AxisInfoRecord record;
            Check(Native.TQ_MotionGetAxisInfo(Id, axis, out record), "read axis " + axis);
            return AxisInfo.From(record);
        }

        /// <summary>
        /// Polls the axis until the command sent to it has run and ended;
        /// returns the last record when it ended done. since is the record
        /// read just before the command (a command with wait passes it);
        /// without it the first record read stands in, and an axis on which
        /// no command runs throws at once. Throws AxisCommandException when
        /// the controller took the request back (refused), did not start it
        /// within 2 s, or it ended not done; PlcLinkTimeoutException (Code
        /// null) after timeout, stopping nothing: the command goes on.
        /// </summary>
        public AxisInfo WaitAxis(int axis, TimeSpan? timeout = null, AxisInfo since = null)
        {
            return Wait(axis, timeout, since, false);
        }

        private AxisInfo Wait(int axis, TimeSpan? timeout, AxisInfo since, bool stop)
        {
            Stopwatch clock = Stopwatch.StartNew();
            string call = "wait for axis " + axis;
            if (since == null) {
                since = Axis(axis);
                if (!stop && since.State == AxisState.Idle && !since.Busy)
                    throw new AxisCommandException(axis, "no command", "no command runs on the axis", since, call);
            }
            var rule = new AxisWait(since, stop);
            while (true) {
                AxisInfo info = Axis(axis);
                TimeSpan elapsed = clock.Elapsed;
                string outcome = rule.Observe(info, elapsed);
                if (outcome == AxisWait.Done)
                    return info;
                if (outcome != AxisWait.Waiting)
                    throw new AxisCommandException(axis, outcome, AxisWait.OutcomeReason(outcome, info), info, call);
                if (timeout.HasValue && elapsed >= timeout.Value)
                    throw new PlcLinkTimeoutException(call, string.Format(
                        "the command did not end within {0} s; it was not stopped", timeout.Value.TotalSeconds));
                Thread.Sleep(PollInterval);
            }
        }

        private delegate int AxisCall(int cid, int axis);

        /// <summary>The command's call; with wait, the record before it and
        /// the wait for it (its last record is returned, else null).</summary>
        private AxisInfo Command(string what, int axis, AxisCall call, bool wait, TimeSpan? timeout, bool stop = false)
        {
            axis = CheckedAxis(axis);
            AxisInfo since = wait ? Axis(axis) : null;
            Check(call(Id, axis), what + " axis " + axis);
            return wait ? Wait(axis, timeout, since, stop) : null;
        }

        /// <summary>Switches the axis on or off.</summary>
        public void AxisEnable(int axis, bool enable)
        {
            Command("enable", axis, (c, a) => Native.TQ_MotionSetAxisEnable(c, a, enable ? (byte)1 : (byte)0), false, null);
        }

        /// <summary>Sets or clears the axis's direction reverse.</summary>
        public void AxisReverse(int axis, bool reverse)
        {
            Command("reverse", axis, (c, a) => Native.TQ_MotionSetAxisDirReverse(c, a, reverse ? (byte)1 : (byte)0), false, null);
        }

        /// <summary>Makes position the axis's current position.</summary>
        public void AxisPreset(int axis, int position)
        {
            Command("preset", axis, (c, a) => Native.TQ_MotionSetAxisPosition(c, a, position), false, null);
        }

        // The motion commands return null once the command is given, or with
        // wait once it has run and ended done (its last AxisInfo); see
        // WaitAxis for what a wait throws. acc and dec are the acceleration
        // and deceleration times, ms (> 0).

        /// <summary>Moves to position at speed (> 0).</summary>
        public AxisInfo MoveAbs(int axis, int position, int speed, int acc = DefaultAcc, int dec = DefaultDec,
                                bool wait = false, TimeSpan? timeout = null)
        {
            return Command("move", axis, (c, a) => Native.TQ_MotionSetAxisMoveAbs(c, a, position, speed, acc, dec), wait, timeout);
        }

        /// <summary>Moves by distance at speed (> 0).</summary>
        public AxisInfo MoveInc(int axis, int distance, int speed, int acc = DefaultAcc, int dec = DefaultDec,
                                bool wait = false, TimeSpan? timeout = null)
        {
            return Command("move", axis, (c, a) => Native.TQ_MotionSetAxisMoveInc(c, a, distance, speed, acc, dec), wait, timeout);
        }

        /// <summary>Moves at speed until stopped; its sign gives the direction (0 is refused).</summary>
        public AxisInfo MoveVel(int axis, int speed, int acc = DefaultAcc, int dec = DefaultDec,
                                bool wait = false, TimeSpan? timeout = null)
        {
            return Command("move", axis, (c, a) => Native.TQ_MotionSetAxisMoveVel(c, a, speed, acc, dec), wait, timeout);
        }

        /// <summary>Jogs at |speed|, positive or negative by its sign (0 is refused), until AxisStop.</summary>
        public AxisInfo Jog(int axis, int speed, int acc = DefaultAcc, int dec = DefaultDec,
                            bool wait = false, TimeSpan? timeout = null)
        {
            return Command("jog", axis, (c, a) => Native.TQ_MotionSetAxisJogging(c, a, speed, acc, dec), wait, timeout);
        }

        /// <summary>Homes the axis in mode (a HomeMode or any number the
        /// controller knows) at homeSpeed then creepSpeed (both > 0); the
        /// position there becomes offset.</summary>
        public AxisInfo Home(int axis, int mode, int homeSpeed, int creepSpeed, int acc = DefaultAcc,
                             int dec = DefaultDec, int offset = 0, bool wait = false, TimeSpan? timeout = null)
        {
            return Command("home", axis, (c, a) => Native.TQ_MotionSetAxisHome(c, a, mode, homeSpeed, creepSpeed, acc, dec, offset),
                           wait, timeout);
        }

        /// <summary>Stops whatever command the axis runs; with wait, returns
        /// once the axis is no longer busy.</summary>
        public AxisInfo AxisStop(int axis, bool wait = false, TimeSpan? timeout = null)
        {
            return Command("stop", axis, Native.TQ_MotionSetAxisStop, wait, timeout, true);
        }
    }
}
