// The site search with enumeration started as LAN devices answer, against zvsim on loopback.
#include "MixedSite.h"
#include "SimFixture.h"
#include "SiteSearch.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

QStringList addresses(int from, int to)
{
    QStringList list;
    for (int n = from; n <= to; ++n)
        list << SimAddress(n);
    return list;
}

// What each simulated device received, in order; a datagram sent again (the same bytes
// right after each other: a retransmission, which a loaded machine may cause) counts
// once, and the sequence number of a CAN datagram (its first two bytes) is left out,
// since every engine counts its own.
std::vector<QStringList> receivedByDevice(SimSiteRunner &sim, int devices)
{
    std::vector<QStringList> all;
    for (int d = 0; d < devices; ++d) {
        QStringList list;
        QString previous;
        for (const QJsonValue &v : sim.device(d).value("received").toArray()) {
            QString hex = v.toString();
            if (hex == previous)
                continue;
            previous = hex;
            if (hex.size() == 2 * zv::CanDatagramSize)
                hex.replace(0, 4, QStringLiteral("...."));
            list << hex;
        }
        all.push_back(list);
    }
    return all;
}

// A pattern of the hex text (sequence number left out) of a class-6 information query
// to the controller at bus: identifier bytes 4..7 of the datagram, low byte first.
QString busQuery(int bus)
{
    const uint32_t id = 6u << 26 | uint32_t(bus) << 18;
    return QStringLiteral("^\\.{4}.{8}%1%2.{16}$")
        .arg(id >> 16 & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(id >> 24, 2, 16, QLatin1Char('0'));
}

class SiteSearchTest : public ::testing::Test {
protected:
    static void quiet(TZvControllerBoot &engine, int workers, int waitMs)
    {
        engine.FSearchWorkers = workers;
        engine.setReplyWaitMs(waitMs);
        engine.setLogPrc([](const QString &) {});
    }

    SimSiteRunner sim;
};

TEST_F(SiteSearchTest, PipelinedSearchGivesEveryDeviceTheSameExchangesAndResultAsTheStepByStepOne)
{
    const QJsonObject site{{"devices", MixedSiteDevices(true)}};  // the fifth answers discovery twice
    const QStringList range = addresses(1, 12);
    constexpr int Devices = 5;

    // Discovery, enumeration and information one after another, one LAN device at a time.
    ASSERT_TRUE(sim.start(site)) << sim.error().toStdString();
    TControllerDict stepwise;
    {
        TZvControllerBoot engine;
        quiet(engine, 1, 300);  // silent controllers cost four of these
        engine.setEnKeyColl(true);
        engine.GetDataFromIPRange(range, stepwise);
        engine.GetControllers(stepwise);
        engine.GetControllersInfo(stepwise);
    }
    const std::vector<QStringList> stepwiseReceived = receivedByDevice(sim, Devices);

    ASSERT_TRUE(sim.start(site)) << sim.error().toStdString();
    TZvControllerBoot engine;
    quiet(engine, 30, 300);
    engine.setEnKeyColl(true);
    QStringList progress;
    engine.setSetPrgProc([&progress](int cnt, const QString &text, int total) {
        progress << QStringLiteral("%1|%2|%3").arg(cnt).arg(text).arg(total);
    });
    QStringList soughtOn;
    const TSiteSearchResult result =
        RunSiteSearch(engine, TSiteSearch{.Addresses = range, .Controllers = true, .OnControllersSought = [&] {
                                              soughtOn << QStringLiteral("sought");
                                          }});

    EXPECT_EQ(result.Found, stepwise);
    EXPECT_EQ(result.LanDevices, 4);
    EXPECT_FALSE(result.Stopped);
    ASSERT_EQ(result.Found.size(), 7u);  // the silent controller never identified itself
    EXPECT_EQ(result.Found.at("000D0D").IpText(), SimAddress(5));
    EXPECT_EQ(result.Found.at("000D0D").Hw, "6");
    EXPECT_TRUE(result.Found.at("000103").Hw.isEmpty());  // command 3 unanswered
    EXPECT_EQ(result.Found.at("000101").Nkey, 120u);
    EXPECT_EQ(soughtOn, QStringList{"sought"});
    // Each device: the same datagrams in the same order. The device that answered twice
    // was enumerated once. The controller listed twice (bus 9 behind the first device,
    // bus 8 behind the fourth, where it stays) is asked for its information at both: at
    // once after each enumeration, before it is known where it stays.
    std::vector<QStringList> received = receivedByDevice(sim, Devices);
    const QRegularExpression atBus9(busQuery(9), QRegularExpression::CaseInsensitiveOption);
    const QStringList extra = received[0].filter(atBus9);
    EXPECT_EQ(extra.size(), 3) << "version, serial and key counts of the controller that stays elsewhere";
    for (const QString &e : extra)
        received[0].removeOne(e);
    for (int d = 0; d < Devices; ++d)
        EXPECT_EQ(received[static_cast<size_t>(d)], stepwiseReceived[static_cast<size_t>(d)]) << "device " << d;
    EXPECT_TRUE(stepwiseReceived[0].filter(atBus9).isEmpty());
    // Progress counts LAN devices done (enumeration and information) out of those that
    // answered so far, then ends.
    ASSERT_EQ(progress.size(), 5) << progress.join(' ').toStdString();
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(progress[k].startsWith(QStringLiteral("%1||").arg(k + 1))) << progress[k].toStdString();
    EXPECT_EQ(progress[3], "4||4");
    EXPECT_EQ(progress.last(), "0||0");
}

TEST_F(SiteSearchTest, StopEndsDiscoveryAndEnumerationAtOnceAndSkipsTheInformation)
{
    QJsonArray devices;
    for (int n = 2; n <= 7; ++n)
        devices.append(lanDevice(SimAddress(n), QStringLiteral("00-03-FF-00-10-%1").arg(n, 2, 10, QLatin1Char('0')),
                                 {SimController(QStringLiteral("00-03-FF-00-00-%1").arg(n, 2, 10, QLatin1Char('0')), 1)}));
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})) << sim.error().toStdString();

    TZvControllerBoot engine;
    // Without the stop each enumeration would wait this long after its last announcement.
    quiet(engine, 2, 20000);
    auto run = std::async(std::launch::async, [&] {
        return RunSiteSearch(engine, TSiteSearch{.Addresses = addresses(1, 254), .Controllers = true});
    });
    // Two workers are enumerating once two devices have more than the discovery request.
    const auto enumerating = [&] {
        int n = 0;
        for (int d = 0; d < 6; ++d)
            n += sim.device(d).value("receivedTotal").toInt() > 1 ? 1 : 0;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (enumerating() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(enumerating(), 2);

    engine.RunStop().Stop();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the search went on after the stop";
    const TSiteSearchResult result = run.get();
    EXPECT_TRUE(result.Stopped);
    EXPECT_GE(result.LanDevices, 2);
    // What the two enumerations had found, without information; no further device reached.
    EXPECT_LE(result.Found.size(), 2u);
    for (const auto &[key, rec] : result.Found)
        EXPECT_TRUE(rec.Hw.isEmpty()) << key.toStdString();
    EXPECT_EQ(enumerating(), 2);
    for (int d = 0; d < 6; ++d) {
        const QJsonObject counts = sim.device(d).value("cmdCounts").toObject();
        for (auto it = counts.begin(); it != counts.end(); ++it)
            EXPECT_FALSE(it.key().startsWith("6.")) << "device " << d << " was asked " << it.key().toStdString();
    }
}

// With default settings every LAN device that answered is enumerated at once: when the
// first enumeration ends (its reporter held until the devices have been looked at), every
// device has had its enumeration request. The flashing workers' count (30 by default,
// and whatever the window's spin box says) does not limit it; a search limited to K LAN
// devices at once has reached exactly K by then.
TEST_F(SiteSearchTest, EveryLanDeviceThatAnsweredIsEnumeratedAtOnceWhateverTheFlashingWorkers)
{
    constexpr int Devices = 40;  // more than the flashing workers' default
    QJsonArray devices;
    for (int n = 1; n <= Devices; ++n)
        devices.append(lanDevice(SimAddress(n), QStringLiteral("00-03-FF-00-30-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper(),
                                 {SimController(QStringLiteral("00-03-FF-00-31-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper(), 1),
                                  SimController(QStringLiteral("00-03-FF-00-32-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper(), 2)}));
    ASSERT_GT(Devices, zv::worker::DefaultCount);

    struct Case {
        const char *name;
        int limit;  // 0: the engine's default
        int reachedAtFirstEnd;
    };
    for (const Case &c : {Case{"default", 0, Devices}, Case{"one at a time", 1, 1}, Case{"limited to 7", 7, 7}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})) << sim.error().toStdString();
        TZvControllerBoot engine;
        engine.setLogPrc([](const QString &) {});
        if (c.limit > 0)
            engine.FSearchWorkers = c.limit;
        std::promise<void> firstEnded;
        std::promise<void> looked;
        std::shared_future<void> lookedDone = looked.get_future().share();
        bool first = true;
        engine.setSetPrgProc([&](int, const QString &, int) {
            // Progress of the enumeration comes under the search's lock, one at a time.
            if (!first)
                return;
            first = false;
            firstEnded.set_value();
            lookedDone.wait();
        });
        auto run = std::async(std::launch::async, [&] {
            return RunSiteSearch(engine, TSiteSearch{.Addresses = addresses(1, Devices), .Controllers = true});
        });
        ASSERT_EQ(firstEnded.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
        int reached = 0;
        for (int d = 0; d < Devices; ++d)
            reached += sim.device(d).value("receivedTotal").toInt() > 1 ? 1 : 0;
        if (c.limit > 0)
            engine.RunStop().Stop();  // the rest, one round after another, is not this test's
        looked.set_value();
        ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const TSiteSearchResult result = run.get();

        EXPECT_EQ(reached, c.reachedAtFirstEnd);
        if (c.limit == 0) {
            EXPECT_FALSE(result.Stopped);
            EXPECT_EQ(result.LanDevices, Devices);
            EXPECT_EQ(result.Found.size(), 2u * Devices);
        }
    }
}

}  // namespace

namespace {

TEST_F(SiteSearchTest, ABusThatAnswersAfterTheAcknowledgementIsEnumeratedAndAnEmptyBusIsNamedOnce)
{
    const QString late = SimAddress(2);   // acknowledges at once, its bus answers 20 ms later
    const QString empty = SimAddress(3);  // acknowledges, and nothing is on its bus
    const QString deaf = SimAddress(4);   // answers discovery, its CAN side never answers
    const auto device = [](const QString &ip, const QString &mac, const QJsonArray &controllers, const QJsonObject &faults) {
        return QJsonObject{{"ip", ip}, {"mac", mac}, {"controllers", controllers}, {"faults", faults}};
    };
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{
        device(late, "00-03-FF-00-00-02",
               QJsonArray{SimController("00-03-FF-00-02-01", 1), SimController("00-03-FF-00-02-02", 2)},
               QJsonObject{{"enumAckFirst", true}, {"replyDelayMs", 20}}),
        device(empty, "00-03-FF-00-00-03", {}, {}),
        device(deaf, "00-03-FF-00-00-04", {}, QJsonObject{{"ackLoss", 1.0}}),
    }}}));
    TZvControllerBoot engine;
    quiet(engine, 30, 500);
    QStringList log;
    engine.setLogPrc([&](const QString &line) { log << line; });
    TSiteSearch search;
    search.Addresses = {late, empty, deaf};
    search.Controllers = true;
    const TSiteSearchResult result = RunSiteSearch(engine, search);

    EXPECT_EQ(result.LanDevices, 3);
    ASSERT_EQ(result.Found.size(), 2u);
    EXPECT_EQ(result.Found.at("000201").IpText(), late);
    EXPECT_EQ(result.Found.at("000202").BusAdr, 2);
    EXPECT_EQ(log, QStringList{QStringLiteral("За устройством %1 контроллеры не найдены").arg(empty)});
    // One enumeration each, none repeated.
    for (int d = 0; d < 3; ++d)
        EXPECT_EQ(sim.device(d).value("cmdCounts").toObject().value("std.3.0").toInt(), d == 0 ? 3 : 1) << d;
}

}  // namespace
