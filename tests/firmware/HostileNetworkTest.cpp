// A hostile or merely noisy network on loopback: while the real engine flashes
// controllers, flashes a reader and searches, a second sender on another loopback address
// answers every datagram first (forged acknowledgements, replies and discovery replies,
// forged relay replies with good CRCs, junk of odd lengths up to 65507 bytes, empty and
// wrong-sequence datagrams) and keeps sending between requests.
#include "FirmwareFixture.h"
#include "ZvControllerBootDeff.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <thread>

#include <unistd.h>

namespace {

const QString Done = QString::fromUtf8(zv::status::Done);

QJsonObject hostile(int n)
{
    return QJsonObject{{"hostile", QJsonObject{{"from", SimAddress(n)}, {"perDatagram", 6}, {"everyMs", 30}}}};
}

class HostileNetwork : public ::testing::Test {
protected:

    // A LAN controller with a reader on channel 0, and a converter with two controllers;
    // each device has its hostile neighbour. deviceExtra goes into both devices.
    void startSite(const QJsonObject &deviceExtra = {})
    {
        QJsonObject lan{{"ip", lanIp},
                        {"mac", "00-03-FF-00-00-01"},
                        {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1)}},
                        {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}}}},
                        {"faults", hostile(203)}};
        QJsonObject conv{{"ip", convIp},
                         {"mac", "00-03-FF-00-00-02"},
                         {"controllers", QJsonArray{SimController("00-03-FF-00-00-11", 1, 3, 2, "2.7"),
                                                    SimController("00-03-FF-00-00-12", 2, 3, 2, "2.7")}},
                         {"faults", hostile(204)}};
        for (auto it = deviceExtra.begin(); it != deviceExtra.end(); ++it) {
            QJsonObject f = lan.value("faults").toObject();
            f[it.key()] = it.value();
            lan["faults"] = f;
            f = conv.value("faults").toObject();
            f[it.key()] = it.value();
            conv["faults"] = f;
        }
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{lan, conv}}}));
    }

    QString lanIp = SimAddress(2);
    QString convIp = SimAddress(3);
    SimSiteRunner sim;
};

}  // namespace

TEST_F(HostileNetwork, FlashReaderTransferAndSearchEndWithIntactImagesAndNothingForged)
{
    startSite();
    const QByteArray controllerFile = ControllerFile(1500);
    const QByteArray readerFile = PatternBytes(3000, 3);

    RecordingEngine flasher;
    RecordingEngine reader;
    RecordingEngine searcher;
    reader.engine.setConQual(5);
    TControllerDict found;

    QElapsedTimer clock;
    clock.start();
    std::thread flashing([&] {
        flasher.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(convIp), 1}, &controllerFile);
        flasher.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(convIp), 2}, &controllerFile);
    });
    std::thread readerFlashing([&] {
        reader.engine.setReaderImage(readerFile);
        reader.engine.RdrUpdateFw(TTarget{*TIpv4::Parse(lanIp), 1}, 0);
    });
    std::thread searching([&] {
        searcher.engine.setReplyWaitMs(500);
        searcher.engine.GetDataFromIP(lanIp, found);
        searcher.engine.GetDataFromIP(convIp, found);
        searcher.engine.GetDataFromIP(SimAddress(9), found);  // nobody there
        searcher.engine.GetControllers(found);
        searcher.engine.GetControllersInfo(found);
    });
    flashing.join();
    readerFlashing.join();
    searching.join();
    RecordProperty("elapsed_ms", QString::number(clock.elapsed()).toStdString());

    // Every image that arrived is the file, and every "Завершено" stands for one.
    const QJsonObject conv = sim.device(1);
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(FirmwareOf(conv, c).value("images").toInt(), 1) << c;
        EXPECT_EQ(FirmwareOf(conv, c).value("image").toString(), Hex(controllerFile.mid(4))) << c;
        EXPECT_EQ(flasher.statuses(convIp, c + 1).count(Done), 1) << c;
    }
    const QJsonObject r = sim.device(0).value("readers").toArray().at(0).toObject();
    EXPECT_EQ(r.value("image").toString(), Hex(readerFile));
    EXPECT_EQ(reader.statuses(lanIp, 1, 0).count(Done), 1);
    EXPECT_GT(sim.device(0).value("hostileSent").toInt(), 100);
    EXPECT_GT(conv.value("hostileSent").toInt(), 100);

    // The search found the site as it is: three controllers, each with what it reported.
    ASSERT_EQ(found.size(), 3u);
    const struct {
        QString key;
        QString ip;
        QString bus;
    } want[] = {{"000001", lanIp, "1"}, {"000011", convIp, "1"}, {"000012", convIp, "2"}};
    for (const auto &w : want) {
        ASSERT_EQ(found.count(w.key), 1u) << w.key.toStdString();
        const TControllerData &rec = found.at(w.key);
        EXPECT_EQ(rec.IpText(), w.ip);
        EXPECT_EQ(rec.BusText(), w.bus);
        EXPECT_EQ(rec.SidText(), "00-03-FF-" + w.key.mid(0, 2) + "-" + w.key.mid(2, 2) + "-" + w.key.mid(4, 2));
        EXPECT_FALSE(rec.Hw.isEmpty()) << w.key.toStdString();
    }
    EXPECT_EQ(found.at("000011").Fw, "2.7");
}

TEST_F(HostileNetwork, DevicesThatDropEverythingAreNeverReportedAsFlashedOrFound)
{
    // The devices take nothing; the neighbour still sees every datagram and answers it
    // with acknowledgements that copy its sequence number, page-end replies, relay
    // replies with good CRCs and a discovery reply for 10.66.66.66.
    startSite(QJsonObject{{"silent", true}});
    const QByteArray controllerFile = ControllerFile(300);

    RecordingEngine flasher;
    flasher.engine.setReplyWaitMs(300);
    flasher.setBlockWaits(300, 300);
    EXPECT_FALSE(flasher.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(convIp), 1}, &controllerFile));
    EXPECT_FALSE(flasher.statuses(convIp, 1).contains(Done));

    RecordingEngine reader;
    reader.engine.setConQual(5);
    reader.engine.setReaderImage(PatternBytes(100));
    reader.engine.RdrUpdateFw(TTarget{*TIpv4::Parse(lanIp), 1}, 0);
    EXPECT_FALSE(reader.statuses(lanIp, 1, 0).contains(Done));
    QString text = "kept";
    EXPECT_FALSE(reader.engine.GetRdrData(TTarget{*TIpv4::Parse(lanIp), 1}, 0, text));
    EXPECT_EQ(text, "kept");

    TControllerDict found;
    TZvControllerBoot searcher;
    searcher.GetDataFromIP(lanIp, found);
    EXPECT_TRUE(found.empty());

    const QJsonObject conv = sim.device(1);
    EXPECT_EQ(FirmwareOf(conv, 0).value("images").toInt(), 0);
    EXPECT_GT(conv.value("hostileSent").toInt(), 0);
}

TEST_F(HostileNetwork, DatagramsFromSourcePort0EndNoWait)
{
    // Port 0 once stood for "nothing arrived", so each of these ended the wait it met.
    if (geteuid() != 0)
        GTEST_SKIP() << "sending from UDP source port 0 needs a raw socket (root)";
    startSite(QJsonObject{{"hostile", QJsonObject{{"from", SimAddress(66)}, {"port", 0}, {"perDatagram", 9}}}});
    const QByteArray controllerFile = ControllerFile(2000);
    const QByteArray readerFile = PatternBytes(600, 5);

    RecordingEngine flasher;
    EXPECT_TRUE(flasher.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(convIp), 1}, &controllerFile));
    RecordingEngine reader;
    reader.engine.setConQual(5);
    reader.engine.setReaderImage(readerFile);
    EXPECT_TRUE(reader.engine.RdrUpdateFw(TTarget{*TIpv4::Parse(lanIp), 1}, 0));

    TZvControllerBoot searcher;
    TControllerDict one;
    searcher.GetDataFromIP(convIp, one);
    EXPECT_EQ(one.size(), 1u);
    TControllerDict range;
    searcher.GetDataFromIPRange({lanIp, convIp}, range);
    EXPECT_EQ(range.size(), 2u);
    TControllerData info;
    info.Ip = TIpv4::Parse(convIp);
    info.BusAdr = 2;
    searcher.Endpoint().Open();
    searcher.QueryControllerInfo(info);
    EXPECT_EQ(info.SidText(), "00-03-FF-00-00-12");

    // The converter holds the address: the probe sees it, so the LAN controller keeps its own.
    TControllerData move;
    move.Ip = TIpv4::Parse(convIp);
    move.Lan->MASK = TIpv4::Parse("255.0.0.0");
    move.Lan->GW = TIpv4::Parse("127.0.0.1");
    move.Sid = TSerial::Parse("00-03-FF-00-00-01");
    move.Lan->Adapter = TAdapter{QString(), lanIp};
    const std::vector<TNetSetOutcome> outcomes = searcher.ApplyNetSettings({{"k", move}});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].status, TNetSetStatus::Taken);

    const QJsonObject lan = sim.device(0);
    const QJsonObject conv = sim.device(1);
    EXPECT_EQ(FirmwareOf(conv, 0).value("images").toInt(), 1);
    EXPECT_EQ(FirmwareOf(conv, 0).value("image").toString(), Hex(controllerFile.mid(4)));
    EXPECT_EQ(lan.value("readers").toArray().at(0).toObject().value("image").toString(), Hex(readerFile));
    EXPECT_TRUE(lan.value("settingsTaken").toArray().isEmpty());
    EXPECT_EQ(lan.value("ip").toString(), lanIp);
    EXPECT_GT(lan.value("hostileSent").toInt(), 100);
    EXPECT_GT(conv.value("hostileSent").toInt(), 100);
}
