// Work spread over engines of their own: the grouping by LAN device, every index done once
// with progress told on the calling thread, and one worker's failure ending the others.
#include "EngineWorkers.h"
#include "StopToken.h"
#include "ZvEngineCore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Returns the owners and appends to cores a raw pointer to each engine, in the same order. The
// returned vector must outlive every use of cores.
std::vector<std::unique_ptr<TZvEngineCore>> makeEngines(int n, std::vector<TZvEngineCore *> &cores)
{
    std::vector<std::unique_ptr<TZvEngineCore>> engines;
    for (int i = 0; i < n; ++i) {
        engines.push_back(std::make_unique<TZvEngineCore>());
        cores.push_back(engines.back().get());
    }
    return engines;
}

}  // namespace

// Groups hold indexes in ascending order, and the groups are ordered by the first index of each.
// For b,a,b,c,a: b gives {0,2}, a gives {1,4}, c gives {3}. An empty input gives no groups.
TEST(EngineWorkers, ItemsOfOneAddressFormOneGroupInTheOrderOfTheirFirstItem)
{
    struct Case {
        std::vector<std::string> addresses;
        std::vector<std::vector<int>> groups;
    };
    const Case cases[] = {
        {{}, {}},
        {{"a"}, {{0}}},
        {{"b", "a", "b", "c", "a"}, {{0, 2}, {1, 4}, {3}}},
        {{"x", "x", "x"}, {{0, 1, 2}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(GroupByAddress(c.addresses), c.groups) << c.addresses.size() << " items";
}

TEST(EngineWorkers, EveryIndexIsDoneOnceAndProgressIsToldInOrderOnTheCallingThread)
{
    std::vector<TZvEngineCore *> cores;
    const auto engines = makeEngines(3, cores);
    constexpr int Count = 40;
    // Atomic counters, because work runs on the workers' threads. Each index must end at exactly
    // 1: not skipped and not repeated.
    std::vector<std::atomic<int>> times(Count);
    std::vector<int> told;
    const std::thread::id caller = std::this_thread::get_id();
    // The told vector and this flag are written without a lock. That is only sound if progress
    // runs on the calling thread, which the last check asserts.
    bool toldElsewhere = false;
    RunOnEngines(
        cores, Count, [&](size_t e, int i) {
            // The engine index passed to the work must index cores.
            ASSERT_LT(e, cores.size());
            ++times[static_cast<size_t>(i)];
        },
        [&](int done) {
            told.push_back(done);
            toldElsewhere = toldElsewhere || std::this_thread::get_id() != caller;
        });
    for (int i = 0; i < Count; ++i)
        EXPECT_EQ(times[static_cast<size_t>(i)].load(), 1) << "index " << i;
    ASSERT_EQ(told.size(), static_cast<size_t>(Count));
    // Progress is reported once per index, with done counting 1, 2, ... 40.
    for (int i = 0; i < Count; ++i)
        EXPECT_EQ(told[static_cast<size_t>(i)], i + 1);
    EXPECT_FALSE(toldElsewhere);
}

TEST(EngineWorkers, AWorkersFailureWakesTheOthersWaitAndIsRethrownOnceAllEnded)
{
    std::vector<TZvEngineCore *> cores;
    const auto engines = makeEngines(2, cores);
    std::atomic<bool> waiting{false};
    std::atomic<int> heard{0};
    // Two indexes on two engines. Index 0 blocks in a 60-second read. The other index waits until
    // index 0 has started, then throws.
    const auto run = [&] {
        RunOnEngines(
            cores, 2, [&](size_t e, int i) {
                if (i == 0) {
                    // Waits long for a datagram that never comes, until the other fails.
                    uint8_t buf[16];
                    waiting = true;
                    // An interrupted read returns NoDatagram. The check after the run shows the
                    // read ended without a datagram.
                    heard = engines[e]->Endpoint().ReadBuf(buf, sizeof buf, 60000);
                    return;
                }
                // Spinning on the flag makes the failure come only after index 0 has begun its
                // wait.
                while (!waiting.load())
                    std::this_thread::yield();
                throw std::runtime_error("worker failed");
            },
            {});
    };
    // The worker's exception must reach the caller of RunOnEngines.
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(heard.load(), TTransport::NoDatagram);
    // Every engine's endpoint is left interrupted, not only the one that was waiting.
    for (const auto &e : engines)
        EXPECT_TRUE(e->Endpoint().Interrupted());
}

TEST(EngineWorkers, AStoppedRunStartsNoIndex)
{
    std::vector<TZvEngineCore *> cores;
    const auto engines = makeEngines(2, cores);
    // The token is stopped before the run and shared by every engine. No index may start, and no
    // progress callback is given.
    TStopToken run;
    run.Stop();
    for (const auto &e : engines)
        e->SetStop(run);
    int done = 0;
    RunOnEngines(cores, 10, [&](size_t, int) { ++done; }, {});
    EXPECT_EQ(done, 0);
}
