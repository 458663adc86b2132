// Reader data and reader firmware through the RBus-over-LAN relay of a zvsim LAN controller.
#include "FirmwareFixture.h"
#include "RBusFrame.h"
#include "ZvControllerBootDeff.h"

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Both status texts come from UTF-8 constants, so they compare equal to the statuses the recording
// engine keeps.
const QString Done = QString::fromUtf8(zv::status::Done);
const QString Failed = QString::fromUtf8(zv::status::Failed);

// Builds the expected block numbers as a JSON array, so the simulator's blockLog, also a JSON
// array, can be compared with EXPECT_EQ in one step.
QJsonArray blocks(std::initializer_list<int> numbers)
{
    QJsonArray a;
    for (int n : numbers)
        a.append(n);
    return a;
}

// Inclusive at both ends, so range(0, 9) gives ten numbers, one for each 32-byte block of a
// 320-byte file; it gives an empty array when from is greater than to.
QJsonArray range(int from, int to)
{
    QJsonArray a;
    for (int n = from; n <= to; ++n)
        a.append(n);
    return a;
}

class Readers : public ::testing::Test {
protected:

    // A LAN controller (bus 1) with a reader on channel 0 configured by extra, and a plain
    // RD-A1 reader on channel 2.
    void startSite(const QJsonObject &reader0 = {})
    {
        // Defaults for reader 0; each key of reader0 replaces a default or adds a script key, so
        // {"pauseAtBlock", 5} keeps type 11 and version 3.5.
        QJsonObject r0{{"chan", 0}, {"type", 11}, {"fw", "3.5"}};
        for (auto it = reader0.begin(); it != reader0.end(); ++it)
            r0[it.key()] = it.value();
        // Nothing sits on channel 1, so tests that go over all channels see no status for it.
        const QJsonObject r2{{"chan", 2}, {"type", 14}, {"fw", "2.17"}};
        ASSERT_TRUE(sim.start(OneDeviceSite(ip, QJsonArray{SimController("00-03-FF-00-00-01", 1)},
                                            QJsonObject{{"readers", QJsonArray{r0, r2}}})));
    }
    // index is the position in the readers array, not the channel: reader(1) is the reader on
    // channel 2.
    QJsonObject reader(int index) { return sim.device(0).value("readers").toArray().at(index).toObject(); }
    // Flashes channel 0 with the file, without the pauses around a channel.
    void flash(const QByteArray &file)
    {
        // The image is set before RdrUpdateFw, which takes no file of its own.
        rec.engine.setReaderImage(file);
        rec.engine.RdrUpdateFw(TTarget{*TIpv4::Parse(ip), 1}, 0);
    }

    QString ip = SimAddress(2);
    SimSiteRunner sim;
    RecordingEngine rec;
    // Tests look for log lines through plain() and lines, so logging is switched on here; it
    // returns rec so the looping tests can hold a reference.
    RecordingEngine &setup()
    {
        rec.engine.setConQual(5);  // no relay pauses: the timing is not what is tested here
        rec.engine.setNeedLog(true);
        return rec;
    }
};

}  // namespace

TEST_F(Readers, FilesArriveWholeInNumbered32ByteBlocks)
{
    startSite();
    setup();
    const struct {
        int size;
        QJsonArray blocks;
        QStringList statuses;
    } cases[] = {
        {64, blocks({0, 1}), {"BOOT", "0%", "10%", Done}},
        {65, blocks({0, 1, 2}), {"BOOT", "0%", "10%", "20%", Done}},
        {320, range(0, 9), {"BOOT", "0%", "10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%", Done}},
    };
    // The site is started once for all three cases, so the reader's flash count grows by one with
    // each case.
    int flashes = 0;
    for (const auto &c : cases) {
        rec.clear();
        const QByteArray file = PatternBytes(c.size, c.size);
        flash(file);
        const QJsonObject r = reader(0);
        // Pre-incrementing flashes means the three cases expect counts of 1, 2 and 3.
        EXPECT_EQ(r.value("flashes").toInt(), ++flashes);
        EXPECT_EQ(r.value("image").toString(), Hex(file)) << c.size;
        const QJsonArray log = r.value("blockLog").toArray();
        // The blocks of this run are the last ones the reader logged.
        const QJsonArray thisRun = QJsonArray::fromVariantList(log.toVariantList().mid(log.size() - c.blocks.size()));
        EXPECT_EQ(thisRun, c.blocks) << c.size;
        EXPECT_EQ(rec.statuses(ip, 1, 0), c.statuses) << c.size;
        EXPECT_TRUE(rec.plain().contains("Конец загрузки"));
        // A false boot flag means the reader was sent back to its application after the whole
        // image arrived.
        EXPECT_FALSE(r.value("boot").toBool());
    }
}

// The reader pauses at block 5, and the block number in its resume answer decides what follows: 6
// continues without a repeat, while 5 sends block 5 a second time, so the log holds eleven
// entries.
TEST_F(Readers, PauseIsFollowedByTheBlockTheResumeAnswerNames)
{
    const struct {
        int resumeBlock;
        QJsonArray blocks;
    } cases[] = {
        {6, blocks({0, 1, 2, 3, 4, 5, 6, 7, 8, 9})},
        {5, blocks({0, 1, 2, 3, 4, 5, 5, 6, 7, 8, 9})},
    };
    for (const auto &c : cases) {
        // The site is restarted for each case, so blockLog and resumes hold only this case's run.
        startSite(QJsonObject{{"pauseAtBlock", 5}, {"resumeBlock", c.resumeBlock}});
        RecordingEngine &r = setup();
        r.clear();
        const QByteArray file = PatternBytes(320);
        flash(file);
        const QJsonObject st = reader(0);
        EXPECT_EQ(st.value("blockLog").toArray(), c.blocks) << c.resumeBlock;
        EXPECT_EQ(st.value("resumes").toInt(), 1);
        EXPECT_EQ(st.value("image").toString(), Hex(file));
        EXPECT_TRUE(r.plain().contains("Запросил паузу для блока N 5"));
        EXPECT_EQ(r.statuses(ip, 1, 0).last(), Done);
    }
}

TEST_F(Readers, TransferThatEndsInAnErrorIsNotReportedAsDone)
{
    const struct {
        QJsonObject script;
        QString line;          // the verbose line or status that names the error
        bool backToApp;        // the reader is sent back to its application (never after a failed transfer)
        QString finalStatus;
    } cases[] = {
        {QJsonObject{{"errorBlock", 2}, {"errorCode", 11}, {"errorTimes", 3}}, "Ошибка передачи блока N 2", false, Failed},
        {QJsonObject{{"errorBlock", 1}, {"errorCode", 42}, {"errorTimes", 1}}, QString::fromUtf8(zv::status::UnknownError), false, Failed},
        {QJsonObject{{"errorBlock", 1}, {"errorCode", 1}, {"errorTimes", 1}}, "ERROR MODEL", false, "ERROR MODEL"},
        {QJsonObject{{"errorBlock", 1}, {"errorCode", 2}, {"errorTimes", 1}}, "ERROR DEVICE", false, "ERROR DEVICE"},
        {QJsonObject{{"errorBlock", 3}, {"errorCode", 8}, {"errorTimes", 2}}, "ERROR DECODE BLOCK", true, Done},
    };
    // Each case restarts the site with its own error script: the error block, the code returned
    // and how many times it is returned.
    for (const auto &c : cases) {
        startSite(c.script);
        RecordingEngine &r = setup();
        r.clear();
        flash(PatternBytes(200));
        const QStringList statuses = r.statuses(ip, 1, 0);
        EXPECT_TRUE(r.lines.join('\n').contains(c.line)) << c.line.toStdString();
        // The last status decides the outcome, and Done may appear only once, and only when it is
        // that final status.
        EXPECT_EQ(statuses.last(), c.finalStatus) << c.line.toStdString();
        EXPECT_EQ(statuses.count(Done), c.finalStatus == Done ? 1 : 0) << c.line.toStdString();
        // A reader that was not sent back stays in its boot loader.
        EXPECT_EQ(reader(0).value("boot").toBool(), !c.backToApp) << c.line.toStdString();
        // The reader runs only an image that arrived whole.
        if (!c.backToApp) {
            EXPECT_EQ(reader(0).value("flashes").toInt(), 0) << c.line.toStdString();
        }
    }
}

TEST_F(Readers, LastBlockWhoseReplyWasLostIsSentAgainNotTakenForTheEnd)
{
    // The reader stays silent once when block 2 arrives, so the reply to the last block of a
    // 65-byte file (blocks 0, 1 and 2) is lost.
    startSite(QJsonObject{{"silentAtBlock", 2}});
    setup();
    // The block sent again counts once among the bytes the reader took.
    qint64 acked = 0;
    // Sums the byte counts that the engine reports as taken by the reader.
    rec.engine.setAckedProc([&](qint64 bytes) { acked += bytes; });
    const QByteArray file = PatternBytes(65);
    flash(file);
    // 65 = 32 + 32 + 1: the repeated one-byte block counts once.
    EXPECT_EQ(acked, 65);
    EXPECT_EQ(reader(0).value("blockLog").toArray(), blocks({0, 1, 2, 2}));
    EXPECT_EQ(reader(0).value("image").toString(), Hex(file));
    EXPECT_TRUE(rec.plain().contains("Неверная длина ответа, повторяю"));
    EXPECT_EQ(rec.statuses(ip, 1, 0).last(), Done);
}

TEST_F(Readers, StopDuringTheTransferLeavesTheReaderInItsBootLoaderWithoutDone)
{
    startSite();
    setup();
    // This callback records each event itself, so statuses still holds what came before the stop.
    // The stop is raised when channel 0 reports 20%, with blocks still left to send.
    rec.engine.setFlashEventProc([this](const TFlashEvent &e) {
        rec.record(e);
        if (e.Chan == 0 && e.Status == TFlashEvent::State::Progress && e.Percent == 20)
            StopAll();
    });
    flash(PatternBytes(320));
    const QStringList statuses = rec.statuses(ip, 1, 0);
    EXPECT_EQ(statuses.last(), QString::fromUtf8(zv::status::Stopped));
    EXPECT_FALSE(statuses.contains(Done));
    // Sent back now, the reader would start the part of the file it has.
    EXPECT_TRUE(reader(0).value("boot").toBool());
    EXPECT_EQ(reader(0).value("flashes").toInt(), 0);
}

TEST_F(Readers, SlowBootLoaderIsWaitedFor)
{
    startSite(QJsonObject{{"slowBoot", true}});
    setup();
    flash(PatternBytes(40));
    EXPECT_TRUE(rec.plain().contains("Переход в Boot"));
    // With a slow boot loader the boot request goes out twice before the transfer goes on.
    EXPECT_EQ(reader(0).value("bootRequests").toInt(), 2);
    EXPECT_EQ(rec.statuses(ip, 1, 0).last(), Done);
}

TEST_F(Readers, ReaderDataNamesModelAndVersionOrLeavesTheTextAlone)
{
    // Only channel 0 is scripted to answer the information request with command 0x8F; the reader
    // on channel 2 answers normally.
    startSite(QJsonObject{{"infoReplyCmd", 0x8F}});
    setup();
    QString text = "before";
    EXPECT_TRUE(rec.engine.GetRdrData(TTarget{*TIpv4::Parse(ip), 1}, 2, text));
    EXPECT_EQ(text, "RD-A1 | fw:2.17");
    // The successful read leaves exactly one close request at the controller.
    EXPECT_EQ(sim.device(0).value("closeRequests").toInt(), 1);

    // Channel 0 answers another command: three failed attempts, the text stays.
    text = "before";
    EXPECT_FALSE(rec.engine.GetRdrData(TTarget{*TIpv4::Parse(ip), 1}, 0, text));
    EXPECT_EQ(text, "before");
    EXPECT_EQ(rec.plain().count("Ошибка выполнения команды, повторяю"), 3);
}

TEST_F(Readers, ChosenChannelsAreFlashedInOrderAndEndWithTheReaderText)
{
    startSite();
    RecordingEngine &r = setup();
    const QByteArray file = PatternBytes(64);
    // With these flags, ContrFwUpdate flashes the readers on the channels that have one, channel 0
    // and then channel 2. Each channel's statuses end with the reader's model and version text.
    EXPECT_TRUE(r.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 1}, &file, true, false, true));
    EXPECT_EQ(r.statuses(ip, 1, 0), (QStringList{"BOOT", "0%", "10%", Done, "RD-B2 | fw:3.5"}));
    EXPECT_EQ(r.statuses(ip, 1, 2), (QStringList{"BOOT", "0%", "10%", Done, "RD-A1 | fw:2.17"}));
    EXPECT_TRUE(r.statuses(ip, 1, 1).isEmpty());
    EXPECT_EQ(reader(0).value("image").toString(), Hex(file));
    EXPECT_EQ(reader(1).value("image").toString(), Hex(file));
    // The controller image is not touched.
    EXPECT_EQ(FirmwareOf(sim.device(0)).value("endBlocks").toInt(), 0);
}

TEST_F(Readers, ForgedAndMalformedRelayRepliesAreDroppedAndTheImageArrivesWhole)
{
    // A second sender on another loopback address answers every relay request first:
    // forged "end of loading" and acknowledgements with good CRCs, junk of odd lengths,
    // empty datagrams. Only the controller's own replies count.
    const QJsonObject site = OneDeviceSite(ip, QJsonArray{SimController("00-03-FF-00-00-01", 1)},
                                     QJsonObject{{"readers", QJsonArray{QJsonObject{{"chan", 0}}}},
                                                 {"faults", QJsonObject{{"hostile", QJsonObject{{"from", SimAddress(203)},
                                                                                                {"perDatagram", 9}}}}}});
    ASSERT_TRUE(sim.start(site));
    setup();
    // 16000 bytes make 500 blocks, each met by nine hostile datagrams; hence the more than 1000
    // sent.
    const QByteArray file = PatternBytes(16000);
    flash(file);
    EXPECT_EQ(reader(0).value("image").toString(), Hex(file));
    EXPECT_EQ(rec.statuses(ip, 1, 0).last(), Done);
    EXPECT_GT(sim.device(0).value("hostileSent").toInt(), 1000);
    // The log must name the hostile address as the source of a dropped datagram.
    EXPECT_TRUE(rec.plain().join('\n').contains("Пропущена датаграмма от " + SimAddress(203)));

    QString text;
    EXPECT_TRUE(rec.engine.GetRdrData(TTarget{*TIpv4::Parse(ip), 1}, 0, text));
    EXPECT_EQ(text, "RD-B2 | fw:1.0");
}

TEST_F(Readers, RelayRepliesOfAnotherChannelCommandOrBlockOrWithBadCrcAreNotTaken)
{
    // The relay checks, one by one, on a datagram that would otherwise be the reply.
    TRBusOverLanBuf d{};
    const QByteArray block2 = RBusWriteBlock(2, PatternBytes(32));
    // Builds a relay reply in a buffer: byte 0 holds the relay marker, byte 1 the channel, and the
    // RBus frame starts at byte 2.
    auto reply = [](uint8_t chan, const QByteArray &frame) {
        TRBusOverLanBuf r{};
        r[0] = zv::rbus::RelayRequest;
        r[1] = chan;
        std::memcpy(r.data() + 2, frame.constData(), static_cast<size_t>(frame.size()));
        return r;
    };
    const auto req = reinterpret_cast<const uint8_t *>(block2.constData());
    // A 0x0B reply whose payload names block 2 answers the write of block 2; it is also intact at
    // length 40 on channel 0.
    d = reply(0, RBusFrame(0x0B, QByteArray("\x00\x02\x00", 3)));
    EXPECT_TRUE(RBusReplyIntact(d.data(), 40, 0));
    EXPECT_TRUE(RBusReplyAnswers(d.data() + 2, req));
    // The same bytes fail RBusReplyIntact when the channel or the datagram length differs.
    EXPECT_FALSE(RBusReplyIntact(d.data(), 40, 1)) << "another channel";
    EXPECT_FALSE(RBusReplyIntact(d.data(), 39, 0)) << "another length";
    d = reply(0, RBusFrame(0x0B, QByteArray("\x05\x03\x00", 3)));
    EXPECT_FALSE(RBusReplyAnswers(d.data() + 2, req)) << "another block";
    d = reply(0, RBusFrame(0x0D, QByteArray(1, 6)));
    EXPECT_FALSE(RBusReplyAnswers(d.data() + 2, req)) << "another command";
    // An error reply 0x8B is taken as the answer even though it carries no block number.
    d = reply(0, RBusFrame(0x8B, QByteArray("\x0B\x00\x00", 3)));
    EXPECT_TRUE(RBusReplyAnswers(d.data() + 2, req)) << "an error reply names no block";
    // Flipping bit 0x10 at buffer bytes 2, 3, 5 or 6 must make at least one of the two checks
    // fail.
    for (const int at : {2, 3, 5, 6}) {
        d = reply(0, RBusFrame(0x0B, QByteArray("\x00\x02\x00", 3)));
        d[at] ^= 0x10;
        EXPECT_FALSE(RBusReplyIntact(d.data(), 40, 0) && RBusReplyAnswers(d.data() + 2, req)) << "byte " << at;
    }
    // A two-byte frame whose stated length goes past the 40-byte datagram is not intact.
    d = reply(0, QByteArray("\x0B\x30", 2));
    EXPECT_FALSE(RBusReplyIntact(d.data(), 40, 0)) << "a length beyond the datagram";
}
