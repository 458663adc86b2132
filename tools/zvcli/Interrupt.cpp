#include "Interrupt.h"

#include "ZvControllerBootDeff.h"

#include <atomic>
#include <csignal>

namespace cli {

namespace {

std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onInterrupt(int)
{
    interrupted = true;
    StopAll = true;
}

}  // namespace

void InstallInterruptHandler()
{
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sa.sa_flags = SA_RESETHAND;  // the second signal takes its default course
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted()
{
    return interrupted.load();
}

}  // namespace cli
