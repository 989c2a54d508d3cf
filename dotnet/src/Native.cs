// The raw layer: the library's fifty functions and its two records as the C
// header declares them, for callers who want the C interface itself. Every
// function returns the header's result code (RC_OK is 0); nothing throws.
using System;
using System.Runtime.InteropServices;

namespace TqPlcLink
{
    /// <summary>
    /// The fifty functions of TQ_PlcLink.h, one to one. The library is
    /// loaded by the name "TQ_PlcLink": TQ_PlcLink.dll on Windows,
    /// libTQ_PlcLink.so elsewhere (on the library search path or beside the
    /// program). Each call keeps the errno the library leaves; read it with
    /// <see cref="LastErrno"/> right after the call.
    /// </summary>
    public static class Native
    {
        public const string Library = "TQ_PlcLink";

        /// <summary>Whether the process runs on Windows, where the
        /// configuration record is <see cref="CommConfigWindows"/>.</summary>
        public static bool IsWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // ---- records ---------------------------------------------------

        /// <summary>_comm_config on Linux and other POSIX systems: 72 bytes,
        /// a 32-byte device name.</summary>
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
        public struct CommConfigPosix
        {
            public ushort type;
            public ushort reserved;
            public int id;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 32)] public string device;
            public int baud;
            public ushort data_bits;
            public ushort stop_bits;
            public ushort parity;
            public ushort padding1;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)] public string ip;
            public ushort port;
            public ushort padding2;
        }

        /// <summary>_comm_config on Windows: 56 bytes, a 16-byte device
        /// name ("COM3", "\\.\COM12").</summary>
        [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
        public struct CommConfigWindows
        {
            public ushort type;
            public ushort reserved;
            public int id;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)] public string device;
            public int baud;
            public ushort data_bits;
            public ushort stop_bits;
            public ushort parity;
            public ushort padding1;
            [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 16)] public string ip;
            public ushort port;
            public ushort padding2;
        }

        /// <summary>_axis_info, the same on every system: 24 bytes.</summary>
        [StructLayout(LayoutKind.Sequential)]
        public struct AxisInfoRecord
        {
            public byte state;
            public byte enable;
            public byte busy;
            public byte limit_pos;
            public byte limit_neg;
            public byte home_switch;
            public byte cmd_done;
            [MarshalAs(UnmanagedType.ByValArray, SizeConst = 9)] public byte[] reserved;
            public int position;
            public int velocity;
        }

        public const int COMM_TYPE_RTU = 1;
        public const int COMM_TYPE_TCP = 2;
        public const int PARITY_NONE = 0;
        public const int PARITY_ODD = 1;
        public const int PARITY_EVEN = 2;

        /// <summary>COMM_DEVICE_SIZE of this system.</summary>
        public static int CommDeviceSize { get { return IsWindows ? 16 : 32; } }
        public const int COMM_IP_SIZE = 16;

        // ---- errno -----------------------------------------------------

        [DllImport("msvcrt.dll", EntryPoint = "_errno", CallingConvention = CallingConvention.Cdecl)]
        private static extern IntPtr MsvcrtErrnoLocation();

        /// <summary>The errno the last call of this thread left: the
        /// marshaller's copy taken right after the call, on Windows that of
        /// msvcrt.dll, the C run-time the DLL uses.</summary>
        public static int LastErrno()
        {
            if (IsWindows)
                return Marshal.ReadInt32(MsvcrtErrnoLocation());
            return Marshal.GetLastWin32Error();
        }

        // ---- connections -----------------------------------------------

        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_OpenComm(CommConfigPosix config, out int cid);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_OpenComm(CommConfigWindows config, out int cid);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_CloseComm(int cid);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_CommSetSlave(int cid, int slave);

        // ---- bit elements: one byte per element ---------------------------

        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_X(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_Y(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_M(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_S(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_T(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_C(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_F(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_B(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadBits_L(int cid, ushort start, ushort count, [Out] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_Y(int cid, ushort start, ushort count, [In] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_M(int cid, ushort start, ushort count, [In] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_S(int cid, ushort start, ushort count, [In] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_F(int cid, ushort start, ushort count, [In] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_B(int cid, ushort start, ushort count, [In] byte[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteBits_L(int cid, ushort start, ushort count, [In] byte[] buffer);

        // ---- word elements: one 16-bit word per register ------------------

        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_D(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_R(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_VD(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_RD(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_T(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_C16(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        /// <summary>buffer receives 2 * count words, low half first.</summary>
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_ReadWord_C32(int cid, ushort start, ushort count, [Out] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteWord_D(int cid, ushort start, ushort count, [In] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteWord_R(int cid, ushort start, ushort count, [In] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteWord_VD(int cid, ushort start, ushort count, [In] ushort[] buffer);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_WriteWord_RD(int cid, ushort start, ushort count, [In] ushort[] buffer);

        // ---- axis queries ------------------------------------------------

        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisCount(int cid, out ushort count);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisState(int cid, int axis, out byte state);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisEnable(int cid, int axis, out byte enable);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisBusy(int cid, int axis, out byte busy);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisLimitPos(int cid, int axis, out byte limit);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisLimitNeg(int cid, int axis, out byte limit);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisHomeSwitch(int cid, int axis, out byte home);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisCmdDone(int cid, int axis, out byte done);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisPosition(int cid, int axis, out int position);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisVelocity(int cid, int axis, out int velocity);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionGetAxisInfo(int cid, int axis, out AxisInfoRecord info);

        // ---- axis commands -----------------------------------------------

        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisEnable(int cid, int axis, byte enable);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisPosition(int cid, int axis, int position);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisMoveAbs(int cid, int axis, int position, int speed,
                                                         int acc_time, int dec_time);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisMoveInc(int cid, int axis, int distance, int speed,
                                                         int acc_time, int dec_time);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisMoveVel(int cid, int axis, int speed, int acc_time,
                                                         int dec_time);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisHome(int cid, int axis, int mode, int home_speed,
                                                      int creep_speed, int acc_time, int dec_time,
                                                      int offset);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisJogging(int cid, int axis, int speed, int acc_time,
                                                         int dec_time);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisStop(int cid, int axis);
        [DllImport(Library, SetLastError = true)]
        public static extern int TQ_MotionSetAxisDirReverse(int cid, int axis, byte reverse);

        // ---- version -----------------------------------------------------

        /// <summary>The major version in the high half, the minor in the low half. Never fails.</summary>
        [DllImport(Library)]
        public static extern uint VER_GetVersion();
    }
}
