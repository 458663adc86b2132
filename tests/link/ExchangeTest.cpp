// The CAN exchange rules, run by the real engine against zvsim over loopback UDP.
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t Bus = 5;

class Exchange : public ::testing::Test {
protected:
    void SetUp() override
    {
        engine.setLogPrc([this](const QString &line) { log << line; });
        engine.setNeedLog(true);
        // Silence is part of several cases here; keep each wait short.
        engine.setReplyWaitMs(300);
    }

    // One converter with one controller at bus address 5, misbehaving as told.
    void startSite(const QJsonObject &faults = {}, const QJsonArray &extraControllers = {})
    {
        QJsonArray controllers{SimController("00-03-FF-1A-2B-3C", Bus, 3, 2, "2.7")};
        for (const QJsonValue &c : extraControllers)
            controllers.append(c);
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                                          {"ip", ip},
                                                          {"mac", "00-03-FF-00-00-01"},
                                                          {"faults", faults},
                                                          {"controllers", controllers},
                                                      }}}}));
    }

    // An information command; what the controller reported is in contr afterwards.
    bool ask(uint8_t cmd, TCanReply &reply)
    {
        const TCanResult r = engine.CanExchange(TTarget{*TIpv4::Parse(ip), Bus}, 6, nullptr, 0, cmd, 0, true);
        reply = r.Reply;
        contr = r.Contr;
        return r.Ok;
    }
    // An enumeration: its completion and the serials it collected.
    TCanResult enumerate() { return engine.CanExchange(TTarget{*TIpv4::Parse(ip), 0}, 3, nullptr, 0, 0, 0, false); }

    // The CAN datagrams the device received, as hexadecimal texts.
    QStringList received()
    {
        QStringList out;
        for (const QJsonValue &v : sim.device(0).value("received").toArray())
            if (v.toString().size() == 32)
                out << v.toString();
        return out;
    }

    SimSiteRunner sim;
    TContrdata contr;
    TZvControllerBoot engine;
    QStringList log;
    const QString ip = SimAddress(2);
};

TEST_F(Exchange, ControllerInformationIsDecodedFromTheReply)
{
    startSite();
    TCanReply reply;
    ASSERT_TRUE(ask(4, reply));
    EXPECT_EQ(reply.Cls, 6);
    EXPECT_EQ(reply.Kind, TCanReplyKind::AddressAndVersion);
    EXPECT_EQ(contr.BusAdr, Bus);
    EXPECT_EQ(contr.TypeApText(), "Шлюз");
    EXPECT_EQ(contr.VerFwText(), "2.7");
    EXPECT_EQ(received().size(), 1);
}

TEST_F(Exchange, StrayFramesFromAnotherBusAddressAreNotDecodedAndDoNotCostATransmission)
{
    // Each reply of bus 5 comes after a command-4 frame from bus 6 (parameter 99): the
    // stray is dropped, and the reply that follows still completes the exchange.
    for (const int strays : {1, -1}) {
        startSite(QJsonObject{{"strayFrames", strays}});
        TCanReply reply;
        ASSERT_TRUE(ask(4, reply)) << strays;
        EXPECT_EQ(contr.BusAdr, Bus);
        EXPECT_EQ(contr.VerFwText(), "2.7");
        EXPECT_EQ(received().size(), 1);
    }
}

TEST_F(Exchange, EachCommandIsCompletedOnlyByItsOwnReplyDespiteDuplicatesAndLateReplies)
{
    // Duplicated frames, and replies that arrive after the wait of their transmission (so
    // during the next transmission or the next command): every command still ends with
    // what the controller answered to it.
    const QJsonObject faults[] = {
        QJsonObject{{"duplicateReplies", true}},
        QJsonObject{{"replyDelayMs", 350}},  // the wait is 300 ms
        QJsonObject{{"duplicateReplies", true}, {"replyDelayMs", 350}},
    };
    for (const QJsonObject &f : faults) {
        startSite(f);
        TCanReply reply;
        ASSERT_TRUE(ask(4, reply));
        EXPECT_EQ(contr.VerFwText(), "2.7");
        EXPECT_EQ(reply.Kind, TCanReplyKind::AddressAndVersion);
        ASSERT_TRUE(ask(3, reply));
        EXPECT_EQ(reply.Kind, TCanReplyKind::TypeAndSerial);
        EXPECT_EQ(reply.Cmd, 3);
        EXPECT_EQ(contr.Sid[0], 0x3C);
        EXPECT_EQ(contr.Sid[2], 0x1A);
        EXPECT_EQ(contr.TypeCntr, 3);
        EXPECT_FALSE(contr.VerFw) << "a late command-4 reply taken by command 3";
        ASSERT_TRUE(ask(9, reply));
        EXPECT_EQ(reply.Cmd, 9);
        EXPECT_TRUE(contr.Nkey);
        EXPECT_FALSE(contr.VerFw);
        // A second command 3 ends on its own reply, not on an earlier one still queued.
        ASSERT_TRUE(ask(3, reply));
        EXPECT_EQ(contr.Sid[0], 0x3C);
        EXPECT_FALSE(contr.TypeAp);
    }
}

TEST_F(Exchange, AnswersOfAnotherSenderAreNeverTaken)
{
    // A second sender on another loopback address answers every datagram first: forged
    // acknowledgements with the right sequence number, forged replies of the class,
    // command and bus address asked, junk of odd lengths and empty datagrams.
    const QJsonObject hostile{{"from", SimAddress(203)}, {"perDatagram", 9}};
    startSite(QJsonObject{{"hostile", hostile}});
    TCanReply reply;
    ASSERT_TRUE(ask(4, reply));
    EXPECT_EQ(contr.BusAdr, Bus);
    EXPECT_EQ(contr.VerFwText(), "2.7");
    EXPECT_EQ(received().size(), 1);
    EXPECT_TRUE(log.join('\n').contains("Пропущена датаграмма от " + SimAddress(203)));

    // The device itself says nothing: the forgeries complete nothing, and the exchange
    // ends after the time of its four waits although junk keeps coming in between (its
    // datagram repeated at least as often as the four transmissions of old).
    startSite(QJsonObject{{"silent", true}, {"hostile", QJsonObject{{"from", SimAddress(203)}, {"perDatagram", 9}, {"everyMs", 20}}}});
    EXPECT_FALSE(ask(4, reply));
    EXPECT_EQ(contr.BusAdr, 0);
    EXPECT_GE(received().size(), 4);
    const uint8_t block[] = {1, 2, 3, 4, 5, 6, 7};
    EXPECT_FALSE(engine.CanReadWrite(TTarget{*TIpv4::Parse(ip), Bus}, 7, block, 7, 19, 0, true, reply)) << "a firmware block";
    EXPECT_FALSE(engine.CanReadWrite(TTarget{*TIpv4::Parse(ip), Bus}, 7, block, 7, 20, 0, true, reply)) << "a page end";
}

TEST_F(Exchange, EnumerationTakesOnlyTheDevicesOwnAnnouncementsOnce)
{
    startSite(QJsonObject{{"duplicateReplies", true}, {"hostile", QJsonObject{{"from", SimAddress(203)}, {"perDatagram", 9}}}},
              QJsonArray{SimController("00-03-FF-00-00-07", 7)});
    const TCanResult r = enumerate();
    EXPECT_TRUE(r.Ok);
    ASSERT_EQ(r.SidList.size(), 2u);
    EXPECT_EQ(r.SidList[0][5], 0x3C);
    EXPECT_EQ(r.SidList[1][5], 0x07);
}

TEST_F(Exchange, ReplyWithoutAcknowledgementIsSentAgainWithTheSameSequenceNumber)
{
    startSite(QJsonObject{{"ackDropFirst", 1}});
    TCanReply reply;
    ASSERT_TRUE(ask(3, reply));
    const QStringList sent = received();
    ASSERT_EQ(sent.size(), 2);
    EXPECT_EQ(sent[0], sent[1]);
}

TEST_F(Exchange, CompletionOnTheThirdOrFourthTransmissionCounts)
{
    for (const int dropped : {2, 3}) {
        startSite(QJsonObject{{"ackDropFirst", dropped}});
        TCanReply reply;
        EXPECT_TRUE(ask(4, reply)) << dropped << " acknowledgements lost";
        EXPECT_EQ(received().size(), dropped + 1);
        EXPECT_FALSE(log.contains("NerrUdp > NerrUdpConst"));
    }
}

TEST_F(Exchange, AnExchangeNeverAcknowledgedFailsOnceItsTransmissionsWaitsHavePassed)
{
    // Repeats come after the device's round trip, so within four waits there are at
    // least four transmissions, all the same datagram, and then the exchange fails.
    startSite(QJsonObject{{"ackDropFirst", 1000}});
    TCanReply reply;
    EXPECT_FALSE(ask(4, reply));
    const QStringList sent = received();
    ASSERT_GE(sent.size(), 4);
    EXPECT_LE(sent.size(), 16);
    EXPECT_EQ(sent.count(sent[0]), sent.size());
    EXPECT_TRUE(log.contains("NerrUdp > NerrUdpConst"));
}

TEST_F(Exchange, RebootIsSentOnceAndNeedsNoAnswer)
{
    startSite(QJsonObject{{"silent", true}});
    TCanReply reply;
    const uint8_t channel = zv::service::PwrChanController;
    EXPECT_TRUE(engine.CanReadWrite(TTarget{*TIpv4::Parse(ip), Bus}, 1, &channel, 1, 33, 0, true, reply));
    EXPECT_EQ(received().size(), 1);
}

TEST_F(Exchange, AfterAStopNothingIsSentAndEveryExchangeFails)
{
    startSite();
    StopAll();
    TCanReply reply;
    EXPECT_FALSE(ask(4, reply));
    // An enumeration too: a stopped one has heard nothing, so it is no complete one.
    EXPECT_FALSE(engine.CanReadWrite(TTarget{*TIpv4::Parse(ip), 0}, 3, nullptr, 0, 0, 0, false, reply));
    EXPECT_EQ(received().size(), 0);
}

TEST_F(Exchange, EnumerationCollectsEveryAnnouncementUntilTheLineIsQuiet)
{
    startSite({}, QJsonArray{SimController("00-03-FF-00-00-07", 7), SimController("00-03-FF-00-00-09", 9)});
    const TCanResult r = enumerate();
    EXPECT_TRUE(r.Ok);
    ASSERT_EQ(r.SidList.size(), 3u);
    const TContrSid &first = r.SidList[0];
    EXPECT_EQ(first[3], 0x1A);
    EXPECT_EQ(first[4], 0x2B);
    EXPECT_EQ(first[5], 0x3C);
    EXPECT_EQ(received().size(), 1);
}

TEST_F(Exchange, EnumerationAcknowledgedFirstStillTakesTheAnnouncementsThatFollow)
{
    // The LAN device acknowledges before its bus answers: at once, or 20 ms behind.
    for (const QJsonObject &faults : {QJsonObject{{"enumAckFirst", true}}, QJsonObject{{"replyDelayMs", 20}},
                                      QJsonObject{{"enumAckFirst", true}, {"replyDelayMs", 20}}}) {
        SCOPED_TRACE(QJsonDocument(faults).toJson(QJsonDocument::Compact).toStdString());
        startSite(faults, QJsonArray{SimController("00-03-FF-00-00-07", 7)});
        const TCanResult r = enumerate();
        EXPECT_TRUE(r.Ok);
        EXPECT_TRUE(r.Acknowledged);
        EXPECT_EQ(r.SidList.size(), 2u);
        EXPECT_EQ(received().size(), 1);
        sim.stop();
    }
}

TEST_F(Exchange, EnumerationOfAQuietBusEndsShortlyAfterTheAcknowledgement)
{
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", ip}, {"mac", "00-03-FF-00-00-01"}}}}}));
    const TCanResult r = enumerate();
    EXPECT_TRUE(r.Ok);
    EXPECT_TRUE(r.Acknowledged);
    EXPECT_TRUE(r.SidList.empty());
    EXPECT_EQ(received().size(), 1);
}

TEST_F(Exchange, OneWrongSequenceAcknowledgementIsPassedOver)
{
    startSite(QJsonObject{{"wrongSeqAcks", 1}});
    TCanReply reply;
    EXPECT_TRUE(ask(4, reply));
    EXPECT_EQ(received().size(), 1);
    ASSERT_FALSE(log.isEmpty());
    EXPECT_TRUE(log.first().startsWith(QStringLiteral("Ош SzUdp = 4 %1 ").arg(engine.LastSequence())));
}

TEST_F(Exchange, ASecondWrongSequenceAcknowledgementEndsTheWait)
{
    // The wait ends on the second wrong acknowledgement, so the datagram is sent again;
    // the good acknowledgement and reply of the first transmission, still queued,
    // then complete the second one.
    startSite(QJsonObject{{"wrongSeqAcks", 2}});
    TCanReply reply;
    EXPECT_TRUE(ask(4, reply));
    EXPECT_EQ(received().size(), 2);
}

TEST_F(Exchange, SequenceNumberWrapsOnTheWire)
{
    startSite();
    engine.setLastSequence(65535);
    TCanReply reply;
    ASSERT_TRUE(ask(4, reply));
    ASSERT_EQ(received().size(), 1);
    EXPECT_TRUE(received()[0].startsWith("0100")) << received()[0].toStdString();
}

TEST_F(Exchange, DatagramsOfEveryOtherLengthAndContentArePassedOver)
{
    QJsonArray noise;
    for (const int n : {0, 1, 3, 5, 15, 17, 30, 46, 100, 101, 102, 500, 4000})
        noise.append(QString::fromLatin1(QByteArray(n, '\xA5').toHex()));
    noise.append("0000000000030000ffffffffffffffff");  // a standard frame
    noise.append("0000080093ffffffffffffffffffffff");  // an extended frame of class 4
    startSite(QJsonObject{{"noise", noise}});
    TCanReply reply;
    EXPECT_TRUE(ask(4, reply));
    EXPECT_EQ(contr.BusAdr, Bus);
    // An empty datagram is one more datagram to pass over, not the end of the wait.
    EXPECT_EQ(received().size(), 1);
}

TEST(NetClient, ReadBufReturnsTheLengthOfAShortDatagram)
{
    TNetClient rx;
    TNetClient tx;
    // A second endpoint to receive on: bind through a send to learn its port.
    rx.Open();
    tx.Open();
    const uint8_t four[4] = {1, 2, 3, 4};
    const QString local = SimAddress(30);
    ASSERT_EQ(rx.SendBuf(local, 9, four, 0, local), 1);  // empty datagram binds rx to local
    ASSERT_EQ(tx.SendBuf(local, rx.LocalPort(), four, 4), 1);
    uint8_t buf[101];
    EXPECT_EQ(rx.ReadBuf(buf, 101, 2000), 4);
    EXPECT_EQ(buf[3], 4);
    // An empty datagram has length 0 and a sender; silence has neither.
    ASSERT_EQ(tx.SendBuf(local, rx.LocalPort(), four, 0), 1);
    TNetPeer from;
    EXPECT_EQ(rx.ReadBuf(buf, 101, 2000, &from), 0);
    EXPECT_EQ(from.Port, tx.LocalPort());
    EXPECT_EQ(rx.ReadBuf(buf, 101, 0, &from), TTransport::NoDatagram);
    EXPECT_EQ(rx.ReadBuf(buf, 101, 50), TTransport::NoDatagram);
}

TEST(NetClient, BoundAddressLastsUntilTheNextOpen)
{
    // A plain socket receives, so that the sender's address can be read.
    const QString rxAddr = SimAddress(31);
    const QString txAddr = SimAddress(32);
    const int rx = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, rxAddr.toLatin1().constData(), &local.sin_addr);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr *>(&local), sizeof local), 0);
    socklen_t len = sizeof local;
    ::getsockname(rx, reinterpret_cast<sockaddr *>(&local), &len);
    const int port = ntohs(local.sin_port);
    auto sender = [&] {
        char buf[8];
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &fromLen);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return QString::fromLatin1(text);
    };

    TNetClient tx;
    tx.Open();
    const uint8_t one[1] = {1};
    ASSERT_EQ(tx.SendBuf(rxAddr, port, one, 1, txAddr), 1);
    EXPECT_EQ(sender(), txAddr);
    ASSERT_EQ(tx.SendBuf(rxAddr, port, one, 1), 1);
    EXPECT_EQ(sender(), txAddr);  // still bound
    tx.Open();
    ASSERT_EQ(tx.SendBuf(rxAddr, port, one, 1), 1);
    EXPECT_NE(sender(), txAddr);  // a fresh socket bound to any address
    ::close(rx);
}

}  // namespace
