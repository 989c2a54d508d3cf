// Element names and the library calls behind them. A name is an area prefix
// and a decimal element number (case-insensitive): "D100", "vd5", "TS3". A
// run of elements stays inside one range of its area; a run longer than one
// request carries is split into several calls.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Text.RegularExpressions;

namespace TqPlcLink
{
    internal enum ElementKind { Bit, Word, Word32 }

    internal delegate int BitCall(int cid, ushort start, ushort count, byte[] buffer);
    internal delegate int WordCall(int cid, ushort start, ushort count, ushort[] buffer);

    /// <summary>Elements First..Last of an area, served by one pair of calls.</summary>
    internal sealed class ElementRange
    {
        public int First, Last;
        public ElementKind Kind;
        public Delegate Read;
        public Delegate Write; // null: read only

        public ElementRange(int first, int last, ElementKind kind, Delegate read, Delegate write)
        {
            First = first; Last = last; Kind = kind; Read = read; Write = write;
        }

        /// <summary>Elements one call moves at most.</summary>
        public int PerCall(bool write)
        {
            switch (Kind) {
            case ElementKind.Bit: return write ? Header.TQ_MAX_WRITE_BITS : Header.TQ_MAX_READ_BITS;
            case ElementKind.Word: return write ? Header.TQ_MAX_WRITE_WORDS : Header.TQ_MAX_READ_WORDS;
            default: return Header.TQ_MAX_READ_WORDS / 2; // two registers each
            }
        }
    }

    /// <summary>Count elements of an area from Start on, inside one range.</summary>
    internal sealed class ElementRun
    {
        public string Area;
        public int Start, Count;
        public ElementRange Range;

        public string Describe(int start, int count)
        {
            return count == 1 ? Area + start : Area + start + ".." + Area + (start + count - 1);
        }

        public string Describe() { return Describe(Start, Count); }
    }

    internal static class Elements
    {
        private static ElementRange Bits(int first, int last, BitCall read, BitCall write = null)
        {
            return new ElementRange(first, last, ElementKind.Bit, read, write);
        }

        private static ElementRange Words(int first, int last, WordCall read, WordCall write = null)
        {
            return new ElementRange(first, last, ElementKind.Word, read, write);
        }

        public static readonly Dictionary<string, ElementRange[]> Areas = new Dictionary<string, ElementRange[]> {
            { "X", new[] { Bits(0, 1023, Native.TQ_ReadBits_X) } },
            { "Y", new[] { Bits(0, 1023, Native.TQ_ReadBits_Y, Native.TQ_WriteBits_Y) } },
            { "M", new[] { Bits(0, 7679, Native.TQ_ReadBits_M, Native.TQ_WriteBits_M),
                           Bits(8000, 8511, Native.TQ_ReadBits_M, Native.TQ_WriteBits_M) } },
            { "S", new[] { Bits(0, 4095, Native.TQ_ReadBits_S, Native.TQ_WriteBits_S) } },
            { "TS", new[] { Bits(0, 511, Native.TQ_ReadBits_T) } },
            { "CS", new[] { Bits(0, 255, Native.TQ_ReadBits_C) } },
            { "F", new[] { Bits(0, 7999, Native.TQ_ReadBits_F, Native.TQ_WriteBits_F) } },
            { "B", new[] { Bits(0, 16383, Native.TQ_ReadBits_B, Native.TQ_WriteBits_B) } },
            { "L", new[] { Bits(0, 16383, Native.TQ_ReadBits_L, Native.TQ_WriteBits_L) } },
            { "D", new[] { Words(0, 7999, Native.TQ_ReadWord_D, Native.TQ_WriteWord_D),
                           Words(8000, 8511, Native.TQ_ReadWord_D, Native.TQ_WriteWord_D) } },
            { "R", new[] { Words(0, 16383, Native.TQ_ReadWord_R, Native.TQ_WriteWord_R) } },
            { "VD", new[] { Words(0, 16383, Native.TQ_ReadWord_VD, Native.TQ_WriteWord_VD) } },
            { "RD", new[] { Words(0, 16383, Native.TQ_ReadWord_RD, Native.TQ_WriteWord_RD) } },
            { "T", new[] { Words(0, 511, Native.TQ_ReadWord_T) } },
            { "C", new[] { Words(0, 199, Native.TQ_ReadWord_C16),
                           new ElementRange(200, 255, ElementKind.Word32,
                                            (WordCall)Native.TQ_ReadWord_C32, null) } },
        };

        // Longest prefix first: VD before D, RD before R, TS before T, CS before C.
        private static readonly Regex NamePattern = new Regex(
            "^(" + string.Join("|", Areas.Keys.OrderByDescending(k => k.Length)) + ")(0|[1-9][0-9]{0,5})$",
            RegexOptions.IgnoreCase | RegexOptions.CultureInvariant);

        /// <summary>(area, number) of an element name; ArgumentException when it is none.</summary>
        public static void ParseName(string name, out string area, out int number)
        {
            if (name == null)
                throw new ArgumentNullException("name");
            Match match = NamePattern.Match(name);
            if (!match.Success)
                throw new ArgumentException(string.Format(
                    "\"{0}\" is not an element name (an area such as D, M, X or VD and a decimal " +
                    "element number, e.g. D100)", name), "name");
            area = match.Groups[1].Value.ToUpperInvariant();
            number = int.Parse(match.Groups[2].Value);
        }

        /// <summary>The run of count elements from name; ArgumentException
        /// when it leaves the range its first element lies in.</summary>
        public static ElementRun Resolve(string name, int count)
        {
            string area;
            int start;
            ParseName(name, out area, out start);
            if (count < 1)
                throw new ArgumentOutOfRangeException("count", count, "count must be at least 1");
            ElementRange range = Areas[area].FirstOrDefault(r => r.First <= start && start <= r.Last);
            if (range == null)
                throw new ArgumentException(string.Format("{0}{1} is outside the area {0} ({2})", area, start,
                    string.Join(" and ", Areas[area].Select(r => area + r.First + ".." + area + r.Last))), "name");
            var run = new ElementRun { Area = area, Start = start, Count = count, Range = range };
            if ((long)start + count - 1 > range.Last)
                throw new ArgumentException(string.Format("{0} runs past {1}{2}, the last element of its range",
                                                          run.Describe(), area, range.Last), "count");
            return run;
        }
    }
}
