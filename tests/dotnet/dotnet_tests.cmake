# The test assembly TqPlcLink.Tests.dll (NUnit 2.6, Debian's
# libnunit-cil-dev) against the binding's assembly, with the framework beside
# it; included by the Linux tests and the Windows ones.
find_program(TQ_MCS mcs REQUIRED)
find_file(TQ_NUNIT_FRAMEWORK nunit.framework.dll
  PATHS /usr/lib/cli PATH_SUFFIXES nunit.framework-2.6.3 nunit.framework-2.6 NO_CMAKE_FIND_ROOT_PATH
  REQUIRED)
set(TQ_DOTNET_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/dotnet-tests)
set(TQ_DOTNET_TEST_ASSEMBLY ${TQ_DOTNET_TEST_DIR}/TqPlcLink.Tests.dll)
set(TQ_DOTNET_TEST_SOURCES AxisTests.cs ElementTests.cs EntryPointTests.cs FailureTests.cs Harness.cs
                           RecordLayoutTests.cs TimeoutTests.cs WaitRuleTests.cs)
list(TRANSFORM TQ_DOTNET_TEST_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/tests/dotnet/)
add_custom_command(OUTPUT ${TQ_DOTNET_TEST_ASSEMBLY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${TQ_DOTNET_TEST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${TQ_DOTNET_ASSEMBLY} ${TQ_NUNIT_FRAMEWORK} ${TQ_DOTNET_TEST_DIR}
  COMMAND ${TQ_MCS} -langversion:7 -target:library -warnaserror -out:${TQ_DOTNET_TEST_ASSEMBLY}
          -r:${TQ_DOTNET_ASSEMBLY} -r:${TQ_NUNIT_FRAMEWORK} -r:System.Web.Extensions ${TQ_DOTNET_TEST_SOURCES}
  DEPENDS ${TQ_DOTNET_TEST_SOURCES} ${TQ_DOTNET_ASSEMBLY} tq_dotnet
  VERBATIM)
add_custom_target(tq_dotnet_tests ALL DEPENDS ${TQ_DOTNET_TEST_ASSEMBLY})
