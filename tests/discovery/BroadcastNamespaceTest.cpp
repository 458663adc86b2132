// Broadcast discovery and broadcast settings end to end, inside private network
// namespaces that the test creates: this process moves into namespace A (the
// operator's machine with two interfaces); the simulated devices live in namespace B,
// each link a veth pair.
#include "NetnsLab.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QJsonArray>
#include <gtest/gtest.h>

namespace {

class BroadcastNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Creating a namespace needs privileges; without them every test here is skipped instead
        // of failing.
        if (!NetnsLab::EnterPrivateNamespace())
            GTEST_SKIP() << "cannot create a network namespace here (needs root)";
        ASSERT_TRUE(lab.start()) << lab.error().toStdString();
        ASSERT_TRUE(lab.addLink("h1", "10.77.1.1/24", "d1", {"10.77.1.2/24", "10.77.1.3/24", "10.77.1.9/24"}))
            << lab.error().toStdString();
        ASSERT_TRUE(lab.addLink("h2", "10.77.2.1/24", "d2", {"10.77.2.2/24", "10.77.2.3/24"}))
            << lab.error().toStdString();

        auto device = [](const QString &ip, const QString &mac) {
            return QJsonObject{{"ip", ip}, {"mac", mac}, {"gw", "0.0.0.0"}};
        };
        // The fourth entry repeats the third's MAC on the other link, so one device answers on
        // both interfaces and the engine must keep it under one key.
        ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true},
                                          {"devices",
                                           QJsonArray{
                                               device("10.77.1.2", "00-03-FF-00-00-11"),
                                               device("10.77.2.2", "00-03-FF-00-00-22"),
                                               // One device reachable on both links.
                                               device("10.77.1.3", "00-03-FF-00-00-33"),
                                               device("10.77.2.3", "00-03-FF-00-00-33"),
                                           }}},
                              lab.launcher()));
    }

    void TearDown() override { sim.stop(); }

    NetnsLab lab;
    SimSiteRunner sim;
    TZvControllerBoot engine;
};

TEST_F(BroadcastNamespace, EveryInterfaceIsSearchedAndADeviceSeenTwiceIsKeptOnce)
{
    QStringList progress;
    engine.setSetPrgProc([&](int cnt, const QString &text, int total) {
        progress << QStringLiteral("%1|%2|%3").arg(cnt).arg(text).arg(total);
    });
    // The engine searches each local address, so both host ends must be among them or the counts
    // below would say nothing about the two links.
    const QStringList locals = TNetClient::GetLocalAddress();
    ASSERT_TRUE(locals.contains("10.77.1.1") && locals.contains("10.77.2.1")) << locals.join(' ').toStdString();

    TControllerDict found;
    EXPECT_TRUE(engine.GetDataFromLan(found));

    // Four replies but three MACs: the doubled device collapses onto key 000033.
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.at("000011").Lan->Adapter.Text(), "10.77.1.1\\10.77.1.2");
    EXPECT_EQ(found.at("000022").Lan->Adapter.Text(), "10.77.2.1\\10.77.2.2");
    // The order of interfaces decides which reply of the doubled device survives: the expectation
    // keeps the one from the interface searched later.
    const bool secondLinkLater = locals.indexOf("10.77.2.1") > locals.indexOf("10.77.1.1");
    EXPECT_EQ(found.at("000033").Lan->Adapter.Text(),
              secondLinkLater ? "10.77.2.1\\10.77.2.3" : "10.77.1.1\\10.77.1.3");
    // Progress numbers interfaces from 1 in the order GetLocalAddress gives them, with their total
    // as the third field; the last call, 0||0, clears it.
    EXPECT_TRUE(progress.contains(QStringLiteral("%1|Ищем на интерфейсе: 10.77.1.1|%2")
                                      .arg(locals.indexOf("10.77.1.1") + 1)
                                      .arg(locals.size())));
    EXPECT_EQ(progress.last(), "0||0");
}

TEST_F(BroadcastNamespace, BroadcastSettingsChangeOnlyTheNamedDevice)
{
    TControllerDict found;
    engine.GetDataFromLan(found);
    ASSERT_EQ(found.count("000011"), 1u);

    // The change is the found record with only its address moved to 10.77.1.9.
    TControllerData change = found.at("000011");
    change.Ip = TIpv4::Parse("10.77.1.9");
    TControllerDict changes{{"000011", change}};
    EXPECT_TRUE(engine.SetNetSettings(changes));
    const QJsonObject state = sim.state();
    const QJsonArray devs = state.value("devices").toArray();
    // Device 0 (MAC ending 11) took the packet once; device 2, on the same link, took nothing
    // because the packet names another MAC.
    EXPECT_EQ(devs[0].toObject()["settingsTaken"].toArray().size(), 1);
    EXPECT_EQ(devs[2].toObject()["settingsTaken"].toArray().size(), 0);  // same link, other MAC

    TControllerDict moved;
    // A search at the new address finds the moved device under its old key.
    engine.GetDataFromIP("10.77.1.9", moved);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.begin()->first, "000011");
}

TEST_F(BroadcastNamespace, NewAddressOutsideEveryLocalSubnetIsSentButNotConfirmed)
{
    TControllerDict found;
    engine.GetDataFromLan(found);
    ASSERT_EQ(found.count("000022"), 1u);
    TControllerData change = found.at("000022");
    change.Ip = TIpv4::Parse("10.77.3.5");  // no interface of this machine, and no route, reaches it
    change.Lan->MASK = TIpv4::Parse("255.255.255.0");
    change.Lan->GW = TIpv4{};
    // A short confirmation timeout keeps this NoAnswer case quick.
    engine.FConfirmTimeOut = 800;
    QStringList log;
    engine.setLogPrc([&](const QString &line) { log << line; });
    const std::vector<TNetSetOutcome> outcomes = engine.ApplyNetSettings({{"000022", change}});

    // The probe could not be sent: the record went on.
    ASSERT_EQ(outcomes.size(), 1u);
    // The reason in parentheses says why no answer could come, and the log line carries the same
    // text after the MAC.
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::NoAnswer);
    EXPECT_EQ(outcomes[0].text, "Нет ответа по новому адресу (компьютер не в подсети нового адреса)");
    EXPECT_EQ(log, QStringList{"Настройки для 00-03-FF-00-00-22: " + outcomes[0].text});
    // The second device still took the settings with the new address, although the engine could
    // not confirm them.
    const QJsonArray taken = sim.state().value("devices").toArray()[1].toObject()["settingsTaken"].toArray();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].toObject()["ip"], "10.77.3.5");
}

}  // namespace
