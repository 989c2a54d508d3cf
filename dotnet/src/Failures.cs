// The exception for a failed library call: its reason from the errno the
// library left, what kind of failure that makes it, and a hint of what to
// check.
namespace TqPlcLink
{
    internal static class Failures
    {
        /// <summary>errno is read right after the call; it counts only for
        /// the failures whose reason the library leaves in it.</summary>
        public static PlcLinkException Of(int code, string call, int errno, int timeoutMs)
        {
            bool leavesErrno = code == Header.RC_ERR_COMM_IO || code == Header.RC_ERR_COMM_OPEN;
            if (!leavesErrno || errno == 0)
                return new PlcLinkException(code, call, null, null, Hint(code, 0));
            string reason = Errno.Text(errno);
            int exception = Errno.ExceptionCode(errno);
            bool timedOut = errno == Errno.Value("ETIMEDOUT");
            if (exception != 0)
                reason += " (exception " + exception + ")";
            else if (timedOut && code == Header.RC_ERR_COMM_IO)
                reason += " (no answer in " + timeoutMs + " ms)";
            string hint = Hint(code, errno);
            if (timedOut)
                return new PlcLinkTimeoutException(code, call, reason, errno, hint);
            if (Errno.IsConnectionLoss(errno))
                return new PlcLinkConnectionException(code, call, reason, errno, hint);
            return new PlcLinkException(code, call, reason, errno, hint);
        }

        private static string Hint(int code, int errno)
        {
            string name = errno != 0 ? Errno.Name(errno) : null;
            switch (name) {
            case "ECONNREFUSED":
                return "nothing listens at that address and port: is the controller on and its Modbus TCP server enabled?";
            case "ETIMEDOUT":
                return code == Header.RC_ERR_COMM_OPEN
                    ? "the connect was not answered: check the address and the network"
                    : "check the unit id, the cable and the line settings, or give a longer time-out";
            case "ECONNRESET": case "EPIPE": case "ECONNABORTED": case "ENOTCONN": case "EIO":
                return "the link was lost; the next call connects again";
            case "ENOENT":
                return "no such serial device: check its name and that the adapter is plugged in";
            case "EACCES":
                return "no permission for the serial device (on Linux: the dialout group)";
            case "EMBXILADD":
                return "the controller has no such element";
            case "EMBXILFUN":
                return "the controller does not serve this function";
            case "EMBBADSLAVE": case "EMBBADDATA": case "EMBBADCRC":
                return "another device answered, or the line is noisy: check the unit id and the wiring";
            }
            switch (code) {
            case Header.RC_ERR_COMM_CONFIG:
                return "check the link type, the address and port or the serial line settings";
            case Header.RC_ERR_NO_COMM: case Header.RC_ERR_CID:
                return "the connection is closed";
            case Header.RC_ERR_PARAM:
                return "check the element range and count; a serial link needs a unit id";
            case Header.RC_ERR_AXIS_DISABLED:
                return "enable the axis first";
            case Header.RC_ERR_AXIS_NO:
                return "the controller's axis count (D8507) bounds the axis numbers";
            case Header.RC_ERR_AXIS_SPEED:
                return "a speed must be > 0 (or nonzero where its sign gives the direction)";
            case Header.RC_ERR_AXIS_ACCDEC:
                return "acceleration and deceleration times must be > 0 ms";
            }
            return null;
        }
    }
}
