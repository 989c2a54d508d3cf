// Elements by name against the simulator: which request each area's name
// sends (function, address, quantity, values), signed and 32-bit values,
// runs split into requests, and what is refused before anything is sent.
using System;
using System.Collections.Generic;
using System.Linq;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    public abstract class SimulatorFixture
    {
        protected Simulator Sim;
        protected Connection Plc;

        protected virtual string[] SimulatorArgs { get { return new string[0]; } }

        [SetUp]
        public void StartSimulator()
        {
            Sim = Simulator.Tcp(SimulatorArgs);
            Plc = Connection.OpenTcp("127.0.0.1", Sim.Port, unit: 1);
            Sim.TakeRequests();
        }

        [TearDown]
        public void StopSimulator()
        {
            if (Plc != null)
                Plc.Dispose();
            if (Sim != null)
                Sim.Dispose();
        }
    }

    [TestFixture]
    public class ElementTests : SimulatorFixture
    {
        protected override string[] SimulatorArgs
        {
            get { return new[] { "--set", "X3=1", "--set", "T5=42", "--set", "C200=-5,70000", "--set", "TS2=1" }; }
        }

        // name, count, function, address of the request each bit read sends.
        [TestCase("X0", 8, 10000)]
        [TestCase("Y7", 1, 12007)]
        [TestCase("M7679", 1, 7679)]
        [TestCase("M8000", 3, 8000)]
        [TestCase("S1", 2, 14001)]
        [TestCase("TS3", 1, 19003)]
        [TestCase("CS4", 1, 20004)]
        [TestCase("F2", 1, 21002)]
        [TestCase("B0", 1, 32768)]
        [TestCase("l16383", 1, 65535)]
        public void ABitReadIsOneCoilReadAtTheAreasAddress(string name, int count, int address)
        {
            Plc.ReadBits(name, count);
            CollectionAssert.AreEqual(new[] { new Request(1, 1, address, count) }, Sim.TakeRequests());
        }

        [TestCase("D100", 3, 100)]
        [TestCase("D8511", 1, 8511)]
        [TestCase("R5", 1, 10005)]
        [TestCase("VD0", 2, 27000)]
        [TestCase("RD16383", 1, 60383)]
        [TestCase("T5", 1, 61005)]
        [TestCase("C10", 1, 62010)]
        public void AWordReadIsOneRegisterReadAtTheAreasAddress(string name, int count, int address)
        {
            Plc.ReadWords(name, count);
            CollectionAssert.AreEqual(new[] { new Request(1, 3, address, count) }, Sim.TakeRequests());
        }

        [Test]
        public void ReadsGiveTheControllersValues()
        {
            CollectionAssert.AreEqual(new[] { false, false, false, true }, Plc.ReadBits("X0", 4));
            CollectionAssert.AreEqual(new[] { true }, Plc.ReadBits("TS2"));
            CollectionAssert.AreEqual(new[] { 42 }, Plc.ReadWords("T5"));
            // The 32-bit counters: one signed value per counter, two registers each.
            CollectionAssert.AreEqual(new[] { -5, 70000 }, Plc.ReadWords("C200", 2));
            CollectionAssert.AreEqual(new[] { new Request(1, 1, 10000, 4), new Request(1, 1, 19002, 1),
                                              new Request(1, 3, 61005, 1), new Request(1, 3, 62200, 4) },
                                      Sim.TakeRequests());
        }

        [Test]
        public void WritesSendTheValuesToTheAreasAddress()
        {
            Plc.WriteBits("Y2", true, false, true);
            Plc.WriteBits("M8001", true);
            Plc.WriteWords("D100", 1, -2, 65535);
            Plc.WriteWords("R7", 9);
            Plc.WriteWords("VD1", 10);
            Plc.WriteWords("RD2", 11);
            Plc.WriteBits("S3", true);
            Plc.WriteBits("F4", true);
            Plc.WriteBits("B5", true);
            Plc.WriteBits("L6", true);
            CollectionAssert.AreEqual(new[] {
                new Request(1, 15, 12002, 3, 1, 0, 1), new Request(1, 15, 8001, 1, 1),
                new Request(1, 16, 100, 3, 1, 65534, 65535), new Request(1, 16, 10007, 1, 9),
                new Request(1, 16, 27001, 1, 10), new Request(1, 16, 44002, 1, 11),
                new Request(1, 15, 14003, 1, 1), new Request(1, 15, 21004, 1, 1),
                new Request(1, 15, 32773, 1, 1), new Request(1, 15, 49158, 1, 1),
            }, Sim.TakeRequests());
            CollectionAssert.AreEqual(new[] { 1, 65534, 65535 }, Plc.ReadWords("D100", 3));
            CollectionAssert.AreEqual(new[] { 1, -2, -1 }, Plc.ReadWords("D100", 3, signed: true));
        }

        [Test]
        public void ThirtyTwoBitValuesTakeTwoWordsLowWordFirst()
        {
            Plc.WriteInt32("R200", -100000, 2147483647);
            Plc.WriteUInt32("D0", 4294967295u);
            CollectionAssert.AreEqual(new[] { new Request(1, 16, 10200, 4, 31072, 65534, 65535, 32767),
                                              new Request(1, 16, 0, 2, 65535, 65535) },
                                      Sim.TakeRequests());
            CollectionAssert.AreEqual(new[] { -100000, 2147483647 }, Plc.ReadInt32("R200", 2));
            CollectionAssert.AreEqual(new[] { 4294967295u }, Plc.ReadUInt32("D0"));
            CollectionAssert.AreEqual(new[] { -1 }, Plc.ReadInt32("D0"));
        }

        [Test]
        public void ARunLongerThanOneRequestIsSplitInOrder()
        {
            Plc.ReadWords("D0", 300);
            Plc.WriteWords("R0", Enumerable.Range(0, 130).ToArray());
            Plc.ReadInt32("VD0", 100); // 124 words, the two of a value in one request, then 76
            Plc.ReadBits("B0", 2001);
            var sent = Sim.TakeRequests().Select(r => new[] { r.Function, r.Address, r.Quantity }).ToArray();
            CollectionAssert.AreEqual(new[] {
                new[] { 3, 0, 125 }, new[] { 3, 125, 125 }, new[] { 3, 250, 50 },
                new[] { 16, 10000, 123 }, new[] { 16, 10123, 7 },
                new[] { 3, 27000, 124 }, new[] { 3, 27124, 76 },
                new[] { 1, 32768, 2000 }, new[] { 1, 34768, 1 },
            }, sent);
        }

        [Test]
        public void WhatTheNameCannotCarryIsRefusedBeforeAnythingIsSent()
        {
            Assert.Throws<InvalidOperationException>(() => Plc.WriteBits("X0", true));       // read only
            Assert.Throws<InvalidOperationException>(() => Plc.WriteWords("T0", 1));
            Assert.Throws<ArgumentException>(() => Plc.ReadWords("D7999", 2));              // spans two ranges
            Assert.Throws<ArgumentException>(() => Plc.ReadWords("D8600"));                  // outside the area
            Assert.Throws<ArgumentException>(() => Plc.ReadBits("Q1"));                      // no such area
            Assert.Throws<ArgumentException>(() => Plc.ReadBits("D01"));
            Assert.Throws<ArgumentException>(() => Plc.ReadBits("D100"));                    // a word area
            Assert.Throws<ArgumentException>(() => Plc.ReadInt32("C200"));                   // counters are ReadWords
            Assert.Throws<ArgumentOutOfRangeException>(() => Plc.WriteWords("D0", 1, 65536));
            Assert.Throws<ArgumentOutOfRangeException>(() => Plc.ReadBits("M0", 0));
            Assert.Throws<ArgumentException>(() => Plc.WriteWords("D0"));
            CollectionAssert.IsEmpty(Sim.TakeRequests());
        }
    }
}
