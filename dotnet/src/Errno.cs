// The errno values the library leaves for a failed open or transaction, by
// name, and their texts: the system's values differ between Linux and the
// C run-time of the Windows DLL; libmodbus's own are the same everywhere.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace TqPlcLink
{
    /// <summary>errno names and texts of the failures the library reports.</summary>
    public static class Errno
    {
        /// <summary>libmodbus's errno base: an exception answer with code c
        /// leaves ModbusBase + c.</summary>
        public const int ModbusBase = 112345678;

        private static readonly string[] ModbusNames = {
            null, "EMBXILFUN", "EMBXILADD", "EMBXILVAL", "EMBXSFAIL", "EMBXACK", "EMBXSBUSY",
            "EMBXNACK", "EMBXMEMPAR", null, "EMBXGPATH", "EMBXGTAR", "EMBBADCRC", "EMBBADDATA",
            "EMBBADEXC", "EMBUNKEXC", "EMBMDATA", "EMBBADSLAVE",
        };

        // Linux's values, then those of msvcrt as mingw's <errno.h> gives them.
        private static readonly Dictionary<string, int> Posix = new Dictionary<string, int> {
            { "ENOENT", 2 }, { "EIO", 5 }, { "EACCES", 13 }, { "EINVAL", 22 }, { "EPIPE", 32 },
            { "ECONNABORTED", 103 }, { "ECONNRESET", 104 }, { "ENOTCONN", 107 },
            { "ETIMEDOUT", 110 }, { "ECONNREFUSED", 111 },
        };
        private static readonly Dictionary<string, int> Windows = new Dictionary<string, int> {
            { "ENOENT", 2 }, { "EIO", 5 }, { "EACCES", 13 }, { "EINVAL", 22 }, { "EPIPE", 32 },
            { "ECONNABORTED", 106 }, { "ECONNRESET", 108 }, { "ENOTCONN", 126 },
            { "ETIMEDOUT", 138 }, { "ECONNREFUSED", 107 },
        };

        private static Dictionary<string, int> System
        {
            get { return Native.IsWindows ? Windows : Posix; }
        }

        /// <summary>This system's value of a name in the table ("ETIMEDOUT").</summary>
        public static int Value(string name)
        {
            return System[name];
        }

        /// <summary>The name of an errno value ("ECONNREFUSED",
        /// "EMBXILADD"), or null for one outside the table.</summary>
        public static string Name(int errno)
        {
            int modbus = errno - ModbusBase;
            if (modbus > 0 && modbus < ModbusNames.Length)
                return ModbusNames[modbus];
            foreach (var entry in System)
                if (entry.Value == errno)
                    return entry.Key;
            return null;
        }

        /// <summary>The exception code of an exception answer (1..11), or 0.</summary>
        public static int ExceptionCode(int errno)
        {
            int code = errno - ModbusBase;
            return code >= 1 && code <= 11 ? code : 0;
        }

        /// <summary>Whether errno says the link was refused, reset or lost.</summary>
        public static bool IsConnectionLoss(int errno)
        {
            foreach (var name in new[] { "ECONNREFUSED", "ECONNRESET", "ECONNABORTED", "EPIPE", "ENOTCONN" })
                if (errno == System[name])
                    return true;
            return false;
        }

        [DllImport(Native.Library, EntryPoint = "modbus_strerror")]
        private static extern IntPtr ModbusStrerror(int errno);

        [DllImport("libc", EntryPoint = "strerror")]
        private static extern IntPtr PosixStrerror(int errno);

        /// <summary>The text of an errno: libmodbus's (its own codes included)
        /// where the library lets it be reached, else the system's.</summary>
        public static string Text(int errno)
        {
            try {
                return Marshal.PtrToStringAnsi(ModbusStrerror(errno));
            } catch (EntryPointNotFoundException) {
                // The Windows DLL keeps libmodbus inside.
            }
            string name = Name(errno);
            if (!Native.IsWindows) {
                try {
                    return Marshal.PtrToStringAnsi(PosixStrerror(errno));
                } catch (DllNotFoundException) {
                } catch (EntryPointNotFoundException) {
                }
            }
            return name != null ? name : "errno " + errno;
        }
    }
}
