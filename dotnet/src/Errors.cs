// The exceptions of the idiomatic layer: a failed library call, its time-out
// and its lost link, and an axis command that did not end done.
using System;

namespace TqPlcLink
{
    /// <summary>
    /// A library call returned a result code other than RC_OK.
    /// Code is the number (1006), Name the header's name ("RC_ERR_COMM_IO"),
    /// Text the header's text ("Modbus transaction failed"), Call what was
    /// being done ("read D100..D103"). Reason says why ("Illegal data address
    /// (exception 2)", "Connection timed out (no answer in 500 ms)"); Errno
    /// and ErrnoName are the errno the library left for a failed open or
    /// transaction, else null (then Reason is Text). Hint suggests what to
    /// check, or is null.
    /// </summary>
    public class PlcLinkException : Exception
    {
        public int? Code { get; private set; }
        public string Name { get; private set; }
        public string Text { get; private set; }
        public string Call { get; private set; }
        public string Reason { get; private set; }
        public int? Errno { get; private set; }
        public string ErrnoName { get; private set; }
        public string Hint { get; private set; }

        public PlcLinkException(int code, string call, string reason = null, int? errno = null,
                                string hint = null)
            : base(Describe(code, call, reason, errno, hint))
        {
            Code = code;
            Name = Results.Name(code);
            Text = Results.Text(code);
            Call = call;
            Reason = reason ?? Text;
            Errno = errno;
            ErrnoName = errno.HasValue ? TqPlcLink.Errno.Name(errno.Value) : null;
            Hint = hint;
        }

        /// <summary>A failure that no result code stands for (Code null).</summary>
        protected PlcLinkException(string message, string call, string reason, string hint)
            : base((call != null ? call + ": " : "") + message)
        {
            Call = call;
            Reason = reason;
            Text = reason;
            Hint = hint;
        }

        private static string Describe(int code, string call, string reason, int? errno, string hint)
        {
            string text = string.Format("{0} ({1}): {2}", Results.Name(code) ?? "result code", code,
                                        reason ?? Results.Text(code));
            if (errno.HasValue) {
                string name = TqPlcLink.Errno.Name(errno.Value);
                text += " [" + (name ?? "errno " + errno.Value) + "]";
            }
            if (hint != null)
                text += "; " + hint;
            return call != null ? call + ": " + text : text;
        }
    }

    /// <summary>A call that failed because no answer came in time
    /// (ETIMEDOUT), or a wait for an axis that did not end in time (then
    /// Code is null and the command goes on).</summary>
    public class PlcLinkTimeoutException : PlcLinkException
    {
        public PlcLinkTimeoutException(int code, string call, string reason, int errno, string hint)
            : base(code, call, reason, errno, hint) { }

        public PlcLinkTimeoutException(string call, string reason)
            : base(reason, call, reason, null) { }
    }

    /// <summary>A call that failed because the link was refused, reset or lost.</summary>
    public class PlcLinkConnectionException : PlcLinkException
    {
        public PlcLinkConnectionException(int code, string call, string reason, int errno, string hint)
            : base(code, call, reason, errno, hint) { }
    }

    /// <summary>
    /// An axis command that did not end done: refused by the controller
    /// (Outcome "refused by the controller"), not started within
    /// AxisWait.StartLimit ("not started"), or ended without its done flag
    /// ("not done"; Reason says why: "positive limit switch", "axis
    /// disabled", ...). Info is the last record read. Code is null: no
    /// library call failed.
    /// </summary>
    public class AxisCommandException : PlcLinkException
    {
        public int Axis { get; private set; }
        public string Outcome { get; private set; }
        public AxisInfo Info { get; private set; }

        public AxisCommandException(int axis, string outcome, string reason, AxisInfo info, string call)
            : base(outcome + " (" + reason + ")", call, reason, null)
        {
            Axis = axis;
            Outcome = outcome;
            Info = info;
        }
    }
}
