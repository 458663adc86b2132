/*
 * Keeps a TCP-style smoothed round trip and its variation, and turns them into a resend time.
 * TRttTable gives each device address and port one shared entry. The entry's mutex guards its two
 * estimators: one for the exchange round trip, and one for the controller's answer wait.
 */
#include "RttEstimator.h"

#include <algorithm>
#include <cmath>

void TRttEstimator::Sample(double ms)
{
    // A negative sample counts as 0, so neither the mean nor the variation can drop below zero.
    ms = std::max(ms, 0.0);
    if (!FHasSample) {
        FSrtt = ms;
        // The first sample sets the mean, and half of it becomes the variation. A first 20 ms
        // sample gives an RTO of 20 + 4 * 10 = 60 ms.
        FRttVar = ms / 2;
        FHasSample = true;
        return;
    }
    // The variation first, from the mean before this sample.
    FRttVar = 0.75 * FRttVar + 0.25 * std::fabs(FSrtt - ms);
    // Continuing from mean 20 and variation 10, a 36 ms sample gives variation 7.5 + 4 = 11.5,
    // then mean 17.5 + 4.5 = 22.
    FSrtt = 0.875 * FSrtt + 0.125 * ms;
}

int TRttEstimator::RtoMs(int ceilingMs) const
{
    const double rto = FHasSample ? FSrtt + 4 * FRttVar : InitialRtoMs;
    const double bounded = std::max(rto, FFloorMs);
    // The floor is applied before the ceiling, so a ceiling below the floor wins. With floor 10
    // and ceiling 5 the result is 5, and a negative ceiling gives 0.
    return std::max(0, std::min(ceilingMs, static_cast<int>(std::ceil(bounded))));
}

void TRttTable::TEntry::Sample(double ms)
{
    const std::lock_guard<std::mutex> lock(FLock);
    FEstimator.Sample(ms);
}

int TRttTable::TEntry::RtoMs(int ceilingMs) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FEstimator.RtoMs(ceilingMs);
}

void TRttTable::TEntry::SampleAnswer(double ms)
{
    const std::lock_guard<std::mutex> lock(FLock);
    FAnswer.Sample(ms);
}

int TRttTable::TEntry::AnswerWaitMs(int ceilingMs) const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FAnswer.RtoMs(ceilingMs);
}

std::shared_ptr<TRttTable::TEntry> TRttTable::Of(const TNetPeer &device)
{
    const std::lock_guard<std::mutex> lock(FLock);
    // operator[] inserts an empty pointer for a new key, and it is filled below under the same
    // lock. So two threads asking for one device get the same entry.
    std::shared_ptr<TEntry> &entry = FEntries[{device.Addr, device.Port}];
    if (!entry)
        entry = std::make_shared<TEntry>();
    return entry;
}

const std::shared_ptr<TRttTable> &TRttTable::Shared()
{
    // A function-local static, built once on first call, with thread-safe initialisation, and
    // never replaced.
    static const std::shared_ptr<TRttTable> table = std::make_shared<TRttTable>();
    return table;
}
