#include "StopToken.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// How many times StopAll was called: a run began before a call when its own count is lower.
std::atomic<uint64_t> stopAllCount{0};
static_assert(std::atomic<uint64_t>::is_always_lock_free, "raised from a signal handler");

}  // namespace

struct TStopState {
    std::atomic<bool> Stopped{false};
    uint64_t Round = 0;  // the StopAll count when the run began

    // Guards the wakes and the sleepers' condition; a wake runs under it.
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::pair<uint64_t, std::function<void()>>> Wakes;
    uint64_t NextId = 1;

    // Links in the list of runs alive (guarded by the list's lock).
    TStopState *Prev = nullptr;
    TStopState *Next = nullptr;

    TStopState();
    ~TStopState();
    bool IsStopped() const { return Stopped.load() || stopAllCount.load() != Round; }
    void Wake()
    {
        {
            const std::lock_guard<std::mutex> l(Lock);
            for (const auto &w : Wakes)
                w.second();
        }
        Changed.notify_all();
    }
};

namespace {

// Every run alive, so that StopAll reaches their wakes: a list through the runs
// themselves, so that joining and leaving it allocates nothing. The lock lives until the
// process ends: a run may still end (and leave the list) on a thread after main returned.
std::mutex &runsLock()
{
    static auto *lock = new std::mutex;
    return *lock;
}
TStopState *firstRun = nullptr;

void wakeStoppedRuns()
{
    const std::lock_guard<std::mutex> l(runsLock());
    for (TStopState *s = firstRun; s != nullptr; s = s->Next)
        if (s->IsStopped())
            s->Wake();
}

// The signal handler's way to the waking thread.
int signalPipe[2] = {-1, -1};

}  // namespace

TStopState::TStopState()
{
    const std::lock_guard<std::mutex> l(runsLock());
    Round = stopAllCount.load();
    Next = firstRun;
    if (firstRun != nullptr)
        firstRun->Prev = this;
    firstRun = this;
}

TStopState::~TStopState()
{
    const std::lock_guard<std::mutex> l(runsLock());
    if (Prev != nullptr)
        Prev->Next = Next;
    else
        firstRun = Next;
    if (Next != nullptr)
        Next->Prev = Prev;
}

TStopWake::~TStopWake()
{
    release();
}

TStopWake::TStopWake(TStopWake &&other) noexcept
    : FState(std::move(other.FState)), FId(std::exchange(other.FId, 0))
{
}

TStopWake &TStopWake::operator=(TStopWake &&other) noexcept
{
    if (this != &other) {
        release();
        FState = std::move(other.FState);
        FId = std::exchange(other.FId, 0);
    }
    return *this;
}

bool TStopWake::On(const TStopToken &run) const
{
    return FState != nullptr && FState == run.FState;
}

void TStopWake::release()
{
    if (!FState)
        return;
    {
        const std::lock_guard<std::mutex> l(FState->Lock);
        auto &w = FState->Wakes;
        w.erase(std::remove_if(w.begin(), w.end(), [&](const auto &e) { return e.first == FId; }), w.end());
    }
    FState.reset();
    FId = 0;
}

TStopToken::TStopToken() : FState(std::make_shared<TStopState>())
{
}

void TStopToken::Stop() const
{
    FState->Stopped = true;
    FState->Wake();
}

bool TStopToken::Stopped() const
{
    return FState->IsStopped();
}

bool TStopToken::Wait(int ms) const
{
    std::unique_lock<std::mutex> l(FState->Lock);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    return !FState->Changed.wait_until(l, until, [&] { return FState->IsStopped(); });
}

TStopWake TStopToken::OnStop(std::function<void()> wake) const
{
    TStopWake w;
    const std::lock_guard<std::mutex> l(FState->Lock);
    w.FState = FState;
    w.FId = FState->NextId++;
    FState->Wakes.emplace_back(w.FId, wake);
    // A stop that came first has called the wakes it found: this one is called here.
    if (FState->IsStopped())
        wake();
    return w;
}

void StopAll()
{
    stopAllCount.fetch_add(1);
    wakeStoppedRuns();
}

void PrepareStopAllFromSignal()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(signalPipe, O_CLOEXEC) != 0)
            return;
        std::thread([] {
            for (;;) {
                char byte = 0;
                const ssize_t n = ::read(signalPipe[0], &byte, 1);
                if (n == 1)
                    wakeStoppedRuns();
                else if (n < 0 && errno != EINTR)
                    return;
            }
        }).detach();
    });
}

void StopAllFromSignal() noexcept
{
    const int saved = errno;
    stopAllCount.fetch_add(1);
    if (signalPipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    }
    errno = saved;
}
