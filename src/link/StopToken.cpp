#include "StopToken.h"

namespace {

// How many times StopAll was called: a run began before a call when its own count is lower.
std::atomic<uint64_t> stopAllCount{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "raised from a signal handler");

}  // namespace

TStopToken::TStopToken() : FState(std::make_shared<TState>())
{
    FState->Round = stopAllCount.load();
}

void TStopToken::Stop() const
{
    FState->Stopped = true;
}

bool TStopToken::Stopped() const
{
    return FState->Stopped.load() || stopAllCount.load() != FState->Round;
}

void StopAll()
{
    stopAllCount.fetch_add(1);
}
