// Searches that serve many LAN devices at once, and searches over address ranges,
// against zvsim on loopback.
#include "IPFunctionLib.h"
#include "MixedSite.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

// Each test owns its own simulated site and starts it with the devices that test needs.
class ParallelSearch : public ::testing::Test {
protected:

    // Discovery over the range, enumeration and information, as the window runs them.
    TControllerDict search(int workers, const QStringList &addresses, QStringList *progress = nullptr)
    {
        // One engine runs all three stages in order: discovery fills found, then enumeration and
        // information work on that same dictionary.
        TZvControllerBoot engine;
        engine.FSearchWorkers = workers;
        engine.setReplyWaitMs(300);  // silent controllers cost four of these
        engine.setEnKeyColl(true);
        engine.setLogPrc([](const QString &) {});
        TControllerDict found;
        engine.GetDataFromIPRange(addresses, found);
        // The progress reporter is set only after discovery, so the recorded progress covers just
        // enumeration and information.
        if (progress)
            engine.setSetPrgProc([progress](int cnt, const QString &text, int total) {
                *progress << QStringLiteral("%1|%2|%3").arg(cnt).arg(text).arg(total);
            });
        engine.GetControllers(found);
        engine.GetControllersInfo(found);
        return found;
    }

    SimSiteRunner sim;
};

TEST_F(ParallelSearch, ResultEqualsTheOneAtATimeSearchOnAMixedSite)
{
    const QJsonArray devices = MixedSiteDevices();
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})) << sim.error().toStdString();
    const QStringList addresses = [&] {
        QStringList a;
        // Addresses 1 to 8 are searched, but only 2 to 6 hold devices, so the rest never answer.
        for (int n = 1; n <= 8; ++n)
            a << SimAddress(n);
        return a;
    }();

    const TControllerDict one = search(1, addresses);
    QStringList progress;
    const TControllerDict many = search(30, addresses, &progress);

    // Thirty workers must build exactly the dictionary one worker builds.
    EXPECT_EQ(many, one);
    // Worked count: 0101, 0102, 0103, 0D0D, 0301, 0302 and 0501 make 7. 0104 and the controller
    // behind the silent converter never answer, and 0D0D is counted once.
    ASSERT_EQ(one.size(), 7u);  // the silent controller never identified itself
    // 0D0D is listed behind SimAddress(2) at bus 9 and behind SimAddress(5) at bus 8. The later
    // device's record is the one kept.
    EXPECT_EQ(one.at("000D0D").IpText(), SimAddress(5));
    EXPECT_EQ(one.at("000D0D").BusAdr, 8);
    EXPECT_TRUE(one.at("000301").IsConv);
    EXPECT_EQ(one.at("000301").Hw, "21");
    EXPECT_EQ(one.at("000101").Nkey, 120u);
    EXPECT_TRUE(one.at("000103").Hw.isEmpty());  // command 3 unanswered: as enumeration left it
    EXPECT_EQ(one.at("000103").BusAdr, 3);
    EXPECT_EQ(one.count("000104"), 0u);
    // Progress counts LAN devices done: four answered discovery; three of them have
    // controllers whose information is read.
    ASSERT_GE(progress.size(), 2);
    EXPECT_EQ(progress.first(), "1||4");
    EXPECT_EQ(progress.count("0||3"), 1);
    for (const char *step : {"1||-1", "2||-1", "3||-1"})
        EXPECT_EQ(progress.count(step), 2) << step;  // enumeration, then information
    EXPECT_EQ(progress.count("4||-1"), 1);
    EXPECT_EQ(progress.last(), "0||0");
}

TEST_F(ParallelSearch, StopEndsEveryWorkerAtOnceAndStartsNoFurtherLanDevice)
{
    QJsonArray devices;
    for (int n = 2; n <= 7; ++n) {
        QJsonObject c = SimController(QStringLiteral("00-03-FF-00-00-%1").arg(n, 2, 10, QLatin1Char('0')), 1);
        c["silent"] = true;
        devices.append(lanDevice(SimAddress(n), QStringLiteral("00-03-FF-00-10-%1").arg(n, 2, 10, QLatin1Char('0')),
                                 {c}));
    }
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})) << sim.error().toStdString();

    TZvControllerBoot engine;
    engine.FSearchWorkers = 2;
    engine.setReplyWaitMs(20000);  // without the stop each worker would wait this long
    TControllerDict records;
    for (int n = 2; n <= 7; ++n)
        records[QString::number(n)] = TControllerData{.Ip = TIpv4::Parse(SimAddress(n)), .BusAdr = 1};
    const TControllerDict before = records;

    auto run = std::async(std::launch::async, [&] { return engine.GetControllersInfo(records); });
    // Both workers are waiting for their controllers once each device has a datagram.
    const auto received = [&](int device) { return sim.device(device).value("receivedTotal").toInt() > 0; };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The loop polls until both of the first two devices have received a datagram, giving up after
    // ten seconds.
    while (!(received(0) && received(1)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(received(0) && received(1));

    StopAll();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "the workers kept waiting after the stop";
    // The information stage still reports true when it is stopped.
    EXPECT_TRUE(run.get());
    // No record changed, since every controller is silent and the stop came before any answer.
    EXPECT_EQ(records, before);
    // Sim devices 2 to 5 (SimAddress(4) to (7)) must never have been contacted once the stop was
    // given.
    for (int device = 2; device < 6; ++device)
        EXPECT_EQ(sim.device(device).value("receivedTotal").toInt(), 0) << "device " << device;
}

TEST_F(ParallelSearch, RangeAndBlockFindEveryDeviceThatAnswers)
{
    QJsonArray devices;
    for (const int n : {1, 2, 17, 100, 254})
        devices.append(lanDevice(SimAddress(n), QStringLiteral("00-03-FF-00-20-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()));
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})) << sim.error().toStdString();
    const QString net = SimAddress(0);

    TZvControllerBoot engine;
    TControllerDict block;
    // The /24 block spans .0 to .255, so all five devices are found.
    engine.GetDataFromIPRange(ParseAddressRange(net + "/24"), block);
    ASSERT_EQ(block.size(), 5u);
    EXPECT_EQ(block.at("002011").Lan->Adapter, (TAdapter{QString(), SimAddress(17)}));
    EXPECT_EQ(block.at("0020FE").IpText(), SimAddress(254));

    TControllerDict range;
    // The range from .2 to .100 includes both ends and so finds .2, .17 and .100, but not .1.
    engine.GetDataFromIPRange(ParseAddressRange(SimAddress(2) + "-" + SimAddress(100)), range);
    EXPECT_EQ(range.size(), 3u);
    EXPECT_EQ(range.count("002001"), 0u);
    // Every address was asked once.
    for (int device = 0; device < 5; ++device)
        EXPECT_EQ(sim.device(device).value("receivedTotal").toInt(), device == 0 || device == 4 ? 1 : 2);
}

}  // namespace
