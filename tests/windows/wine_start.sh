#!/bin/sh
# Starts wine with its address space laid out without randomisation (the
# personality ADDR_NO_RANDOMIZE, which the processes it starts inherit).
#   wine_start.sh PROGRAM.exe [ARGUMENTS...]    (as `wine`)
#
# Debian's wine runs without a preloader, and its loader wine64 is a program
# linked at the fixed address 0x7d000000. The kernel puts such a program's
# brk heap at a random offset after its end (up to 1 GiB on x86-64), and a
# heap that comes to lie over 0x7ffe0000 takes the page where wine maps the
# shared user data of every Windows process: wine then stops before the
# program runs, with "failed to map the shared user data: c0000018". Without
# randomisation the heap starts right after the loader, 48 MiB below that
# page.
#
# Where the system refuses that personality (a seccomp filter that allows
# only the usual ones), wine is started as it is, and this says so.
if setarch -R true 2>/dev/null; then
  exec setarch -R wine "$@"
fi
echo "wine_start: address-space randomisation cannot be switched off here;" \
  "wine may now and then fail to start (c0000018)" >&2
exec wine "$@"
