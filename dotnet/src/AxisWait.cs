// Whether an axis command that was sent has run, from the axis records read
// after it (the rule tqctl's --wait and the Python package follow too).
//
// A wait counts only what happens after its own request: it first sees the
// command start (busy set, or a done flag that was set before now cleared),
// then its end (not busy, and the request bit back to 0 or done set). A
// command over before the first poll is judged by what the record shows: a
// done flag it did not have, or a new position with it, is done; an axis
// newly disabled or at a limit, or a new position without the done flag, is
// not done (the command ran and was ended). A request the controller takes
// back without starting it (the request bit back to 0, busy, done, enable,
// limits and position as they were) was refused. One that neither starts nor
// is taken back within StartLimit was not started.
using System;

namespace TqPlcLink
{
    public enum AxisState { Idle = Header.AXIS_STATE_IDLE, Moving = Header.AXIS_STATE_MOVING,
                            Homing = Header.AXIS_STATE_HOMING, Jogging = Header.AXIS_STATE_JOGGING }

    /// <summary>The homing modes the panels offer; Home passes any mode on.</summary>
    public enum HomeMode { NegLimit = Header.AXIS_HOME_NEG_LIMIT, PosLimit = Header.AXIS_HOME_POS_LIMIT,
                           NegLimitZero = Header.AXIS_HOME_NEG_LIMIT_ZERO,
                           PosLimitZero = Header.AXIS_HOME_POS_LIMIT_ZERO, Here = Header.AXIS_HOME_HERE }

    /// <summary>One axis: its state, its six flags, its position and velocity.</summary>
    public sealed class AxisInfo
    {
        public AxisState State { get; set; }
        public bool Enable { get; set; }
        public bool Busy { get; set; }
        public bool LimitPos { get; set; }
        public bool LimitNeg { get; set; }
        public bool HomeSwitch { get; set; }
        public bool CmdDone { get; set; }
        public int Position { get; set; }
        public int Velocity { get; set; }

        internal static AxisInfo From(Native.AxisInfoRecord r)
        {
            return new AxisInfo {
                State = (AxisState)r.state, Enable = r.enable != 0, Busy = r.busy != 0,
                LimitPos = r.limit_pos != 0, LimitNeg = r.limit_neg != 0,
                HomeSwitch = r.home_switch != 0, CmdDone = r.cmd_done != 0,
                Position = r.position, Velocity = r.velocity,
            };
        }

        public override string ToString()
        {
            return string.Format("{0} enable={1} busy={2} limit+={3} limit-={4} home={5} done={6} " +
                                 "position={7} velocity={8}", State, Enable, Busy, LimitPos, LimitNeg,
                                 HomeSwitch, CmdDone, Position, Velocity);
        }
    }

    /// <summary>The rule, fed one record at a time. before is the record
    /// read just before the request; a stop has nothing to start, its wait
    /// ends when the axis is no longer busy.</summary>
    public sealed class AxisWait
    {
        public static readonly TimeSpan StartLimit = TimeSpan.FromSeconds(2);

        public const string Waiting = "waiting", Done = "done", NotDone = "not done",
                            Refused = "refused by the controller", NotStarted = "not started";

        private readonly AxisInfo before;
        private readonly bool stop;
        private bool started;

        public AxisWait(AxisInfo before, bool stop = false)
        {
            this.before = before;
            this.stop = stop;
        }

        /// <summary>Waiting, Done, NotDone, Refused or NotStarted.</summary>
        public string Observe(AxisInfo now, TimeSpan sinceRequest)
        {
            bool requested = now.State != AxisState.Idle; // a request bit is set
            if (stop)
                return now.Busy ? Waiting : Done;
            if (!started) {
                started = now.Busy || (before.CmdDone && !now.CmdDone);
                if (!started && !requested) {
                    // Over before the first poll: done, ended by what the
                    // record shows, or taken back without starting.
                    bool moved = now.Position != before.Position;
                    if (now.CmdDone && (!before.CmdDone || moved))
                        return Done;
                    return EndedBy(now) || moved ? NotDone : Refused;
                }
                if (!started)
                    return sinceRequest >= StartLimit ? NotStarted : Waiting;
            }
            if (now.Busy || (requested && !now.CmdDone))
                return Waiting;
            return now.CmdDone ? Done : NotDone;
        }

        /// <summary>Whether now shows the axis newly disabled or newly at a limit.</summary>
        private bool EndedBy(AxisInfo now)
        {
            return (!now.Enable && before.Enable) || (now.LimitPos && !before.LimitPos) ||
                   (now.LimitNeg && !before.LimitNeg);
        }

        /// <summary>Why a command ended not done, as far as the record tells.</summary>
        public static string NotDoneReason(AxisInfo info)
        {
            if (!info.Enable) return "axis disabled";
            if (info.LimitPos) return "positive limit switch";
            if (info.LimitNeg) return "negative limit switch";
            return "stopped";
        }

        /// <summary>The reason an outcome other than Done or Waiting carries.</summary>
        public static string OutcomeReason(string outcome, AxisInfo info)
        {
            switch (outcome) {
            case NotDone: return NotDoneReason(info);
            case Refused: return "it took the request back without starting it";
            case NotStarted: return "the controller did not start it within " + StartLimit.TotalSeconds + " s";
            }
            return "";
        }
    }
}
