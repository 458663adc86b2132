// Discovery, controller information and network settings against zvsim on loopback.
#include "BusTarget.h"
#include "Messages.h"
#include "SimFixture.h"
#include "SiteSearch.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QJsonArray>
#include <gtest/gtest.h>

#include <future>

namespace {

// Each test starts its own simulated site on loopback addresses; log and progress collect every
// line and progress call of the engine, so tests can compare them whole.
class Discovery : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setLogPrc([this](const QString &line) { log << line; });
        engine.setSetPrgProc([this](int cnt, const QString &text, int total) {
            progress << QStringLiteral("%1|%2|%3").arg(cnt).arg(text).arg(total);
        });
    }

    // Fails the test at once when the simulator does not start.
    void startSite(const QJsonArray &devices) { ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}})); }

    // How many CAN commands of one kind device n received, read from the simulator's state.
    int canDatagrams(int device, const QString &kind)
    {
        return sim.device(device).value("cmdCounts").toObject().value(kind).toInt();
    }

    SimSiteRunner sim;
    TZvControllerBoot engine;
    QStringList log;
    QStringList progress;
    // a and b are two loopback addresses from SimAddress, the first two devices' addresses in most
    // tests.
    const QString a = SimAddress(2);
    const QString b = SimAddress(3);
};

QJsonObject converter(const QString &ip, const QString &mac, const QJsonArray &controllers = {})
{
    return QJsonObject{{"ip", ip}, {"mac", mac}, {"hw", 3}, {"fw", "1.9"}, {"gw", "127.0.0.1"}, {"controllers", controllers}};
}

TEST_F(Discovery, SearchByAddressKeepsTheDeviceWithItsAdapter)
{
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    // Four further addresses, which the device's long reply carries.
    dev["extraIps"] = QJsonArray{"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"};
    startSite({dev});
    TControllerDict found;
    // The record is keyed by the last three MAC bytes; its adapter has an empty first part and the
    // queried address as its second.
    EXPECT_TRUE(engine.GetDataFromIP(a, found));
    ASSERT_EQ(found.size(), 1u);
    const TControllerData &rec = found.at("AABBCC");
    EXPECT_EQ(rec.IpText(), a);
    EXPECT_EQ(rec.Lan->Adapter, (TAdapter{QString(), a}));
    EXPECT_EQ(rec.SidText(), "00-03-FF-AA-BB-CC");
    EXPECT_EQ(TextOf(rec.Lan->IP3), "10.0.0.3");
    EXPECT_EQ(rec.Hw, "3");
    EXPECT_EQ(rec.Fw, "1.9");
    EXPECT_TRUE(rec.IsConv);
}

TEST_F(Discovery, ReplyWithABadByteSumIsDropped)
{
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    // The simulator spoils the reply's byte sum; the engine drops the reply and the dictionary
    // stays empty.
    dev["badSum"] = true;
    startSite({dev});
    TControllerDict found;
    engine.GetDataFromIP(a, found);
    EXPECT_TRUE(found.empty());
}

TEST_F(Discovery, SilentAddressGivesNothing)
{
    startSite({converter(a, "00-03-FF-AA-BB-CC")});
    TControllerDict found;
    // An address that nobody answers is no failure: the call still returns true, with nothing
    // found.
    EXPECT_TRUE(engine.GetDataFromIP(SimAddress(9), found));
    EXPECT_TRUE(found.empty());
}

TEST_F(Discovery, SearchByAddressTakesTheReplyOnlyFromThatAddress)
{
    // A neighbour on another loopback address answers first with a discovery reply of
    // good byte sum for 10.66.66.66, junk and empty datagrams.
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    // The hostile sender sits at another loopback address than a, so its forged replies come from
    // the wrong sender.
    dev["faults"] = QJsonObject{{"hostile", QJsonObject{{"from", SimAddress(203)}, {"perDatagram", 9}}}};
    QJsonObject mute = converter(b, "00-03-FF-00-00-02");
    // b itself never answers, so anything found for b could only come from its hostile neighbour.
    mute["faults"] = QJsonObject{{"silent", true}, {"hostile", QJsonObject{{"from", SimAddress(204)}, {"perDatagram", 9}}}};
    startSite({dev, mute});
    TControllerDict found;
    engine.GetDataFromIP(a, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.begin()->second.IpText(), a);
    found.clear();
    engine.GetDataFromIP(b, found);
    EXPECT_TRUE(found.empty());
    // The forgeries were really sent, so the empty result for b shows they were dropped.
    EXPECT_GT(sim.device(1).value("hostileSent").toInt(), 0);
}

TEST_F(Discovery, EnumerationMarksTheControllerThatIsItsOwnLanDevice)
{
    // A controller whose identification reports bus address 0.
    QJsonObject zeroBus = SimController("00-03-FF-00-00-33", 4);
    zeroBus["identBus"] = 0;
    startSite({converter(a, "00-03-FF-1A-2B-3C",
                         {SimController("00-03-FF-1A-2B-3C", 1, 6, 4, "4.1"), SimController("00-03-FF-00-00-22", 2),
                          zeroBus})});
    TControllerDict found;
    engine.GetDataFromIP(a, found);
    ASSERT_EQ(found.size(), 1u);
    // Cleared so the comparison covers the enumeration alone, not the search before it.
    progress.clear();
    EXPECT_TRUE(engine.GetControllers(found));
    ASSERT_EQ(found.size(), 2u);  // the one that reported bus address 0 is left out
    // The controller sharing the LAN device's MAC is merged into its record under the same key:
    // the LAN address and IsConv stay, while bus address, type and version come from the bus and
    // Hw is left empty.
    const TControllerData &lan = found.at("1A2B3C");
    EXPECT_TRUE(lan.IsConv);
    EXPECT_EQ(lan.IpText(), a);
    EXPECT_EQ(lan.BusAdr, 1);
    EXPECT_EQ(lan.SidText(), "00-03-FF-1A-2B-3C");
    EXPECT_EQ(lan.TypeAp, "Две двери");
    EXPECT_EQ(lan.Fw, "4.1");
    EXPECT_TRUE(lan.Hw.isEmpty());
    EXPECT_FALSE(found.at("000022").IsConv);
    EXPECT_EQ(progress, (QStringList{"1||1", "1||-1"}));
}

TEST_F(Discovery, InformationFillsTheRecordsThatAnswer)
{
    // Bus address 3; the expectations read model 2 and version 2.15 back, with 70000 keys for the
    // key statistics.
    QJsonObject keys = SimController("00-03-FF-1A-2B-3C", 3, 2, 1, "2.15");
    keys["keys"] = 70000;
    keys["nrasp"] = 4;
    keys["nintr"] = 5;
    QJsonObject no3 = SimController("00-03-FF-00-00-44", 4);
    // This controller never answers command 3, so its record gets nothing.
    no3["silentCommands"] = QJsonArray{3};
    startSite({converter(a, "00-03-FF-00-00-01", {keys, no3})});

    TControllerDict records;
    // Keys are arbitrary names: the engine finds each controller by address and bus address.
    records["x"] = TControllerData{.Ip = TIpv4::Parse(a), .BusAdr = 3, .ConvId = "1A2B3C"};
    // y must come back unchanged, ContrName included, because its controller is silent.
    records["y"] = TControllerData{.Ip = TIpv4::Parse(a), .BusAdr = 4, .ContrName = "kept"};
    // Each unanswered command waits this long, so the silent controller costs little time.
    engine.setReplyWaitMs(300);  // the controller without command 3 costs four waits
    EXPECT_TRUE(engine.GetControllersInfo(records));

    const TControllerData &x = records.at("x");
    EXPECT_EQ(x.Hw, "2");
    EXPECT_EQ(x.SidText(), "00-03-FF-1A-2B-3C");
    EXPECT_EQ(x.TypeAp, "Турникет");
    EXPECT_EQ(x.Fw, "2.15");
    EXPECT_TRUE(x.IsConv);
    EXPECT_FALSE(x.Nkey);  // no key statistics asked for
    EXPECT_EQ(records.at("y"), (TControllerData{.Ip = TIpv4::Parse(a), .BusAdr = 4, .ContrName = "kept"}));
    // No command of kind 6.9 reached the LAN device while key collection was off.
    EXPECT_EQ(canDatagrams(0, "6.9"), 0);
    // Progress opens with the count of records and ends cleared.
    EXPECT_EQ(progress.first(), "0||2");
    EXPECT_EQ(progress.last(), "0||0");

    // With key collection on, a second pass over the same records fills Nkey, Nrasp and Nintr.
    engine.setEnKeyColl(true);
    EXPECT_TRUE(engine.GetControllersInfo(records));
    EXPECT_EQ(records.at("x").Nkey, 70000u);
    EXPECT_EQ(records.at("x").Nrasp, 4);
    EXPECT_EQ(records.at("x").Nintr, 5);
}

TEST_F(Discovery, InformationUnderDuplicatedAndLateRepliesIsWhatEachControllerReported)
{
    // Every frame from the bus forwarded twice, or after the wait of its transmission:
    // each record still gets its own controller's serial, model, version and keys.
    const QJsonObject faults[] = {QJsonObject{{"duplicateReplies", true}}, QJsonObject{{"replyDelayMs", 350}}};
    // Each fault gets a freshly started site and fresh records, so nothing carries over from the
    // previous pass.
    for (const QJsonObject &f : faults) {
        QJsonObject one = SimController("00-03-FF-1A-2B-3C", 3, 2, 1, "2.15");
        one["keys"] = 70000;
        QJsonObject two = SimController("00-03-FF-00-00-44", 4, 5, 3, "1.9");
        two["keys"] = 12;
        QJsonObject dev = converter(a, "00-03-FF-00-00-01", {one, two});
        dev["faults"] = f;
        startSite({dev});
        TControllerDict records;
        records["x"] = TControllerData{.Ip = TIpv4::Parse(a), .BusAdr = 3};
        records["y"] = TControllerData{.Ip = TIpv4::Parse(a), .BusAdr = 4};
        // A 350 ms delay outlasts this 300 ms wait, so late replies arrive while later requests
        // are waiting and must not be taken for their answers.
        engine.setReplyWaitMs(300);
        engine.setEnKeyColl(true);
        engine.GetControllersInfo(records);
        EXPECT_EQ(records.at("x").SidText(), "00-03-FF-1A-2B-3C");
        EXPECT_EQ(records.at("x").Hw, "2");
        EXPECT_EQ(records.at("x").Fw, "2.15");
        EXPECT_EQ(records.at("x").Nkey, 70000u);
        EXPECT_EQ(records.at("y").SidText(), "00-03-FF-00-00-44");
        EXPECT_EQ(records.at("y").Hw, "5");
        EXPECT_EQ(records.at("y").Fw, "1.9");
        EXPECT_EQ(records.at("y").Nkey, 12u);
    }
}

TEST_F(Discovery, RecordWithoutAnAddressOrBusAddressIsRefusedAndNothingIsSent)
{
    startSite({converter(a, "00-03-FF-00-00-01", {SimController("00-03-FF-00-00-01", 1)})});
    // A record holds only values read by the one rule; what it lacks (a controller the
    // server listed without its bus address or converter) is no target.
    TControllerDict records;
    // noBus has an address but no bus address; noIp has a bus address but no address.
    records["noBus"] = TControllerData{.Ip = TIpv4::Parse(a)};
    records["noIp"] = TControllerData{.BusAdr = 1};
    engine.GetControllersInfo(records);
    EXPECT_FALSE(records.at("noBus").Sid);
    EXPECT_FALSE(records.at("noIp").Sid);
    // Each refusal is logged: one line with the address and the BusAddressFault text, one with the
    // BadTargetIp text.
    EXPECT_TRUE(log.join('\n').contains(a + ": " + BusAddressFault(QString())));
    EXPECT_TRUE(log.join('\n').contains(zv::msg::BadTargetIp(QString())));
    // Both records were refused before any datagram went out.
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

// A settings record for the device with the given MAC, found by address at `from`.
TControllerData settings(const QString &mac, const QString &from, const QString &ip, const QString &mask,
                         const QString &gw)
{
    // The new address, mask and gateway, with the MAC as Sid; the adapter's second part is the
    // device's current address, where the packet goes.
    TControllerData rec{.Ip = TIpv4::Parse(ip), .Sid = TSerial::Parse(mac)};
    rec.Lan->GW = gw == "0.0.0.0" ? TIpv4{} : TIpv4::Parse(gw);  // no gateway
    rec.Lan->MASK = TIpv4::Parse(mask);
    rec.Lan->Adapter = TAdapter{QString(), from};
    return rec;
}

TEST_F(Discovery, SettingsAreTakenByTheNamedDeviceWhichThenAnswersAtItsNewAddress)
{
    startSite({converter(a, "00-03-FF-AA-BB-CC"), converter(b, "00-03-FF-00-00-02")});
    const QString moved = SimAddress(7);
    TControllerDict change;
    change["AABBCC"] = settings("00-03-FF-AA-BB-CC", a, moved, "255.0.0.0", "127.0.0.1");
    change["AABBCC"].Lan->IP1 = TIpv4::Parse("127.0.0.9");
    // The same packet sent to the other device names a MAC that is not its own.
    change["other"] = change["AABBCC"];
    // Sent to b, which takes nothing because the MAC is a's.
    change["other"].Lan->Adapter = TAdapter{QString(), b};
    // True, though b ignored its packet: the engine only sends.
    EXPECT_TRUE(engine.SetNetSettings(change));
    // No answer is awaited; the device's record says when it has moved.
    ASSERT_EQ(sim.device(0).value("settingsTaken").toArray().size(), 1);

    TControllerDict found;
    engine.GetDataFromIP(moved, found);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(TextOf(found.at("AABBCC").Lan->MASK), "255.0.0.0");
    EXPECT_EQ(found.at("AABBCC").Lan->Adapter, (TAdapter{QString(), moved}));
    // b received exactly one datagram, the settings packet, and took none.
    EXPECT_TRUE(sim.device(1).value("settingsTaken").toArray().isEmpty());
    EXPECT_EQ(sim.device(1).value("receivedTotal").toInt(), 1);
}

TEST_F(Discovery, SettingsWithoutADeviceAddressOrWithMissingFieldsAreNotSent)
{
    startSite({converter(a, "00-03-FF-AA-BB-CC")});
    const TControllerData good = settings("00-03-FF-AA-BB-CC", a, SimAddress(8), "255.0.0.0", "127.0.0.1");
    TControllerDict change;
    // Three adapter texts that give no device address: empty, an address with no backslash, and an
    // address with nothing after the backslash.
    for (const QString &adapter : {QString(), a, a + u'\\'}) {
        TControllerData r = good;
        r.Lan->Adapter = TAdapter::FromText(adapter);
        change[QStringLiteral("adapter:") + adapter] = r;
    }
    TControllerData noMask = good;
    // A record without a mask.
    noMask.Lan->MASK.reset();
    change["noMask"] = noMask;
    TControllerData shortSid = good;
    // A serial of five pairs, one short of a MAC.
    shortSid.Sid = TSerial::Parse("00-03-FF-AA-BB");
    change["shortSid"] = shortSid;
    // All five records are refused, so the call returns false and the device receives nothing.
    EXPECT_FALSE(engine.SetNetSettings(change));
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
    EXPECT_EQ(log.size(), 2);
}

TEST_F(Discovery, BrokenSettingsAreRefusedAndOnlyAnAcceptedOutsideGatewayIsSent)
{
    startSite({converter(a, "00-03-FF-AA-BB-CC")});
    const QString mac = "00-03-FF-AA-BB-CC";
    const QString moved = SimAddress(7);
    const QString outside = "127.254.254.1";  // beyond the /24 of the new address
    TControllerDict change;
    // The numbered keys fix the order of outcomes; the first three records are broken each one
    // way: a mask with a hole, the network address itself, and a gateway outside the new subnet.
    change["1-hole"] = settings(mac, a, moved, "255.255.0.255", "0.0.0.0");
    change["2-network"] = settings(mac, a, moved.section('.', 0, 2) + ".0", "255.255.255.0", "0.0.0.0");
    change["3-gateway"] = settings(mac, a, moved, "255.255.255.0", outside);
    change["4-accepted"] = settings(mac, a, moved, "255.255.255.0", outside);
    // Only keys in the second argument may keep a gateway outside the subnet; 3-gateway and
    // 4-accepted are otherwise identical.
    const std::vector<TNetSetOutcome> outcomes = engine.ApplyNetSettings(change, {"4-accepted"});

    ASSERT_EQ(outcomes.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(outcomes[i].status, TNetSetStatus::Refused) << outcomes[i].key.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("Настройки для %1 не отправлены: %2").arg(mac, outcomes[i].text)))
            << log.join('\n').toStdString();
    }
    // The refusal names the gateway and the new address with its mask.
    EXPECT_EQ(outcomes[2].text, QStringLiteral("шлюз %1 вне подсети %2/255.255.255.0").arg(outside, moved));
    EXPECT_EQ(outcomes[3].status, TNetSetStatus::Confirmed);
    const QJsonArray taken = sim.device(0).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 1);  // the accepted record alone reached the device
    EXPECT_EQ(taken[0].toObject().value("gw").toString(), outside);
    // Without acceptance the same outside gateway is refused again, so SetNetSettings reports
    // false.
    EXPECT_FALSE(engine.SetNetSettings({{"again", change["3-gateway"]}}));
}

TEST_F(Discovery, AddressHeldByAnotherDeviceIsNotTakenWhileAFreeOneIs)
{
    startSite({converter(a, "00-03-FF-AA-BB-CC"), converter(b, "00-03-FF-00-00-02")});
    const QString moved = SimAddress(8);
    TControllerDict change;
    // Device a is asked to move onto b's address, which b answers; b is asked to move to an
    // address nobody holds.
    change["1-taken"] = settings("00-03-FF-AA-BB-CC", a, b, "255.0.0.0", "127.0.0.1");
    change["2-free"] = settings("00-03-FF-00-00-02", b, moved, "255.0.0.0", "127.0.0.1");
    const std::vector<TNetSetOutcome> outcomes = engine.ApplyNetSettings(change);

    ASSERT_EQ(outcomes.size(), 2u);
    // The probe found b at the new address and named its MAC, so a's record stopped there.
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::Taken);
    const QString clash = QStringLiteral("Адрес %1 уже занят устройством 00-03-FF-00-00-02").arg(b);
    EXPECT_EQ(outcomes[0].text, clash);
    EXPECT_TRUE(log.contains(clash)) << log.join('\n').toStdString();
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);  // not even the settings packet
    // The probe of the free address went unanswered, and the record went on.
    EXPECT_EQ(outcomes[1].status, TNetSetStatus::Confirmed);
    EXPECT_EQ(sim.device(1).value("settingsTaken").toArray().size(), 1);
}

TEST_F(Discovery, ConfirmationWaitsForTheDeviceAtItsNewAddress)
{
    // Each case restarts the site with extra members in the device's description, a timeout and
    // the status expected.
    struct Case {
        const char *name;
        QJsonObject member;
        int timeoutMs;
        TNetSetStatus status;
    };
    const Case cases[] = {
        {"takes the settings", {}, 5000, TNetSetStatus::Confirmed},
        // Answers only after the first requests at the new address went unanswered.
        {"takes them late", {{"settingsDelayMs", 1200}}, 5000, TNetSetStatus::Confirmed},
        {"ignores them", {{"ignoresSettings", true}}, 1200, TNetSetStatus::NoAnswer},
    };
    for (const Case &c : cases) {
        QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
        for (auto it = c.member.begin(); it != c.member.end(); ++it)
            dev[it.key()] = it.value();
        startSite({dev});
        log.clear();
        engine.FProbeNewAddress = false;  // nothing else lives here; the probe is tried elsewhere
        // Long enough for the late device to move and answer, short for the one that never moves.
        engine.FConfirmTimeOut = c.timeoutMs;
        const QString moved = SimAddress(9);
        const std::vector<TNetSetOutcome> outcomes =
            engine.ApplyNetSettings({{"k", settings("00-03-FF-AA-BB-CC", a, moved, "255.255.255.0", SimAddress(1))}});
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        EXPECT_EQ(outcomes[0].status, c.status) << c.name;
        // No reason in parentheses here: the computer lies in the new address's subnet.
        const QString text = c.status == TNetSetStatus::Confirmed ? "Подтверждено" : "Нет ответа по новому адресу";
        EXPECT_EQ(outcomes[0].text, text) << c.name;  // 127.x lies in the loopback interface's subnet
        EXPECT_EQ(log, QStringList{"Настройки для 00-03-FF-AA-BB-CC: " + text}) << c.name;
        const QJsonObject taken = sim.device(0).value("settingsTaken").toArray().at(0).toObject();
        EXPECT_EQ(taken.value("ip").toString(), moved) << c.name;
        // The simulator keeps no settings entry pending once the case is over.
        EXPECT_FALSE(taken.contains("pending")) << c.name;
        // Stopped so the next case can start its own site.
        sim.stop();
    }
}

TEST_F(Discovery, WithoutConfirmationARecordIsSentAndLeftAtThat)
{
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    dev["ignoresSettings"] = true;
    startSite({dev});
    // With confirmation off the engine only sends: the outcome is Sent, which counts as succeeded.
    engine.FConfirmNewSettings = false;
    const std::vector<TNetSetOutcome> outcomes =
        engine.ApplyNetSettings({{"k", settings("00-03-FF-AA-BB-CC", a, a, "255.255.0.0", SimAddress(1))}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::Sent);
    EXPECT_TRUE(outcomes[0].succeeded());
    // The address is unchanged: no probe; no confirmation asked: one datagram in all.
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 1);
    EXPECT_TRUE(log.isEmpty());
}

// Runs work on a thread of its own until simulated device n has received `more` datagrams
// more than it had, then stops every run: the run must end, and nothing reach any device after
// the stop. The devices are silent, so the stop lands in a wait.
void StopInASilentWait(SimSiteRunner &sim, int n, int more, const std::function<void()> &work)
{
    // The number of devices comes from the simulator's state, so the check after the stop covers
    // all of them.
    const int devices = static_cast<int>(sim.state().value("devices").toArray().size());
    const int before = sim.device(n).value("receivedTotal").toInt();
    std::future<void> run = std::async(std::launch::async, work);
    // Polls the counter; the run must not end before device n has its datagrams, or the stop would
    // not land in a wait.
    while (sim.device(n).value("receivedTotal").toInt() < before + more)
        ASSERT_NE(run.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "ended before it sent";
    // Each device's count at the moment of the stop, compared afterwards.
    std::vector<int> atStop;
    for (int i = 0; i < devices; ++i)
        atStop.push_back(sim.device(i).value("receivedTotal").toInt());
    StopAll();
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // it ends, and not by a timeout
    run.get();
    // No device received anything after the stop.
    for (int i = 0; i < devices; ++i)
        EXPECT_EQ(sim.device(i).value("receivedTotal").toInt(), atStop[static_cast<size_t>(i)]) << "device " << i;
}

TEST_F(Discovery, StopDuringASilentWaitOfASearchEndsItWithNothingSentAfterIt)
{
    // a answers nothing; b answers its discovery but acknowledges no CAN datagram, so the
    // enumeration behind it waits for its acknowledgement.
    QJsonObject mute = converter(a, "00-03-FF-AA-BB-01");
    // a never answers, so discovery at a waits; b answers discovery but drops the acknowledgements
    // of its first 1000 CAN datagrams.
    mute["faults"] = QJsonObject{{"silent", true}};
    QJsonObject deaf = converter(b, "00-03-FF-AA-BB-02", {SimController("00-03-FF-00-00-01", 1)});
    deaf["faults"] = QJsonObject{{"ackDropFirst", 1000}};
    startSite({mute, deaf});
    engine.setReplyWaitMs(600000);  // only the stop can end a wait in time
    struct Case {
        const char *what;
        int device;
        int more;  // its datagrams until the wait
        QStringList addresses;
    };
    // Discovery at a waits after its one datagram; the enumeration at b after two, its discovery
    // and its first CAN datagram.
    const Case cases[] = {{"discovery at an address", 0, 1, {a}}, {"enumeration behind a LAN device", 1, 2, {b}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh stop token for each case, since the previous case ended with StopAll.
        engine.SetStop(TStopToken());
        TSiteSearchResult result;
        StopInASilentWait(sim, c.device, c.more, [&] {
            result = RunSiteSearch(engine, TSiteSearch{c.addresses, true, {}});
        });
        // A stopped search says so in its result.
        EXPECT_TRUE(result.Stopped);
    }
}

TEST_F(Discovery, StopDuringTheConfirmationOfNewSettingsEndsItWithNothingSentAfterIt)
{
    // The device ignores its settings; a silent one holds the new address, so the
    // confirmation asks there again and again.
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    dev["ignoresSettings"] = true;
    QJsonObject there = converter(b, "00-03-FF-AA-BB-DD");
    there["faults"] = QJsonObject{{"silent", true}};
    startSite({dev, there});
    // No probe, and a timeout long enough that only the stop ends the wait; the silent device at b
    // holds the new address, so every request there goes unanswered.
    engine.FProbeNewAddress = false;
    engine.FConfirmTimeOut = 600000;
    std::vector<TNetSetOutcome> outcomes;
    // The stop comes once b has received its first request at the new address.
    StopInASilentWait(sim, 1, 1, [&] {
        outcomes = engine.ApplyNetSettings({{"k", settings("00-03-FF-AA-BB-CC", a, b, "255.0.0.0", "0.0.0.0")}});
    });
    ASSERT_EQ(outcomes.size(), 1u);
    // A confirmation cut short by the stop ends as NoAnswer.
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::NoAnswer);
}

TEST_F(Discovery, StopEndsTheWaitAtTheNewAddressAtOnce)
{
    QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
    dev["ignoresSettings"] = true;
    startSite({dev});
    engine.FProbeNewAddress = false;
    engine.FConfirmTimeOut = 60000;  // only the stop can end this wait in time
    // The stop fires from inside the progress callback as soon as the engine announces its wait at
    // the new address.
    engine.setSetPrgProc([](int, const QString &text, int) {
        if (text == "Ждём ответа по новому адресу")
            StopAll();
    });
    const std::vector<TNetSetOutcome> outcomes =
        engine.ApplyNetSettings({{"k", settings("00-03-FF-AA-BB-CC", a, SimAddress(9), "255.0.0.0", "0.0.0.0")}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::NoAnswer);
    // The reason in parentheses names the stop.
    EXPECT_EQ(outcomes[0].text, "Нет ответа по новому адресу (ожидание остановлено)");
}

}  // namespace

namespace {

TEST_F(Discovery, OnlyTheDeviceItselfAtItsNewAddressConfirmsNewSettings)
{
    // The device ignores its settings; a neighbour that saw the packet (it may go out by
    // broadcast) answers every request at the new address with exactly those settings.
    struct Case {
        const char *name;
        QString from;
        int port;
    };
    // A confirmation counts only from the new address and the device port; each case gets one or
    // both wrong.
    const Case cases[] = {
        {"another address, the device port", SimAddress(66), 5001},
        {"the device's old address, another port", a, 5002},
        {"another address, another port", SimAddress(66), 40000},
    };
    for (const Case &c : cases) {
        QJsonObject dev = converter(a, "00-03-FF-AA-BB-CC");
        dev["ignoresSettings"] = true;
        dev["faults"] = QJsonObject{
            {"hostile", QJsonObject{{"from", c.from}, {"port", c.port}, {"perDatagram", 0}, {"confirms", true}}}};
        startSite({dev});
        log.clear();
        engine.FProbeNewAddress = false;
        engine.FConfirmTimeOut = 1200;
        const QString moved = SimAddress(9);
        const std::vector<TNetSetOutcome> outcomes =
            engine.ApplyNetSettings({{"k", settings("00-03-FF-AA-BB-CC", a, moved, "255.255.255.0", SimAddress(1))}});
        ASSERT_EQ(outcomes.size(), 1u) << c.name;
        // Every forged answer was dropped, so the wait ran out.
        EXPECT_EQ(outcomes[0].status, TNetSetStatus::NoAnswer) << c.name;
        EXPECT_EQ(outcomes[0].text, "Нет ответа по новому адресу") << c.name;
        const QJsonObject device = sim.device(0);
        EXPECT_EQ(device.value("ip").toString(), a) << c.name;  // it never moved
        EXPECT_TRUE(device.value("settingsTaken").toArray().at(0).toObject().value("ignored").toBool()) << c.name;
        EXPECT_GE(device.value("hostileSent").toInt(), 1) << c.name;  // the forgeries went out
        sim.stop();
    }
}

TEST_F(Discovery, AReplyNamingAnotherAddressThanItsSenderIsDroppedFromSearchesAtAddresses)
{
    // 77 answers with 99 in its payload; whatever sits at 99 must never be asked.
    const QString liar = SimAddress(77);
    const QString named = SimAddress(99);
    QJsonObject dev = converter(liar, "00-03-FF-00-00-77", {SimController("00-03-FF-00-07-01", 1)});
    // The device at 77 names 99 in its reply payload.
    dev["reportsIp"] = named;
    QJsonObject bystander = converter(named, "00-03-FF-00-00-99");
    bystander["faults"] = QJsonObject{{"silent", true}};
    startSite({dev, bystander, converter(b, "00-03-FF-00-00-02", {SimController("00-03-FF-00-02-01", 1)})});
    const QString line = QStringLiteral("Устройство %1 сообщает адрес %2, пропущено").arg(liar, named);

    TControllerDict one;
    // The search at the liar's address keeps nothing and logs one line.
    engine.GetDataFromIP(liar, one);
    EXPECT_TRUE(one.empty());
    EXPECT_EQ(log, QStringList{line});

    // A site search over the liar and b, then over the liar alone: b alone is found, and the line
    // is logged once per search.
    for (const QStringList &where : {QStringList{liar, b}, QStringList{liar}}) {
        log.clear();
        TSiteSearch search;
        search.Addresses = where;
        search.Controllers = true;
        const TSiteSearchResult result = RunSiteSearch(engine, search);
        EXPECT_EQ(result.LanDevices, static_cast<int>(where.size()) - 1);
        for (const auto &[key, rec] : result.Found)
            EXPECT_EQ(rec.IpText(), b);
        EXPECT_EQ(log.count(line), 1) << log.join('\n').toStdString();
    }
    EXPECT_EQ(sim.device(0).value("cmdCounts").toObject().size(), 0);  // never enumerated
    EXPECT_EQ(sim.device(1).value("receivedTotal").toInt(), 0);         // 99 never asked

    // Whoever answers at an address holds it, whatever it names: a probe still sees it.
    log.clear();
    // b is asked to move onto the liar's address; the liar answers there, so the address counts as
    // taken and b takes nothing.
    const std::vector<TNetSetOutcome> outcomes = engine.ApplyNetSettings(
        {{"k", settings("00-03-FF-00-00-02", b, liar, "255.0.0.0", "127.0.0.1")}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::Taken);
    EXPECT_TRUE(sim.device(2).value("settingsTaken").toArray().isEmpty());
}

}  // namespace
