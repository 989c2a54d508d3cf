// The binding's records against the layout a C compiler gives the header's:
// the size and every field's offset, and no field more or less. The lines
// come from record_layout.c built for the system under test.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    public static class RecordLayout
    {
        /// <summary>"record.field" (or "record size") -> bytes, from the file.</summary>
        public static Dictionary<string, int> Read(string path)
        {
            var layout = new Dictionary<string, int>();
            foreach (string line in File.ReadAllLines(path).Where(l => l.Trim().Length > 0)) {
                string[] parts = line.Trim().Split(' ');
                layout[parts.Length == 3 ? parts[0] + " size" : parts[0]] = int.Parse(parts[parts.Length - 1]);
            }
            return layout;
        }

        public static void Check(Dictionary<string, int> layout, string record, Type type)
        {
            Assert.AreEqual(layout[record + " size"], Marshal.SizeOf(type), record + " size, " + type.Name);
            string[] fields = type.GetFields(BindingFlags.Public | BindingFlags.Instance).Select(f => f.Name).ToArray();
            string[] expected = layout.Keys.Where(k => k.StartsWith(record + ".", StringComparison.Ordinal))
                                      .Select(k => k.Substring(record.Length + 1)).ToArray();
            CollectionAssert.AreEquivalent(expected, fields, record + " fields, " + type.Name);
            foreach (string field in expected)
                Assert.AreEqual(layout[record + "." + field], (int)Marshal.OffsetOf(type, field),
                                record + "." + field + " in " + type.Name);
        }
    }

    [TestFixture]
    public class RecordLayoutTests
    {
        [Test]
        public void TheRecordsAreLaidOutAsTheCompilerLaysOutTheHeaders()
        {
            var layout = RecordLayout.Read(Given.Path("TQ_RECORD_LAYOUT"));
            RecordLayout.Check(layout, "_comm_config", typeof(Native.CommConfigPosix));
            RecordLayout.Check(layout, "_axis_info", typeof(Native.AxisInfoRecord));
            Assert.AreEqual(72, layout["_comm_config size"]);
            Assert.AreEqual(Native.CommDeviceSize, layout["_comm_config.baud"] - layout["_comm_config.device"]);
        }
    }

    /// <summary>Run by the Windows build with the lines of record_layout.exe under wine.</summary>
    [TestFixture, Category("windows")]
    public class WindowsRecordLayoutTests
    {
        [Test]
        public void TheWindowsRecordsAreLaidOutAsTheDllBuildLaysThemOut()
        {
            var layout = RecordLayout.Read(Given.Path("TQ_RECORD_LAYOUT_WINDOWS"));
            RecordLayout.Check(layout, "_comm_config", typeof(Native.CommConfigWindows));
            RecordLayout.Check(layout, "_axis_info", typeof(Native.AxisInfoRecord));
            Assert.AreEqual(56, layout["_comm_config size"]);
        }
    }
}
