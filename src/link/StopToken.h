// The stop of a run (a search, a flashing run, an import, a settings change): every
// worker and engine of the run holds a copy of the run's token. A stop wakes what waits:
// sleeps on the token end at once, and every wake registered with OnStop (a socket's
// interrupt) is called. StopAll is the operator's "stop everything": it stops every run
// in progress and none that starts afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class TStopToken;

// A wake registered on a run: while it lives, a stop of the run calls it (once per stop,
// from the stopping thread). Its end waits for a call in progress, so what the wake
// touches may be destroyed right after it.
class TStopWake {
public:
    TStopWake() = default;
    ~TStopWake();
    TStopWake(TStopWake &&other) noexcept;
    TStopWake &operator=(TStopWake &&other) noexcept;
    TStopWake(const TStopWake &) = delete;
    TStopWake &operator=(const TStopWake &) = delete;

    // True when this wake is registered on run's token (a copy of it).
    bool On(const TStopToken &run) const;
    bool Armed() const { return FState != nullptr; }

private:
    friend class TStopToken;
    std::shared_ptr<struct TStopState> FState;
    uint64_t FId = 0;
    void release();
};

class TStopToken {
public:
    // A new run: not stopped, whatever was stopped before it began.
    TStopToken();

    // Stops this run: every copy of the token sees it, and its wakes are called.
    void Stop() const;
    // True once this run was stopped, or StopAll was called after it began.
    bool Stopped() const;

    // Waits ms milliseconds unless the run is stopped first. False when stopped.
    bool Wait(int ms) const;

    // Registers a wake for a stop of this run; called at once when already stopped. The
    // wake must be quick and must not register or release wakes itself.
    [[nodiscard]] TStopWake OnStop(std::function<void()> wake) const;

private:
    friend class TStopWake;
    std::shared_ptr<struct TStopState> FState;
};

// Stops every run in progress and wakes their waits. Not for a signal handler.
void StopAll();

// The signal handler's StopAll: marks every run in progress stopped at once (lock-free)
// and hands the wakes to a thread of their own, which PrepareStopAllFromSignal starts
// (call it once, before the handler is installed).
void PrepareStopAllFromSignal();
void StopAllFromSignal() noexcept;
