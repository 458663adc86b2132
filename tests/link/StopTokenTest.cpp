// The stop of a run: shared by the copies of its token, apart from every other run, and
// StopAll for every run that began before it.
#include "StopToken.h"

#include <gtest/gtest.h>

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
