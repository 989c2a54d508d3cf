// Element names and the library calls behind them. A name is an area prefix
// and a decimal element number (case-insensitive): "D100", "vd5", "TS3". A
// run of elements stays inside one range of its area; a run longer than one
// request carries is split into several calls.
using System;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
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
        // The binding's own names for the header's areas, where they differ:
        // the timer and counter contacts (bits) are TS and CS, since T and C
        // name their values (words); the 16-bit and the 32-bit counters are
        // one area C, counted on from C0 to C255.
        private static readonly Dictionary<string, string> BitNames =
            new Dictionary<string, string> { { "T", "TS" }, { "C", "CS" } };
        private static readonly Dictionary<string, string> WordNames =
            new Dictionary<string, string> { { "C16", "C" }, { "C32", "C" } };

        /// <summary>The imported call named name as a delegate of type.</summary>
        private static Delegate Call(Type type, string name)
        {
            MethodInfo method = typeof(Native).GetMethod(name, BindingFlags.Public | BindingFlags.Static);
            if (method == null)
                throw new MissingMethodException("Native", name);
            return Delegate.CreateDelegate(type, method);
        }

        /// <summary>Every area under the binding's names, made from the header's area tables.</summary>
        private static Dictionary<string, ElementRange[]> MakeAreas()
        {
            var areas = new Dictionary<string, List<ElementRange>>();
            foreach (bool bits in new[] { true, false }) {
                foreach (Header.AreaRow row in bits ? Header.BitAreas : Header.WordAreas) {
                    string name;
                    if (!(bits ? BitNames : WordNames).TryGetValue(row.Area, out name))
                        name = row.Area;
                    Type call = bits ? typeof(BitCall) : typeof(WordCall);
                    string suffix = (bits ? "Bits_" : "Word_") + row.Area;
                    var range = new ElementRange(row.First, row.Last,
                        bits ? ElementKind.Bit : row.Width == 2 ? ElementKind.Word32 : ElementKind.Word,
                        Call(call, "TQ_Read" + suffix), row.Writable ? Call(call, "TQ_Write" + suffix) : null);
                    if (!areas.ContainsKey(name))
                        areas[name] = new List<ElementRange>();
                    areas[name].Add(range);
                }
            }
            return areas.ToDictionary(entry => entry.Key, entry => entry.Value.ToArray());
        }

        public static readonly Dictionary<string, ElementRange[]> Areas = MakeAreas();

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
