// The raw layer names exactly the fifty functions of the module-definition
// file, and every one of them resolves in the library as built.
using System;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using NUnit.Framework;

namespace TqPlcLink.Tests
{
    [TestFixture]
    public class EntryPointTests
    {
        private static MethodInfo[] LibraryImports()
        {
            return typeof(Native).GetMethods(BindingFlags.Public | BindingFlags.Static)
                .Where(m => {
                    var import = m.GetCustomAttribute<DllImportAttribute>();
                    return import != null && import.Value == Native.Library;
                }).ToArray();
        }

        private static string EntryPoint(MethodInfo method)
        {
            return method.GetCustomAttribute<DllImportAttribute>().EntryPoint ?? method.Name;
        }

        [Test]
        public void TheRawLayerImportsExactlyTheExportsOfTheDefFile()
        {
            string[] exports = File.ReadAllLines(Given.Path("TQ_DEF_FILE"))
                .SkipWhile(l => l.Trim() != "EXPORTS").Skip(1)
                .Select(l => l.Trim()).Where(l => l.Length > 0 && !l.StartsWith(";")).ToArray();
            Assert.AreEqual(50, exports.Length, "the .def file's exports");
            CollectionAssert.AreEquivalent(exports, LibraryImports().Select(EntryPoint).Distinct().ToArray());
        }

        [Test]
        public void EveryImportResolvesInTheLibrary()
        {
            foreach (MethodInfo method in LibraryImports()) {
                try {
                    Marshal.Prelink(method);
                } catch (EntryPointNotFoundException) {
                    Assert.Fail("the library has no function " + EntryPoint(method));
                }
            }
            // The project version of the top CMakeLists.txt, as the test run gives it.
            Assert.AreEqual(new Version(Environment.GetEnvironmentVariable("TQ_PROJECT_VERSION")),
                            Connection.LibraryVersion());
        }
    }
}
