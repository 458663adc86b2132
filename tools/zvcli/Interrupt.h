// Ctrl-C (or SIGTERM) stops the running operation the way the window's stop does:
// through StopAll, which stops every run in progress and wakes its waits (from a thread the
// handler wakes, as a signal handler may not). A second one ends the program at once.
#pragma once

namespace cli {
void InstallInterruptHandler();
}  // namespace cli
