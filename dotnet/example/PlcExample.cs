// A C# program on the .NET binding: writes and reads elements, moves an axis
// and waits for it, and shows a refused command, a wait that runs out of time
// and a refused connect as the exceptions they are.
//
//   mcs -r:TqPlcLink.dll PlcExample.cs && mono PlcExample.exe HOST PORT [CLOSED_PORT]
//
// Exits 0 when every step went as it says, 1 otherwise.
using System;
using TqPlcLink;

public static class PlcExample
{
    private static int failures;

    private static void Expect(bool ok, string what)
    {
        Console.WriteLine((ok ? "ok   " : "FAIL ") + what);
        if (!ok)
            failures++;
    }

    public static int Main(string[] args)
    {
        string host = args[0];
        int port = int.Parse(args[1]);
        using (var plc = Connection.OpenTcp(host, port, unit: 1)) {
            plc.WriteWords("D100", 1234, -1);
            int[] d = plc.ReadWords("D100", 2, signed: true);
            Expect(d[0] == 1234 && d[1] == -1, string.Format("D100..D101 = {0} {1}", d[0], d[1]));

            plc.WriteInt32("R200", -100000);
            int r = plc.ReadInt32("R200")[0];
            Expect(r == -100000, "R200 (32-bit) = " + r);

            plc.WriteBits("M10", true, false, true);
            bool[] m = plc.ReadBits("M10", 3);
            Expect(m[0] && !m[1] && m[2], "M10..M12 = " + string.Join(" ", m));

            plc.AxisEnable(0, true);
            AxisInfo end = plc.MoveAbs(0, 2000, 50000, acc: 10, dec: 10, wait: true);
            Expect(end.CmdDone && end.Position == 2000, "axis 0 moved and done at " + end.Position);

            try {
                plc.Home(0, 3, 1000, 100, wait: true); // a mode the controller does not know
                Expect(false, "home in mode 3 refused");
            } catch (AxisCommandException e) {
                Expect(e.Outcome == AxisWait.Refused, "home in mode 3: " + e.Message);
            }

            try {
                plc.MoveAbs(0, 90000, 1000, wait: true, timeout: TimeSpan.FromMilliseconds(200));
                Expect(false, "a slow move waited on for 0.2 s timed out");
            } catch (PlcLinkTimeoutException e) {
                Expect(e.Code == null && plc.Axis(0).Busy, "a slow move waited on for 0.2 s: " + e.Message);
            }
            AxisInfo stopped = plc.AxisStop(0, wait: true);
            Expect(!stopped.Busy, "axis 0 stopped at " + stopped.Position);
        }

        if (args.Length > 2) {
            try {
                Connection.OpenTcp(host, int.Parse(args[2])).Dispose();
                Expect(false, "a connect to a closed port refused");
            } catch (PlcLinkConnectionException e) {
                Expect(e.Name == "RC_ERR_COMM_OPEN" && e.ErrnoName == "ECONNREFUSED", "closed port: " + e.Message);
            }
        }
        return failures == 0 ? 0 : 1;
    }
}
