// Failed calls as exceptions: the result code, its name, errno's reason and
// a hint; a refused connect as the connection exception, no answer as the
// time-out exception; what the raw layer returns and leaves in errno.
using System;
using System.IO;
using System.Linq;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    [TestFixture]
    public class FailureTests
    {
        [Test]
        public void ARefusedConnectIsAConnectionExceptionWithItsErrno()
        {
            int port = Loopback.ClosedPort();
            var e = Assert.Throws<PlcLinkConnectionException>(() => Connection.OpenTcp("127.0.0.1", port));
            Assert.AreEqual(1001, e.Code);
            Assert.AreEqual("RC_ERR_COMM_OPEN", e.Name);
            Assert.AreEqual("connection could not be opened", e.Text);
            Assert.AreEqual("ECONNREFUSED", e.ErrnoName);
            Assert.AreEqual(111, e.Errno); // Linux's ECONNREFUSED
            StringAssert.Contains("refused", e.Reason);
            StringAssert.Contains("listens", e.Hint);
            StringAssert.Contains("open 127.0.0.1:" + port, e.Message);
        }

        [Test]
        public void NoAnswerIsATimeoutExceptionAfterTheTimeoutGivenAtTheOpen()
        {
            string log = Path.GetTempFileName();
            try {
                using (var silent = new SilentListener())
                using (var plc = Connection.OpenTcp("127.0.0.1", silent.Port, timeoutMs: 100, log: log)) {
                    var e = Assert.Throws<PlcLinkTimeoutException>(() => plc.ReadWords("D0"));
                    Assert.AreEqual(1006, e.Code);
                    Assert.AreEqual("RC_ERR_COMM_IO", e.Name);
                    Assert.AreEqual("ETIMEDOUT", e.ErrnoName);
                    StringAssert.EndsWith("(no answer in 100 ms)", e.Reason);
                    StringAssert.Contains("unit id", e.Hint);
                    Assert.AreEqual("read D0", e.Call);
                }
                // The library took the time-out and the log from the open's environment.
                string[] lines = File.ReadAllLines(log);
                Assert.IsTrue(lines.Any(l => l.Contains("open -> ok timeout=100 ms")), string.Join("\n", lines));
                Assert.IsTrue(lines.Any(l => l.Contains("fc=03 addr=0 qty=1 -> failed")), string.Join("\n", lines));
                Assert.IsNull(Environment.GetEnvironmentVariable(Connection.TimeoutVariable));
                Assert.IsNull(Environment.GetEnvironmentVariable(Connection.LogVariable));
            } finally {
                File.Delete(log);
            }
        }

        [Test]
        public void ASerialDeviceThatIsNotThereIsAnOpenFailureWithENOENT()
        {
            var e = Assert.Throws<PlcLinkException>(() => Connection.OpenRtu("/dev/tq-no-such-tty"));
            Assert.AreEqual("RC_ERR_COMM_OPEN", e.Name);
            Assert.AreEqual("ENOENT", e.ErrnoName);
            StringAssert.Contains("serial device", e.Hint);
        }

        [Test]
        public void TheOpenChecksItsArgumentsBeforeTheLibrary()
        {
            Assert.Throws<ArgumentException>(() => Connection.OpenTcp("127.0.0.1.127.0.0.1", 502));
            Assert.Throws<ArgumentOutOfRangeException>(() => Connection.OpenTcp("127.0.0.1", 0));
            Assert.Throws<ArgumentOutOfRangeException>(() => Connection.OpenTcp("127.0.0.1", 502, timeoutMs: 5));
        }

        [Test]
        public void TheRawLayerReturnsTheCodeAndLeavesErrno()
        {
            using (var sim = Simulator.Tcp()) {
                var config = new Native.CommConfigPosix { type = Native.COMM_TYPE_TCP, ip = "127.0.0.1", port = (ushort)sim.Port };
                int cid;
                Assert.AreEqual(Header.RC_OK, Native.TQ_OpenComm(config, out cid));
                try {
                    Assert.AreEqual(Header.RC_OK, Native.TQ_CommSetSlave(cid, 1));
                    var words = new ushort[126];
                    // One more register than a request carries: nothing sent, EMBMDATA.
                    Assert.AreEqual(Header.RC_ERR_COMM_IO, Native.TQ_ReadWord_D(cid, 0, 126, words));
                    Assert.AreEqual(Errno.ModbusBase + 16, Native.LastErrno());
                    Assert.AreEqual(Header.RC_ERR_PARAM, Native.TQ_ReadWord_D(cid, 8000, 513, words));
                    Assert.AreEqual(Header.RC_ERR_CID, Native.TQ_ReadWord_D(cid + 1000, 0, 1, words));
                    Native.AxisInfoRecord info;
                    Assert.AreEqual(Header.RC_ERR_AXIS_NO, Native.TQ_MotionGetAxisInfo(cid, 12, out info));
                    Assert.AreEqual(Header.RC_OK, Native.TQ_WriteWord_D(cid, 100, 2, new ushort[] { 7, 65535 }));
                    Assert.AreEqual(Header.RC_OK, Native.TQ_ReadWord_D(cid, 100, 2, words));
                    CollectionAssert.AreEqual(new ushort[] { 7, 65535 }, words.Take(2));
                    CollectionAssert.AreEqual(new[] { new Request(1, 16, 100, 2, 7, 65535), new Request(1, 3, 100, 2) },
                                              sim.TakeRequests());
                } finally {
                    Assert.AreEqual(Header.RC_OK, Native.TQ_CloseComm(cid));
                }
            }
        }

        [Test]
        public void ACodeTheCallerCausedCarriesItsNameAndAHintButNoErrno()
        {
            using (var sim = Simulator.Tcp("--axes", "2"))
            using (var plc = Connection.OpenTcp("127.0.0.1", sim.Port)) {
                sim.TakeRequests();
                var e = Assert.Throws<PlcLinkException>(() => plc.Axis(2));
                Assert.AreEqual("RC_ERR_AXIS_NO", e.Name);
                Assert.IsNull(e.Errno);
                CollectionAssert.AreEqual(new[] { new Request(1, 3, 8507, 1) }, sim.TakeRequests());
                e = Assert.Throws<PlcLinkException>(() => plc.MoveAbs(0, 100, 10)); // not enabled
                Assert.AreEqual(Header.RC_ERR_AXIS_DISABLED, e.Code);
                Assert.AreEqual("enable the axis first", e.Hint);
                plc.AxisEnable(0, true);
                e = Assert.Throws<PlcLinkException>(() => plc.MoveAbs(0, 100, 0));
                Assert.AreEqual("RC_ERR_AXIS_SPEED", e.Name);
                e = Assert.Throws<PlcLinkException>(() => plc.Jog(0, 10, acc: 0));
                Assert.AreEqual("RC_ERR_AXIS_ACCDEC", e.Name);
                // The enable check read the bits; the refused commands sent nothing else.
                CollectionAssert.AreEqual(new[] { new Request(1, 1, 6000, 16), new Request(1, 15, 6000, 1, 1) },
                                          sim.TakeRequests());
                plc.Close();
                Assert.Throws<ObjectDisposedException>(() => plc.ReadWords("D0"));
                plc.Close();
            }
        }

        [Test]
        public void ASerialLinkReadsAndWritesThroughAPtyPair()
        {
            using (var pty = new PtyPair())
            using (var sim = Simulator.Rtu(pty.SimulatorEnd, "--unit", "3", "--baud", "19200", "--parity", "E"))
            using (var plc = Connection.OpenRtu(pty.LibraryEnd, 19200, Parity.Even, unit: 3)) {
                plc.WriteInt32("D10", -7);
                CollectionAssert.AreEqual(new[] { -7 }, plc.ReadInt32("D10"));
                CollectionAssert.AreEqual(new[] { new Request(3, 16, 10, 2, 65529, 65535), new Request(3, 3, 10, 2) },
                                          sim.TakeRequests());
            }
        }
    }
}
