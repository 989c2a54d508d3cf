// The time-out a connection takes from TQ_PLCLINK_TIMEOUT_MS, against the
// table of cases that the library, tqctl and the Python package read alike:
// the one the binding reports and the one the library's log shows.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Text.RegularExpressions;
using System.Web.Script.Serialization;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    [TestFixture]
    public class TimeoutTests
    {
        private const string Variable = "TQ_PLCLINK_TIMEOUT_MS";

        public static IEnumerable Cases()
        {
            var json = new JavaScriptSerializer();
            var table = (Dictionary<string, object>)json.DeserializeObject(
                File.ReadAllText(Given.Path("TQ_TIMEOUT_CASES")));
            foreach (Dictionary<string, object> c in (object[])table["cases"]) {
                var value = (string)c["value"];
                yield return new TestCaseData(value, Convert.ToInt32(c["ms"]))
                    .SetName(value == null ? "unset" : "'" + value + "'");
            }
        }

        [TestCaseSource("Cases")]
        public void TheConnectionTakesTheTablesTimeout(string value, int ms)
        {
            string before = Environment.GetEnvironmentVariable(Variable);
            string log = Path.GetTempFileName();
            Environment.SetEnvironmentVariable(Variable, value);
            try {
                using (var sim = Simulator.Tcp())
                using (var plc = Connection.OpenTcp("127.0.0.1", sim.Port, log: log))
                    Assert.AreEqual(ms, plc.TimeoutMs);
                Match opened = File.ReadLines(log).Select(line => Regex.Match(line, @"open -> ok timeout=(\d+) ms"))
                    .FirstOrDefault(m => m.Success);
                Assert.IsNotNull(opened, "the log has no open line");
                Assert.AreEqual(ms, int.Parse(opened.Groups[1].Value));
            } finally {
                Environment.SetEnvironmentVariable(Variable, before);
                File.Delete(log);
            }
        }
    }
}
