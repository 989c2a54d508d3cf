// Axis commands waited on against the simulator's axis program: done, refused,
// ended at a limit switch, and a wait that times out and stops nothing.
using System;
using System.Linq;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    [TestFixture]
    public class AxisTests : SimulatorFixture
    {
        private static readonly Request[] RecordAxis0 = {
            new Request(1, 1, 6000, 16), new Request(1, 3, 10022, 2), new Request(1, 3, 10026, 2) };

        private void EnableAxis0()
        {
            Plc.AxisEnable(0, true);
            Sim.TakeRequests();
        }

        [Test]
        public void AMoveWaitedOnReturnsItsLastRecordOnceDone()
        {
            EnableAxis0();
            AxisInfo end = Plc.MoveAbs(0, 2000, 50000, acc: 10, dec: 10, wait: true);
            Assert.AreEqual(2000, end.Position);
            Assert.IsTrue(end.CmdDone);
            Assert.IsFalse(end.Busy);
            var sent = Sim.TakeRequests();
            // The record before the request, the command, then the polls.
            var head = RecordAxis0.Concat(new[] {
                new Request(1, 1, 6000, 16), new Request(1, 16, 10406, 2, 2000, 0),
                new Request(1, 16, 10404, 2, 50000, 0), new Request(1, 16, 10112, 2, 10, 0),
                new Request(1, 16, 10128, 2, 10, 0), new Request(1, 15, 6010, 1, 1) }).ToArray();
            CollectionAssert.AreEqual(head, sent.Take(head.Length));
            var polls = sent.Skip(head.Length).ToArray();
            Assert.IsNotEmpty(polls);
            CollectionAssert.AreEqual(Enumerable.Repeat(RecordAxis0, polls.Length / 3).SelectMany(r => r), polls);
        }

        [Test]
        public void ACommandTheControllerRefusesIsAnAxisCommandException()
        {
            EnableAxis0();
            Plc.MoveAbs(0, 2000, 50000, acc: 10, dec: 10, wait: true);
            var e = Assert.Throws<AxisCommandException>(() => Plc.Home(0, 3, 1000, 100, offset: 5, wait: true));
            Assert.AreEqual(AxisWait.Refused, e.Outcome);
            StringAssert.Contains("without starting", e.Reason);
            Assert.IsNull(e.Code);
            Assert.IsTrue(e.Info.CmdDone); // still the move's
            Assert.AreEqual(777, Plc.Home(0, (int)HomeMode.Here, 1, 1, offset: 777, wait: true).Position);
        }

        [TestCase(200000, "positive limit switch", 100000)]
        [TestCase(-200000, "negative limit switch", -100000)]
        public void AMoveIntoALimitSwitchEndsNotDoneWithTheSwitch(int target, string reason, int position)
        {
            EnableAxis0();
            var e = Assert.Throws<AxisCommandException>(() => Plc.MoveAbs(0, target, 500000, acc: 1, dec: 1, wait: true));
            Assert.AreEqual(AxisWait.NotDone, e.Outcome);
            Assert.AreEqual(reason, e.Reason);
            Assert.AreEqual(position, e.Info.Position);
        }

        [Test]
        public void AWaitThatTimesOutStopsNothing()
        {
            EnableAxis0();
            var e = Assert.Throws<PlcLinkTimeoutException>(
                () => Plc.MoveAbs(0, 90000, 1000, wait: true, timeout: TimeSpan.FromMilliseconds(200)));
            Assert.IsNull(e.Code);
            StringAssert.Contains("not stopped", e.Message);
            Assert.IsTrue(Plc.Axis(0).Busy);
            Assert.IsFalse(Sim.TakeRequests().Any(r => r.Function == 15 && r.Address == 6010 && r.Quantity == 6));
            Plc.AxisStop(0, wait: true);
            Assert.IsFalse(Plc.Axis(0).Busy);
        }

        [Test]
        public void WaitAxisAfterACommandAndOnAnIdleAxis()
        {
            EnableAxis0();
            Plc.MoveInc(0, 500, 50000, acc: 10, dec: 10);
            Assert.AreEqual(500, Plc.WaitAxis(0, TimeSpan.FromSeconds(10)).Position);
            var e = Assert.Throws<AxisCommandException>(() => Plc.WaitAxis(0));
            Assert.AreEqual("no command runs on the axis", e.Reason);
        }
    }
}
