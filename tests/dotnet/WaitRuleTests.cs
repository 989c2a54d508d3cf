// The wait rule against the table of cases that tqctl and the Python
// package decide alike: every case of the file, whatever it holds.
using System;
using System.Collections;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Web.Script.Serialization;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    [TestFixture]
    public class WaitRuleTests
    {
        private static Dictionary<string, object> Table()
        {
            var json = new JavaScriptSerializer();
            return (Dictionary<string, object>)json.DeserializeObject(File.ReadAllText(Given.Path("TQ_WAIT_CASES")));
        }

        public static IEnumerable Cases()
        {
            foreach (Dictionary<string, object> c in (object[])Table()["cases"])
                yield return new TestCaseData(c).SetName((string)c["name"]);
        }

        /// <summary>An enabled, idle axis at position 0 with no flag set, but
        /// for what the record gives.</summary>
        private static AxisInfo Record(Dictionary<string, object> fields)
        {
            var info = new AxisInfo { State = AxisState.Idle, Enable = true };
            foreach (var field in fields) {
                switch (field.Key) {
                case "state": info.State = (AxisState)Enum.Parse(typeof(AxisState), (string)field.Value, true); break;
                case "enable": info.Enable = (bool)field.Value; break;
                case "busy": info.Busy = (bool)field.Value; break;
                case "limit_pos": info.LimitPos = (bool)field.Value; break;
                case "limit_neg": info.LimitNeg = (bool)field.Value; break;
                case "home_switch": info.HomeSwitch = (bool)field.Value; break;
                case "cmd_done": info.CmdDone = (bool)field.Value; break;
                case "position": info.Position = Convert.ToInt32(field.Value); break;
                case "velocity": info.Velocity = Convert.ToInt32(field.Value); break;
                default: throw new ArgumentException("a record field the rule does not know: " + field.Key);
                }
            }
            return info;
        }

        [Test]
        public void TheTableHasCases()
        {
            Assert.IsNotEmpty((object[])Table()["cases"]);
        }

        [TestCaseSource("Cases")]
        public void TheRuleDecidesAsTheTableSays(Dictionary<string, object> c)
        {
            object stop;
            var rule = new AxisWait(Record((Dictionary<string, object>)c["before"]),
                                    c.TryGetValue("stop", out stop) && (bool)stop);
            int n = 0;
            foreach (object[] poll in (object[])c["polls"]) {
                AxisInfo now = Record((Dictionary<string, object>)poll[0]);
                string outcome = rule.Observe(now, TimeSpan.FromMilliseconds(Convert.ToInt32(poll[1])));
                Assert.AreEqual((string)poll[2], outcome, "poll " + n);
                if (poll.Length > 3)
                    Assert.AreEqual((string)poll[3], AxisWait.OutcomeReason(outcome, now), "reason of poll " + n);
                n++;
            }
        }
    }
}
