// Ctrl-C (SIGINT) and SIGTERM for the commands that repeat or wait: the
// signal only sets a flag, which they look at between their library calls.
#pragma once

namespace tqctl
{

// From here on SIGINT and SIGTERM set the flag instead of ending the process.
// Library calls in progress go on (their waits restart).
void CatchStopSignals();
bool StopRequested();
// Sleeps ms milliseconds, or less when a stop is requested meanwhile.
void SleepMs(int ms);

} // namespace tqctl
