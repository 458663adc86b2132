// The stop of a run: shared by the copies of its token, apart from every other run, and
// StopAll for every run that began before it; a stop wakes the run's waits and wakes.
#include "StopToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

TEST(StopToken, StopReachesEveryCopyOfItsRunAndNoOtherRun)
{
    const TStopToken run;
    const TStopToken copy = run;
    const TStopToken other;
    EXPECT_FALSE(run.Stopped());
    copy.Stop();
    EXPECT_TRUE(run.Stopped());
    EXPECT_TRUE(copy.Stopped());
    EXPECT_FALSE(other.Stopped());
}

TEST(StopToken, StopAllStopsTheRunsInProgressButNoneBegunAfterIt)
{
    const TStopToken first, second;
    const TStopToken copyOfFirst = first;
    StopAll();
    EXPECT_TRUE(first.Stopped());
    EXPECT_TRUE(second.Stopped());
    EXPECT_TRUE(copyOfFirst.Stopped());
    const TStopToken later;
    EXPECT_FALSE(later.Stopped());
    // A copy of a run that began before the stop is that run, not a new one.
    const TStopToken copiedLater = first;
    EXPECT_TRUE(copiedLater.Stopped());
}

TEST(StopToken, EveryKindOfStopEndsAWaitOnTheTokenAndCallsItsWakesButNoOtherRuns)
{
    struct Case {
        const char *what;
        void (*stop)(const TStopToken &run);
    };
    const Case cases[] = {
        {"the run's own stop", [](const TStopToken &run) { run.Stop(); }},
        {"StopAll", [](const TStopToken &) { StopAll(); }},
        {"the signal handler's StopAll", [](const TStopToken &) {
             PrepareStopAllFromSignal();
             StopAllFromSignal();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const TStopToken run;
        std::mutex lock;
        std::condition_variable changed;
        int wakes = 0;
        const auto wake = [&] {
            const std::lock_guard<std::mutex> l(lock);
            ++wakes;
            changed.notify_all();
        };
        const TStopWake registered = run.OnStop(wake);
        std::atomic<bool> waited{false};
        std::thread sleeper([&] {
            EXPECT_FALSE(run.Wait(600000));  // only the stop can end it in time
            waited = true;
        });
        c.stop(run);
        sleeper.join();
        EXPECT_TRUE(waited.load());
        {
            // The signal's wakes run on a thread of their own: awaited.
            std::unique_lock<std::mutex> l(lock);
            changed.wait(l, [&] { return wakes > 0; });
            EXPECT_EQ(wakes, 1);
        }
        // A wake registered after the stop is called at once; a later run waits its time.
        int late = 0;
        const TStopWake after = run.OnStop([&] { ++late; });
        EXPECT_EQ(late, 1);
        const TStopToken next;
        EXPECT_TRUE(next.Wait(1));
    }
}

TEST(StopToken, AReleasedWakeIsNotCalled)
{
    const TStopToken run;
    int calls = 0;
    {
        const TStopWake gone = run.OnStop([&] { ++calls; });
    }
    TStopWake moved;
    {
        TStopWake kept = run.OnStop([&] { ++calls; });
        moved = std::move(kept);
    }
    EXPECT_TRUE(moved.On(run));
    run.Stop();
    EXPECT_EQ(calls, 1);  // the moved one only
}
