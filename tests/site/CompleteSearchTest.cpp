// The search against an expected list, run in process against zvsim: the LAN devices the
// first discovery missed are asked again where they are expected, the discovery is
// repeated once, and the last line counts what was found of what was expected.
#include "CompleteSearch.h"
#include "NetnsLab.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {

// Discovery requests a simulated device received.
int discoveries(SimSiteRunner &sim, int index)
{
    int n = 0;
    for (const QJsonValue &v : sim.device(index).value("received").toArray())
        n += v.toString() == QLatin1String("5a56");
    return n;
}

QJsonObject device(const QString &ip, const QString &mac, const QString &serial, int ignoredDiscoveries = 0)
{
    QJsonObject d{{"ip", ip}, {"mac", mac}, {"controllers", QJsonArray{SimController(serial, 1)}}};
    if (ignoredDiscoveries > 0)
        d["faults"] = QJsonObject{{"ignoreDiscoveries", ignoredDiscoveries}};
    return d;
}

TSiteLan expectedLan(const QString &ip, const QString &mac)
{
    return TSiteLan{.Mac = TMac::Parse(mac), .Ip = *TIpv4::Parse(ip)};
}

class CompleteSearchLoopback : public ::testing::Test {
protected:
    const QString a = SimAddress(2), b = SimAddress(3), gone = SimAddress(4);
    SimSiteRunner sim;
    TZvControllerBoot engine;
};

TEST_F(CompleteSearchLoopback, ADeviceThatMissedTheFirstRequestIsAskedAgainAndTheMissingAreNamed)
{
    ASSERT_TRUE(sim.start({{"devices", QJsonArray{device(a, "00-03-FF-10-00-02", "00-03-FF-00-00-02"),
                                                  device(b, "00-03-FF-10-00-03", "00-03-FF-00-00-03", 1)}}}));
    TSiteSearch search;
    search.Addresses = {a, b};
    search.Controllers = true;
    const TCompleteSearchResult r = RunCompleteSearch(
        engine, search,
        {expectedLan(a, "00-03-FF-10-00-02"), expectedLan(b, "00-03-FF-10-00-03"), expectedLan(gone, "00-03-FF-10-00-04")});

    EXPECT_EQ(r.Line(), "Найдено 2 из 3 ожидаемых; нет: " + gone + " (00-03-FF-10-00-04)");
    EXPECT_EQ(r.Search.LanDevices, 2);
    EXPECT_EQ(r.Search.Lans.size(), 2u);
    // The late device's controller was enumerated and asked too.
    ASSERT_EQ(r.Search.Found.count("000003"), 1u);
    EXPECT_EQ(r.Search.Found.at("000003").Fw, "2.5");
    EXPECT_EQ(r.Search.Found.size(), 2u);
    EXPECT_EQ(r.AskedAgain, 2);
    EXPECT_TRUE(r.Repeated) << "one was still missing";
    // The late device: the first request ignored, the second chance, the repeat.
    EXPECT_EQ(discoveries(sim, 1), 3);
    EXPECT_EQ(discoveries(sim, 0), 2);
}

TEST_F(CompleteSearchLoopback, NothingMoreIsSentWhenEveryExpectedDeviceAnswered)
{
    ASSERT_TRUE(sim.start({{"devices", QJsonArray{device(a, "00-03-FF-10-00-02", "00-03-FF-00-00-02"),
                                                  device(b, "00-03-FF-10-00-03", "00-03-FF-00-00-03")}}}));
    TSiteSearch search;
    search.Addresses = {a, b};
    search.Controllers = true;
    // One expected by its address only, as the server's list names it.
    const TCompleteSearchResult r =
        RunCompleteSearch(engine, search, {expectedLan(a, "00-03-FF-10-00-02"), TSiteLan{.Ip = *TIpv4::Parse(b)}});
    EXPECT_EQ(r.Line(), "Найдено 2 из 2 ожидаемых");
    EXPECT_EQ(r.AskedAgain, 0);
    EXPECT_FALSE(r.Repeated);
    EXPECT_EQ(discoveries(sim, 0), 1);
    EXPECT_EQ(discoveries(sim, 1), 1);
    EXPECT_EQ(r.Search.Found.size(), 2u);
}

// The broadcast itself, in private namespaces: one device misses the first broadcast and
// is asked at its address; another, expected at an address it left, is found only by the
// repeated broadcast and enumerated there.
TEST(CompleteSearchBroadcast, TheBroadcastsMissesGetTheirSecondChance)
{
    if (!NetnsLab::EnterPrivateNamespace())
        GTEST_SKIP() << "cannot create a network namespace here (needs root)";
    NetnsLab lab;
    ASSERT_TRUE(lab.start()) << lab.error().toStdString();
    ASSERT_TRUE(lab.addLink("h1", "10.78.1.1/24", "d1", {"10.78.1.2/24", "10.78.1.3/24", "10.78.1.4/24"}))
        << lab.error().toStdString();
    SimSiteRunner sim;
    ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true},
                                      {"devices", QJsonArray{device("10.78.1.2", "00-03-FF-10-00-02", "00-03-FF-00-00-02"),
                                                             device("10.78.1.3", "00-03-FF-10-00-03",
                                                                    "00-03-FF-00-00-03", 1),
                                                             device("10.78.1.4", "00-03-FF-10-00-04",
                                                                    "00-03-FF-00-00-04", 1)}}},
                          lab.launcher()));
    TZvControllerBoot engine;
    TSiteSearch search;
    search.Controllers = true;
    const TCompleteSearchResult r =
        RunCompleteSearch(engine, search,
                          {expectedLan("10.78.1.2", "00-03-FF-10-00-02"), expectedLan("10.78.1.3", "00-03-FF-10-00-03"),
                           // Expected where nothing answers: it moved since.
                           expectedLan("10.78.1.44", "00-03-FF-10-00-04")});
    EXPECT_EQ(r.Line(), "Найдено 3 из 3 ожидаемых");
    EXPECT_EQ(r.AskedAgain, 2);
    EXPECT_TRUE(r.Repeated);
    EXPECT_EQ(r.Search.Found.size(), 3u);
    ASSERT_EQ(r.Search.Lans.count("100004"), 1u);
    // Heard by the repeated broadcast: its record says on which interface.
    EXPECT_EQ(r.Search.Lans.at("100004").Lan->Adapter.Text(), "10.78.1.1\\10.78.1.4");
    EXPECT_EQ(discoveries(sim, 1), 3) << "broadcast, at its address, repeated broadcast";
    sim.stop();
}

}  // namespace
