// The stop of a run (a search, a flashing run, an import, a settings change): every
// worker and engine of the run holds a copy of the run's token and its waits look at it.
// StopAll is the operator's "stop everything": it stops every run in progress and none
// that starts afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

class TStopToken {
public:
    // A new run: not stopped, whatever was stopped before it began.
    TStopToken();

    // Stops this run: every copy of the token sees it.
    void Stop() const;
    // True once this run was stopped, or StopAll was called after it began.
    bool Stopped() const;

private:
    struct TState {
        std::atomic<bool> Stopped{false};
        uint64_t Round = 0;  // the StopAll count when the run began
    };
    std::shared_ptr<TState> FState;
};

// Stops every run in progress. Safe to call from a signal handler.
void StopAll();
