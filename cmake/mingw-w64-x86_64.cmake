# Cross-building for 64-bit Windows with Debian's mingw-w64 compilers (the
# posix-threads variants: std::mutex and std::thread, which GoogleTest needs).
# Programs built here run under wine, also from CTest.
#
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DTQ_WINDOWS_DEPS=<prefix holding the Windows libmodbus>
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TQ_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${TQ_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TQ_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER  ${TQ_MINGW_TRIPLET}-windres)
set(CMAKE_OBJDUMP      ${TQ_MINGW_TRIPLET}-objdump)

# CMake starts them through the launcher every wine start of the suite uses.
find_program(TQ_WINE wine)
if(TQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tests/windows/wine_start.sh)
endif()

# The Windows builds of the dependencies (libmodbus) live under one prefix;
# pkg-config looks there and nowhere else.
if(TQ_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${TQ_WINDOWS_DEPS}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  list(APPEND CMAKE_FIND_ROOT_PATH ${TQ_WINDOWS_DEPS})
endif()
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${TQ_MINGW_TRIPLET})
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TQ_WINDOWS_DEPS)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
