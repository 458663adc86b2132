// Controller firmware update against zvsim over loopback: the image must arrive byte for
// byte, with the progress and status lines of the transfer.
#include "FirmwareFixture.h"
#include "ZvControllerBootDeff.h"

#include <gtest/gtest.h>

namespace {

const QString Done = QString::fromUtf8(zv::status::Done);
const QString Failed = QString::fromUtf8(zv::status::Failed);

class ControllerFirmware : public ::testing::Test {
protected:

    // One device with the controller on bus 3; extra members go into that controller.
    void startSite(const QJsonObject &controllerExtra = {}, const QJsonObject &deviceExtra = {})
    {
        QJsonObject c = SimController("00-03-FF-00-00-03", 3);
        // The transfer alone: images follow each other without the controller's restart.
        c["rebootMs"] = 0;
        for (auto it = controllerExtra.begin(); it != controllerExtra.end(); ++it)
            c[it.key()] = it.value();
        ASSERT_TRUE(sim.start(OneDeviceSite(ip, QJsonArray{c}, deviceExtra)));
    }
    QJsonObject firmware() { return FirmwareOf(sim.device(0)); }

    QString ip = SimAddress(2);
    SimSiteRunner sim;
    RecordingEngine rec;
};

QJsonObject script(const QJsonArray &steps)
{
    return QJsonObject{{"fwScript", steps}};
}

}  // namespace

TEST_F(ControllerFirmware, ImagesOfEverySizeArriveByteForByte)
{
    startSite();
    // The transfer waits as its blocks need; the caller's own reply wait stays its own.
    rec.engine.setReplyWaitMs(700);
    const struct {
        int size;
        QJsonArray pages;
    } cases[] = {
        {1, {0}}, {5, {0}}, {12, {0}}, {250, {0}}, {256, {0}}, {257, {0, 1}}, {700, {0, 1, 2}}, {1000, {0, 1, 2, 3}},
    };
    int images = 0;
    for (const auto &c : cases) {
        rec.clear();
        const QByteArray file = ControllerFile(c.size, c.size);
        EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file)) << c.size;
        EXPECT_EQ(rec.statuses(ip, 3).last(), Done) << c.size;
        const QJsonObject fw = firmware();
        EXPECT_EQ(fw.value("images").toInt(), ++images);
        EXPECT_EQ(fw.value("image").toString(), Hex(file.mid(4))) << c.size;
        QJsonArray tail;
        const QJsonArray starts = fw.value("pageStarts").toArray();
        for (qsizetype i = starts.size() - c.pages.size(); i < starts.size(); ++i)
            tail.append(starts.at(i));
        EXPECT_EQ(tail, c.pages) << c.size;
    }
    EXPECT_EQ(rec.engine.ReplyWaitMs(), 700);
}

TEST_F(ControllerFirmware, LargestImageFillsTheWholeBuffer)
{
    startSite();
    const QByteArray file = ControllerFile(int(zv::ArrHexSize));
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_EQ(firmware().value("image").toString(), Hex(file.mid(4)));
}

TEST_F(ControllerFirmware, ProgressOfA1000ByteImageIsTenLinesThenDone)
{
    startSite();
    const QByteArray file = ControllerFile(1000);
    rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file);
    EXPECT_EQ(rec.statuses(ip, 3),
              (QStringList{"0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", Done}));
}

TEST_F(ControllerFirmware, RecoverableStatusSendsThePageAgain)
{
    // The second end block closes the page at 256..511 of a 700-byte image.
    startSite(script({QJsonObject{{"end", 1}, {"code", 8}}}));
    const QByteArray file = ControllerFile(700);
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    const QJsonObject fw = firmware();
    EXPECT_EQ(fw.value("pageStarts").toArray(), (QJsonArray{0, 1, 1, 2}));
    EXPECT_EQ(fw.value("image").toString(), Hex(file.mid(4)));
    EXPECT_EQ(rec.statuses(ip, 3).last(), Done);
}

TEST_F(ControllerFirmware, StatusCodesUpToTenAreRetriedFromElevenOnTheRunEnds)
{
    const struct {
        int code;
        bool fatal;
    } cases[] = {{0, false}, {10, false}, {11, true}, {14, true}, {16, true}, {17, true}};
    for (const auto &c : cases) {
        startSite(script({QJsonObject{{"end", 0}, {"code", c.code}}}));
        RecordingEngine r;
        const QByteArray file = ControllerFile(5);
        EXPECT_EQ(r.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file), !c.fatal) << c.code;
        const QStringList statuses = r.statuses(ip, 3);
        EXPECT_EQ(statuses.last(), c.fatal ? Failed : Done) << c.code;
        EXPECT_EQ(statuses.count(Done), c.fatal ? 0 : 1) << c.code;
        const QString errorLine = QStringLiteral("! %1 IP: %2 Адр: 3").arg(ContrErrTextOf(c.code), ip);
        EXPECT_EQ(r.plain().contains(errorLine), c.fatal) << c.code;
        EXPECT_EQ(firmware().value("images").toInt(), c.fatal ? 0 : 1) << c.code;
    }
}

TEST_F(ControllerFirmware, ImageEndRefusedWithBoardVersionErrorFails)
{
    startSite(script({QJsonObject{{"end", 2}, {"code", 14}}}));
    rec.engine.setReplyWaitMs(700);
    const QByteArray file = ControllerFile(700);
    EXPECT_FALSE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_TRUE(rec.plain().contains(QStringLiteral("! Ошибка версии платы IP: %1 Адр: 3").arg(ip)));
    EXPECT_EQ(rec.statuses(ip, 3).last(), Failed);
    EXPECT_EQ(rec.engine.ReplyWaitMs(), 700);
}

TEST_F(ControllerFirmware, TenEndBlocksWithoutReply31FailNineDoNot)
{
    for (int others : {9, 10}) {
        QJsonArray steps;
        for (int i = 0; i < others; ++i)
            steps.append(QJsonObject{{"end", i}, {"reply", "other"}});
        startSite(script(steps));
        RecordingEngine r;
        r.engine.setNeedLog(true);
        const QByteArray file = ControllerFile(5);
        EXPECT_EQ(r.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file), others < 10) << others;
        EXPECT_EQ(r.plain().count(QStringLiteral("Повтор блока 5 %1").arg(ip)), others);
        EXPECT_EQ(r.statuses(ip, 3).last(), others < 10 ? Done : Failed);
    }
}

TEST_F(ControllerFirmware, NullStreamReusesTheImageLoadedBefore)
{
    startSite();
    const QByteArray file = ControllerFile(300);
    ASSERT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, nullptr));
    EXPECT_EQ(firmware().value("images").toInt(), 2);
    EXPECT_EQ(firmware().value("image").toString(), Hex(file.mid(4)));
}

TEST_F(ControllerFirmware, NothingToSendFailsWithoutTraffic)
{
    startSite();
    const QByteArray headOnly("HEAD");
    const QByteArray tooLong = ControllerFile(int(zv::ArrHexSize) + 1);
    const QByteArray empty;
    const QByteArray *cases[] = {nullptr, &headOnly, &empty, &tooLong};
    for (const QByteArray *file : cases) {
        RecordingEngine r;
        EXPECT_FALSE(r.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, file));
        EXPECT_EQ(r.statuses(ip, 3), QStringList{Failed});
    }
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(ControllerFirmware, TooLongImageIsRefusedWithAClearLineAndForgotten)
{
    startSite();
    const QByteArray good = ControllerFile(20);
    ASSERT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &good));
    const int before = sim.device(0).value("receivedTotal").toInt();
    rec.clear();
    const QByteArray tooLong = ControllerFile(int(zv::ArrHexSize) + 1);
    EXPECT_FALSE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &tooLong));
    ASSERT_EQ(rec.plain().size(), 1);
    EXPECT_TRUE(rec.plain().front().contains("196609")) << rec.plain().front().toStdString();
    // A later call without a file must not flash the earlier image by surprise.
    EXPECT_FALSE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, nullptr));
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), before);
}

TEST_F(ControllerFirmware, SilentControllerEndsWithNoAnswerNotAsAFailure)
{
    startSite(QJsonObject{{"silent", true}});
    // The LAN device still acknowledges the blocks; the page end stays unanswered.
    rec.setBlockWaits(50, 50);
    qint64 acked = 0;
    rec.engine.setAckedProc([&](qint64 bytes) { acked += bytes; });
    const QByteArray file = ControllerFile(300);
    EXPECT_FALSE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_EQ(rec.engine.FwEnd(), TTransferEnd::NoAnswer);
    EXPECT_EQ(rec.statuses(ip, 3).last(), "Нет ответа");
    EXPECT_FALSE(rec.statuses(ip, 3).contains(Done));
    EXPECT_FALSE(rec.statuses(ip, 3).contains(Failed));
    // What the LAN device took of the first page counts, nothing beyond it.
    EXPECT_GT(acked, 0);
    EXPECT_LT(acked, 256);
}

TEST_F(ControllerFirmware, StopEndsTheRunWithOperationAborted)
{
    startSite();
    rec.engine.setFlashEventProc([this](const TFlashEvent &e) {
        rec.record(e);
        if (e.Status == TFlashEvent::State::Progress && e.Percent == 20)
            StopAll();
    });
    const QByteArray file = ControllerFile(1000);
    EXPECT_FALSE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_EQ(rec.statuses(ip, 3), (QStringList{"0%", "10%", "20%", QString::fromUtf8(zv::status::Stopped)}));
}

TEST_F(ControllerFirmware, TenPercentDatagramLossStillDeliversAnIdenticalImage)
{
    startSite({}, QJsonObject{{"faults", QJsonObject{{"loss", 0.1}}}});
    // Short waits keep the test quick; they stay well above a loaded machine's round trip.
    rec.setBlockWaits(200, 200);
    // Every image byte counts once as acknowledged, however often its block went out.
    qint64 acked = 0;
    rec.engine.setAckedProc([&](qint64 bytes) {
        EXPECT_GT(bytes, 0);
        acked += bytes;
    });
    const QByteArray file = ControllerFile(1500);
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    EXPECT_EQ(acked, 1500);
    const QJsonObject dev = sim.device(0);
    EXPECT_GT(dev.value("dropped").toInt(), 0);
    EXPECT_EQ(FirmwareOf(dev).value("image").toString(), Hex(file.mid(4)));
}

TEST_F(ControllerFirmware, LostAnswersAreAskedAgainAndTheImageArrivesOnce)
{
    // Acknowledgements and page answers lost on their way back: the device took the block,
    // the engine sends it again, and the device answers again without writing it twice.
    startSite({}, QJsonObject{{"faults", QJsonObject{{"replyLoss", 0.05}}}});
    rec.setBlockWaits(200, 200);
    const QByteArray file = ControllerFile(600);
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    const QJsonObject dev = sim.device(0);
    EXPECT_GT(dev.value("repliesLost").toInt(), 0);
    EXPECT_GT(dev.value("replayed").toInt(), 0);
    EXPECT_EQ(FirmwareOf(dev).value("images").toInt(), 1);
    EXPECT_EQ(FirmwareOf(dev).value("image").toString(), Hex(file.mid(4)));
}

TEST_F(ControllerFirmware, RetransmittedBlocksAreTakenOnce)
{
    // Every third acknowledgement is withheld: the block goes out again with the same
    // sequence number and must not be written twice.
    startSite({}, QJsonObject{{"faults", QJsonObject{{"ackDropEvery", 3}}}});
    rec.setBlockWaits(100, 100);
    const QByteArray file = ControllerFile(600);
    EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));
    const QJsonObject dev = sim.device(0);
    EXPECT_GT(dev.value("replayed").toInt(), 20);
    EXPECT_EQ(FirmwareOf(dev).value("image").toString(), Hex(file.mid(4)));
}

TEST_F(ControllerFirmware, ALossyLinkIsRiddenOutByEarlyRepeatsWithEveryBlockOnTheBusOnce)
{
    // A tenth of the datagrams lost each way, behind a device that answers after 2 ms.
    startSite({}, QJsonObject{{"faults", QJsonObject{{"loss", 0.1}, {"replyLoss", 0.1}, {"latencyMs", 2}}}});
    // The data blocks keep their usual wait: only their missing acknowledgements are
    // repeated early. A lost reply to a page end costs its whole wait, kept short here.
    rec.setBlockWaits(zv::fw::DataTimeOutMs, 1000);
    rec.engine.setNeedLog(false);
    const uint16_t firstSeq = rec.engine.LastSequence();
    const QByteArray file = ControllerFile(1500);
    ASSERT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file));

    const QJsonObject dev = sim.device(0);
    const int lost = dev.value("dropped").toInt() + dev.value("repliesLost").toInt();
    EXPECT_GT(lost, 0);
    EXPECT_EQ(FirmwareOf(dev).value("images").toInt(), 1);
    EXPECT_EQ(FirmwareOf(dev).value("image").toString(), Hex(file.mid(4)));
    // Every sequence number reached the bus once; its repeats were answered from the
    // device's cache.
    const int exchanges = uint16_t(rec.engine.LastSequence() - firstSeq);
    EXPECT_EQ(dev.value("passedToBus").toInt(), exchanges);
    EXPECT_GT(dev.value("replayed").toInt(), 0);
    // A loss costs a repeat or two, not a run of them.
    EXPECT_GT(rec.engine.Retransmissions(), 0u);
    EXPECT_LE(rec.engine.Retransmissions(), quint64(3 * lost));
}
