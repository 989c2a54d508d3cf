// The test harness around the controller simulator for the .NET tests:
// starts tq_sim --trace on 127.0.0.1 with its output in a file, reads its
// request trace, and provides socat pty pairs, a closed loopback port and a
// listener that never answers.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Text.RegularExpressions;
using System.Threading;

namespace TqPlcLink.Tests
{
    /// <summary>One line of the simulator's request trace.</summary>
    public sealed class Request
    {
        public int Unit, Function, Address, Quantity;
        public int[] Values = new int[0];

        public Request(int unit, int function, int address, int quantity, params int[] values)
        {
            Unit = unit; Function = function; Address = address; Quantity = quantity; Values = values;
        }

        public override bool Equals(object other)
        {
            var r = other as Request;
            return r != null && r.ToString() == ToString();
        }

        public override int GetHashCode() { return ToString().GetHashCode(); }

        public override string ToString()
        {
            return string.Format("unit={0} fc={1} addr={2} qty={3}{4}", Unit, Function, Address, Quantity,
                                 Values.Length > 0 ? " values=" + string.Join(",", Values) : "");
        }
    }

    /// <summary>The environment the test run was given.</summary>
    public static class Given
    {
        public static string Path(string variable)
        {
            string value = Environment.GetEnvironmentVariable(variable);
            if (string.IsNullOrEmpty(value))
                throw new InvalidOperationException(variable + " must name the file the test reads");
            return value;
        }
    }

    /// <summary>A running tq_sim --trace; Dispose ends it by its PID.</summary>
    public sealed class Simulator : IDisposable
    {
        private static readonly Regex Line = new Regex(
            @"^req unit=(\d+) fc=(\d+) addr=(\d+) qty=(\d+)(?: values=([0-9,]+))?");
        private readonly Process process;
        private readonly string output;
        private long offset;
        public int Port { get; private set; }

        private Simulator(IEnumerable<string> args)
        {
            output = System.IO.Path.GetTempFileName();
            string command = "exec \"$0\" --trace \"$@\" >" + Quote(output) + " 2>" + Quote(output + ".err");
            var start = new ProcessStartInfo("/bin/sh") { UseShellExecute = false };
            start.Arguments = "-c " + Quote(command) + " " + string.Join(" ", new[] { Given.Path("TQ_SIM") }.Concat(args).Select(Quote));
            process = Process.Start(start);
            // Waits for the line that says where it listens.
            var deadline = Stopwatch.StartNew();
            while (deadline.Elapsed < TimeSpan.FromSeconds(10)) {
                string text = File.ReadAllText(output);
                int at = text.IndexOf("listening on ", StringComparison.Ordinal);
                int end = at >= 0 ? text.IndexOf('\n', at) : -1;
                if (end >= 0) {
                    string where = text.Substring(at + "listening on ".Length, end - at - "listening on ".Length);
                    offset = System.Text.Encoding.UTF8.GetByteCount(text.Substring(0, end + 1));
                    if (!where.Contains(" unit "))
                        Port = int.Parse(where.Substring(where.LastIndexOf(':') + 1));
                    return;
                }
                if (process.HasExited)
                    break;
                Thread.Sleep(5);
            }
            Dispose();
            throw new InvalidOperationException("tq_sim did not start listening: " + File.ReadAllText(output + ".err"));
        }

        private static string Quote(string s) { return "'" + s.Replace("'", "'\\''") + "'"; }

        public static Simulator Tcp(params string[] args)
        {
            return new Simulator(new[] { "--port", "0" }.Concat(args));
        }

        public static Simulator Rtu(string device, params string[] args)
        {
            return new Simulator(new[] { "--rtu", device }.Concat(args));
        }

        /// <summary>The requests traced since the last call (the simulator
        /// traces a request before it answers it).</summary>
        public List<Request> TakeRequests()
        {
            byte[] all = File.ReadAllBytes(output);
            string fresh = System.Text.Encoding.UTF8.GetString(all, (int)offset, all.Length - (int)offset);
            string complete = fresh.Substring(0, fresh.LastIndexOf('\n') + 1);
            offset += System.Text.Encoding.UTF8.GetByteCount(complete);
            var requests = new List<Request>();
            foreach (string line in complete.Split('\n')) {
                Match m = Line.Match(line);
                if (!m.Success)
                    continue;
                int[] values = m.Groups[5].Success ? m.Groups[5].Value.Split(',').Select(int.Parse).ToArray() : new int[0];
                requests.Add(new Request(int.Parse(m.Groups[1].Value), int.Parse(m.Groups[2].Value),
                                         int.Parse(m.Groups[3].Value), int.Parse(m.Groups[4].Value), values));
            }
            return requests;
        }

        public void Dispose()
        {
            if (!process.HasExited) {
                Process.Start("kill", process.Id.ToString()).WaitForExit();
                if (!process.WaitForExit(5000))
                    process.Kill();
            }
            process.WaitForExit();
            string errors = File.ReadAllText(output + ".err");
            File.Delete(output);
            File.Delete(output + ".err");
            // A sanitizer build's simulator reports there.
            if (errors.Contains("Sanitizer") || errors.Contains("runtime error:"))
                throw new InvalidOperationException("tq_sim reported: " + errors);
        }
    }

    /// <summary>Two connected pseudo-terminals made by socat in a temp dir.</summary>
    public sealed class PtyPair : IDisposable
    {
        private readonly Process process;
        private readonly string dir;
        public string LibraryEnd { get; private set; }
        public string SimulatorEnd { get; private set; }

        public PtyPair()
        {
            dir = System.IO.Path.Combine(System.IO.Path.GetTempPath(), "tqp_" + Guid.NewGuid().ToString("N").Substring(0, 8));
            Directory.CreateDirectory(dir);
            LibraryEnd = System.IO.Path.Combine(dir, "A");
            SimulatorEnd = System.IO.Path.Combine(dir, "B");
            var start = new ProcessStartInfo("socat",
                "pty,raw,echo=0,link=" + LibraryEnd + " pty,raw,echo=0,link=" + SimulatorEnd) { UseShellExecute = false };
            process = Process.Start(start);
            var deadline = Stopwatch.StartNew();
            while (deadline.Elapsed < TimeSpan.FromSeconds(10) && !process.HasExited) {
                if (File.Exists(LibraryEnd) && File.Exists(SimulatorEnd))
                    return;
                Thread.Sleep(5);
            }
            Dispose();
            throw new InvalidOperationException("socat did not create the pty links");
        }

        public void Dispose()
        {
            if (!process.HasExited) {
                Process.Start("kill", process.Id.ToString()).WaitForExit();
                process.WaitForExit();
            }
            Directory.Delete(dir, true);
        }
    }

    public static class Loopback
    {
        /// <summary>A 127.0.0.1 port nothing listens on (bound, read, closed).</summary>
        public static int ClosedPort()
        {
            var listener = new TcpListener(IPAddress.Loopback, 0);
            listener.Start();
            int port = ((IPEndPoint)listener.LocalEndpoint).Port;
            listener.Stop();
            return port;
        }
    }

    /// <summary>A 127.0.0.1 listener that accepts and reads but never answers.</summary>
    public sealed class SilentListener : IDisposable
    {
        private readonly TcpListener listener = new TcpListener(IPAddress.Loopback, 0);
        private readonly List<TcpClient> clients = new List<TcpClient>();
        private readonly Thread thread;
        public int Port { get; private set; }

        public SilentListener()
        {
            listener.Start();
            Port = ((IPEndPoint)listener.LocalEndpoint).Port;
            thread = new Thread(Serve) { IsBackground = true };
            thread.Start();
        }

        private void Serve()
        {
            try {
                while (true) {
                    TcpClient client = listener.AcceptTcpClient();
                    lock (clients)
                        clients.Add(client);
                    var reader = new Thread(() => {
                        var buffer = new byte[260];
                        try {
                            while (client.GetStream().Read(buffer, 0, buffer.Length) > 0) { }
                        } catch (Exception) {
                        }
                    }) { IsBackground = true };
                    reader.Start();
                }
            } catch (Exception) {
                // Stopped.
            }
        }

        public void Dispose()
        {
            listener.Stop();
            lock (clients)
                foreach (var c in clients)
                    c.Close();
            thread.Join();
        }
    }
}
