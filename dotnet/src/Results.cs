// The names and texts of the result codes, from the header's table.
namespace TqPlcLink
{
    /// <summary>The header's name and text of a result code.</summary>
    public static class Results
    {
        /// <summary>"RC_ERR_COMM_IO" for 1006; null for a code the header does not list.</summary>
        public static string Name(int code)
        {
            string[] entry;
            return Header.Results.TryGetValue(code, out entry) ? entry[0] : null;
        }

        /// <summary>The text TQ_ResultText gives.</summary>
        public static string Text(int code)
        {
            string[] entry;
            return Header.Results.TryGetValue(code, out entry) ? entry[1] : Header.UnknownResultText;
        }
    }
}
