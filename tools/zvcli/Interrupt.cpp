#include "Interrupt.h"

#include "StopToken.h"

#include <csignal>

namespace cli {

namespace {

// Only what a signal handler may do: the wakes run on a thread of their own.
void onInterrupt(int)
{
    StopAllFromSignal();
}

}  // namespace

void InstallInterruptHandler()
{
    PrepareStopAllFromSignal();
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

}  // namespace cli
