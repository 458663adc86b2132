// When an unanswered datagram is sent again: the smoothed round trip plus four times its
// variation, learnt from the round trips seen, bounded below by 10 ms (a controller's
// writing time by 50 ms) and above by the exchange's own wait.
#include "RttEstimator.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(RttEstimator, RepeatTimeFollowsTheRoundTripsSeen)
{
    struct Case {
        const char *what;
        std::vector<double> samples;
        int ceilingMs;
        int rtoMs;
    };
    const Case cases[] = {
        {"no round trip yet: a quarter of a second", {}, 5000, 250},
        {"no round trip yet, a shorter wait", {}, 200, 200},
        {"one round trip: itself and twice itself", {100}, 5000, 300},
        {"a fast device: never below 10 ms", {2}, 5000, 10},
        {"a steady fast device stays at the floor", std::vector<double>(50, 2.0), 5000, 10},
        {"steady round trips: the variation decays", {100, 100}, 5000, 250},
        {"a slower round trip raises mean and variation", {100, 200}, 5000, 363},
        {"a slow device: capped by the exchange's wait", {1000}, 1500, 1500},
        {"a lone spike after a steady line", {10, 10, 10, 10, 10, 10, 10, 10, 400}, 5000, 451},
        {"a negative measure counts as zero", {-5}, 5000, 10},
    };
    for (const Case &c : cases) {
        TRttEstimator e;
        for (double s : c.samples)
            e.Sample(s);
        EXPECT_EQ(e.RtoMs(c.ceilingMs), c.rtoMs) << c.what;
    }
}

TEST(RttEstimator, TheTableSharesOneEstimatePerDeviceAcrossThreads)
{
    TRttTable table;
    const TNetPeer a{0x0100007f, 5001}, b{0x0200007f, 5001}, otherPort{0x0100007f, 5002};
    EXPECT_EQ(table.Of(a), table.Of(a));
    EXPECT_NE(table.Of(a), table.Of(b));
    EXPECT_NE(table.Of(a), table.Of(otherPort));

    // Engines on several threads feed one device's entry at once.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i)
                table.Of(a)->Sample(400);
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(table.Of(a)->RtoMs(5000), 400);
    EXPECT_EQ(table.Of(b)->RtoMs(5000), 250);  // learnt nothing

    // A controller's writing time is kept apart from the round trip, with a floor of its own.
    table.Of(b)->SampleAnswer(2);
    EXPECT_EQ(table.Of(b)->AnswerWaitMs(5000), 50);
    EXPECT_EQ(table.Of(b)->RtoMs(5000), 250);
}
