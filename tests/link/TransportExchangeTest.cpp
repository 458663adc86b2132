// The receive routine and the CAN exchange over an in-process endpoint: cases whose
// order and timing of datagrams a real device cannot be made to produce exactly.
#include "ScriptedTransport.h"
#include "ZvControllerBootDeff.h"
#include "ZvControllerBoot.h"
#include "ZvEngineCore.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

namespace {

using Datagram = TScriptedTransport::Datagram;

constexpr uint8_t Bus = 5;
const QString DeviceIp = QStringLiteral("127.0.0.2");
const TNetPeer Device = TScriptedTransport::Peer(DeviceIp, zv::DevicePort);

QByteArray ack(uint16_t seq)
{
    QByteArray a(4, '\0');
    a[0] = char(seq & 0xFF);
    a[1] = char(seq >> 8);
    a[2] = 1;
    return a;
}

// The controller at bus 5 answers command 4 of class 6: its type and version 2.0.
QByteArray versionReply()
{
    QByteArray frame(16, '\0');
    frame[2] = 7;
    frame[3] = char(0x80);
    const uint32_t id = 6u << 26 | uint32_t(Bus) << 18 | uint32_t(Bus) << 8 | 4;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = char(id >> (8 * i));
    frame[8 + 5] = 2;
    return frame;
}

uint16_t seqOf(const TScriptedTransport::Sent &sent)
{
    return uint16_t(uint8_t(sent.bytes[0]) | uint8_t(sent.bytes[1]) << 8);
}

// An engine core on a scripted endpoint, with its log collected.
struct InProcess {
    explicit InProcess(TScriptedTransport::TScript script = {})
    {
        auto owned = std::make_unique<TScriptedTransport>(std::move(script));
        transport = owned.get();
        engine = std::make_unique<TZvEngineCore>(std::move(owned));
        engine->setNeedLog(true);
        engine->setLogPrc([this](const QString &line) { log << line; });
    }
    // Command 4; what the controller reported is in contr afterwards.
    bool askVersion(TCanReply &reply)
    {
        const TCanResult r = engine->CanExchange(TTarget{*TIpv4::Parse(DeviceIp), Bus}, 6, nullptr, 0, 4, 0, true);
        reply = r.Reply;
        contr = r.Contr;
        return r.Ok;
    }

    TScriptedTransport *transport = nullptr;
    std::unique_ptr<TZvEngineCore> engine;
    QStringList log;
    TContrdata contr;
};

TEST(InProcessReceive, DatagramsOfAnotherSenderAndEmptyOnesAreDroppedWithinTheSameDeadline)
{
    struct Case {
        const char *what;
        TNetPeer from;
        int size;
        const char *logged;
    };
    const Case cases[] = {
        {"another address", TScriptedTransport::Peer("127.0.0.9", zv::DevicePort), 16,
         "Пропущена датаграмма от 127.0.0.9:5001, 16 байт: не от опрашиваемого устройства"},
        {"another port of the device's address", TScriptedTransport::Peer(DeviceIp, 5002), 4,
         "Пропущена датаграмма от 127.0.0.2:5002, 4 байт: не от опрашиваемого устройства"},
        {"an empty datagram of the device", Device, 0, "Пропущена датаграмма от 127.0.0.2:5001, 0 байт: пустая"},
        // Port 0 is a port like any other (a raw socket sends from it), not silence.
        {"an empty datagram from port 0 of another address", TScriptedTransport::Peer("127.0.0.66", 0), 0,
         "Пропущена датаграмма от 127.0.0.66:0, 0 байт: не от опрашиваемого устройства"},
        {"a reply-sized datagram from port 0 of the device's address", TScriptedTransport::Peer(DeviceIp, 0), 16,
         "Пропущена датаграмма от 127.0.0.2:0, 16 байт: не от опрашиваемого устройства"},
    };
    for (const Case &c : cases) {
        InProcess p;
        // The intruder comes 100 ms into the wait, the device's own datagram right after.
        p.transport->Deliver(Datagram{c.from, QByteArray(c.size, '\x55'), 100});
        p.transport->Deliver(Datagram{Device, ack(1), 0});
        uint8_t buf[zv::RxBufSize];
        const int n = p.engine->ReadFrom(&Device, buf, sizeof buf, TZvEngineCore::DeadlineIn(2000));
        EXPECT_EQ(n, 4) << c.what;
        EXPECT_EQ(buf[2], 1) << c.what;
        EXPECT_EQ(p.log, QStringList{QString::fromUtf8(c.logged)}) << c.what;
        // The wait after the drop ends where the first one would have: it is shorter by at
        // least the 100 ms the intruder took.
        const std::vector<int> waits = p.transport->waits();
        ASSERT_EQ(waits.size(), 2u) << c.what;
        EXPECT_LE(waits[1], waits[0] - 100) << c.what;
    }
}

TEST(InProcessReceive, DatagramsFromPort0AreDroppedAlsoWhenAnySenderIsTaken)
{
    InProcess p;
    p.transport->Deliver(Datagram{TScriptedTransport::Peer("127.0.0.66", 0), QByteArray(16, '\x55'), 0});
    p.transport->Deliver(Datagram{TScriptedTransport::Peer("127.0.0.66", 0), QByteArray(), 0});
    p.transport->Deliver(Datagram{Device, ack(1), 0});
    uint8_t buf[zv::RxBufSize];
    EXPECT_EQ(p.engine->ReadFrom(nullptr, buf, sizeof buf, TZvEngineCore::DeadlineIn(2000)), 4);
    EXPECT_EQ(p.log.size(), 2);
}

TEST(InProcessExchange, AFlashBlockCompletesDespiteEmptyDatagramsFromPort0BeforeEachAnswer)
{
    // Before every acknowledgement a stranger sends empty datagrams from port 0: each was
    // once taken for the end of the wait, so every transmission went unanswered.
    const TNetPeer portZero = TScriptedTransport::Peer("127.0.0.66", 0);
    InProcess p([&](const TScriptedTransport::Sent &sent) {
        std::vector<Datagram> out(9, Datagram{portZero, QByteArray(), 0});
        out.push_back(Datagram{Device, ack(seqOf(sent)), 0});
        return out;
    });
    p.engine->setNeedLog(false);
    const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
    const TCanResult r = p.engine->CanExchange(TTarget{*TIpv4::Parse(DeviceIp), Bus}, zv::can::ClassFirmware, data, sizeof data,
                                               zv::can::CmdData, 0, true);
    EXPECT_TRUE(r.Ok);
    EXPECT_EQ(p.transport->sent().size(), 1u);
    EXPECT_EQ(p.engine->Retransmissions(), 0u);
}

TEST(InProcessExchange, BroadcastAndMulticastTargetsAreRefusedBeforeAnythingIsSent)
{
    // Values, not texts: "0.0.0.0" is no address text the operator could type, yet a
    // record may still hold the unspecified address.
    for (const TIpv4 address : {TIpv4{0xFFFFFFFFu}, TIpv4{0xE0000001u}, TIpv4{0}}) {
        const QString ip = address.Text();
        InProcess p;
        EXPECT_FALSE(p.engine->CanExchange(TTarget{address, Bus}, 6, nullptr, 0, 4, 0, true).Ok) << ip.toStdString();
        EXPECT_TRUE(p.transport->sent().empty()) << ip.toStdString();
        EXPECT_EQ(p.log, QStringList{QStringLiteral("IP адрес \"%1\" неверен").arg(ip)});
    }
}

TEST(InProcessReceive, ASenderThatNeverStopsCannotHoldTheWaitPastItsDeadline)
{
    InProcess p;
    // Two seconds of stray datagrams, one every 10 ms, against a wait of 300 ms.
    const TNetPeer stranger = TScriptedTransport::Peer("127.0.0.9", zv::DevicePort);
    for (int i = 0; i < 200; ++i)
        p.transport->Deliver(Datagram{stranger, QByteArray(16, '\0'), 10});
    p.engine->setNeedLog(false);
    uint8_t buf[zv::RxBufSize];
    EXPECT_EQ(p.engine->ReadFrom(&Device, buf, sizeof buf, TZvEngineCore::DeadlineIn(300)), 0);
    EXPECT_GT(p.transport->queued(), 0u);  // the wait ended while the flood went on
    const std::vector<int> waits = p.transport->waits();
    for (size_t i = 1; i < waits.size(); ++i)
        EXPECT_LE(waits[i], waits[i - 1]) << "wait " << i;
}

TEST(InProcessExchange, CompletesOnItsOwnReplyWhateverComesBeforeIt)
{
    // What the device sends back for the one transmission of the command.
    struct Case {
        const char *what;
        std::function<std::vector<QByteArray>(uint16_t seq)> answer;
    };
    const Case cases[] = {
        {"acknowledgement, reply", [](uint16_t s) { return std::vector<QByteArray>{ack(s), versionReply()}; }},
        {"duplicated acknowledgement, reply",
         [](uint16_t s) { return std::vector<QByteArray>{ack(s), ack(s), versionReply()}; }},
        {"reply before the acknowledgement, acknowledgement, reply",
         [](uint16_t s) { return std::vector<QByteArray>{versionReply(), ack(s), versionReply()}; }},
        {"acknowledgement of another datagram, acknowledgement, reply",
         [](uint16_t s) { return std::vector<QByteArray>{ack(uint16_t(s + 7)), ack(s), versionReply()}; }},
    };
    for (const Case &c : cases) {
        InProcess p([&](const TScriptedTransport::Sent &sent) {
            std::vector<Datagram> out;
            for (const QByteArray &bytes : c.answer(seqOf(sent)))
                out.push_back(Datagram{Device, bytes, 0});
            return out;
        });
        p.engine->setReplyWaitMs(2000);
        TCanReply reply;
        ASSERT_TRUE(p.askVersion(reply)) << c.what;
        EXPECT_EQ(reply.Kind, TCanReplyKind::AddressAndVersion) << c.what;
        EXPECT_EQ(p.contr.VerFwText(), "2.0") << c.what;
        EXPECT_EQ(p.transport->sent().size(), 1u) << c.what;
        EXPECT_EQ(p.engine->Retransmissions(), 0u) << c.what;
        EXPECT_EQ(p.transport->queued(), 0u) << c.what;
    }
}

TEST(InProcessExchange, ADuplicatedAcknowledgementAfterTheReplyDoesNotDisturbTheNextCommand)
{
    // The duplicate of the first command's acknowledgement arrives after its reply, so
    // it is still queued when the second command is sent.
    InProcess p([](const TScriptedTransport::Sent &sent) {
        const uint16_t s = seqOf(sent);
        std::vector<Datagram> out{{Device, ack(s), 0}, {Device, versionReply(), 0}};
        if (s == 1)
            out.push_back({Device, ack(s), 0});
        return out;
    });
    p.engine->setReplyWaitMs(2000);
    TCanReply reply;
    ASSERT_TRUE(p.askVersion(reply));
    ASSERT_TRUE(p.askVersion(reply));
    EXPECT_EQ(reply.Kind, TCanReplyKind::AddressAndVersion);
    EXPECT_EQ(p.contr.VerFwText(), "2.0");
    ASSERT_EQ(p.transport->sent().size(), 2u);  // no retransmission of either
    EXPECT_EQ(seqOf(p.transport->sent()[1]), 2);
    EXPECT_EQ(p.transport->queued(), 0u);
}

TEST(InProcessExchange, AnInterruptFromAnotherThreadEndsTheWaitAtOnce)
{
    InProcess p;  // a device that never answers
    p.engine->setReplyWaitMs(60000);
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        p.transport->AwaitWait(1);
        p.engine->Endpoint().Interrupt();
    });
    TCanReply reply;
    EXPECT_FALSE(p.askVersion(reply));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // Every later wait finds nothing at once; the transmissions still go out.
    EXPECT_EQ(p.transport->sent().size(), size_t(zv::MaxTransmissions));
}

TEST(InProcessExchange, AStopDuringASilentWaitEndsTheExchangeWithNothingSentAfterIt)
{
    struct Case {
        const char *what;
        void (*stop)(TZvEngineCore &engine);
    };
    const Case cases[] = {
        {"the run's own stop", [](TZvEngineCore &engine) { engine.RunStop().Stop(); }},
        {"StopAll", [](TZvEngineCore &) { StopAll(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        InProcess p;  // a device that never answers
        p.engine->SetStop(TStopToken());
        p.engine->setReplyWaitMs(600000);  // only the stop can end the wait in time
        std::thread stopper([&] {
            p.transport->AwaitWait(1);
            c.stop(*p.engine);
        });
        TCanReply reply;
        EXPECT_FALSE(p.askVersion(reply));
        stopper.join();
        // The first transmission only: no retransmission after the stop, no later command.
        EXPECT_EQ(p.transport->sent().size(), 1u);
        EXPECT_FALSE(p.askVersion(reply));
        EXPECT_EQ(p.transport->sent().size(), 1u);

        // The engine's next run sends again (how many repeats fit in the time of its four
        // 1 ms waits depends on the machine's pace).
        p.engine->SetStop(TStopToken());
        p.engine->setReplyWaitMs(1);
        EXPECT_FALSE(p.askVersion(reply));
        EXPECT_GE(p.transport->sent().size(), 2u);
        EXPECT_FALSE(p.transport->Interrupted());
    }
}

TEST(UdpTransport, AStopOfTheEnginesRunEndsAReceiveAndTheNextRunReceivesAgain)
{
    TZvEngineCore engine;  // its own UDP socket on any address; nothing is sent
    engine.SetStop(TStopToken());
    uint8_t buf[zv::RxBufSize];
    {
        const auto deadline = TZvEngineCore::DeadlineIn(600000);
        std::thread stopper([&] { engine.RunStop().Stop(); });
        EXPECT_EQ(engine.ReadFrom(nullptr, buf, sizeof buf, deadline), 0);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now(), deadline);
    }
    // A new run takes a fresh endpoint that hears a datagram again.
    engine.SetStop(TStopToken());
    EXPECT_FALSE(engine.Endpoint().Interrupted());
    TNetClient sender;
    sender.Open();
    const uint8_t hello[] = {1, 2, 3};
    ASSERT_EQ(sender.SendBuf(QStringLiteral("127.0.0.1"), engine.Endpoint().LocalPort(), hello, sizeof hello), 1);
    EXPECT_EQ(engine.ReadFrom(nullptr, buf, sizeof buf, TZvEngineCore::DeadlineIn(600000)), 3);
}

TEST(UdpTransport, AnInterruptFromAnotherThreadEndsAReceiveOfTheEngine)
{
    TZvEngineCore engine;  // its own UDP socket on any address; nothing is sent
    ASSERT_TRUE(engine.Endpoint().IsOpen());
    ASSERT_NE(engine.Endpoint().LocalPort(), 0);
    const auto deadline = TZvEngineCore::DeadlineIn(60000);
    std::thread stopper([&] { engine.Endpoint().Interrupt(); });
    uint8_t buf[zv::RxBufSize];
    EXPECT_EQ(engine.ReadFrom(nullptr, buf, sizeof buf, deadline), 0);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
}

TEST(InProcessSearch, ARangeSkipsEveryAddressNoRequestMayGoToWithALogLine)
{
    auto owned = std::make_unique<TScriptedTransport>();
    TScriptedTransport *transport = owned.get();
    TZvControllerBoot engine(std::move(owned));
    QStringList log;
    engine.setLogPrc([&](const QString &line) { log << line; });
    engine.setReplyWaitMs(300);
    TControllerDict found;
    engine.GetDataFromIPRange({"224.0.0.1", "127.0.0.2", "255.255.255.255", "239.255.255.250", "127.0.0.3"}, found);
    QStringList dests;
    for (const TScriptedTransport::Sent &sent : transport->sent())
        dests << sent.dest;
    EXPECT_EQ(dests, (QStringList{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(log, (QStringList{"Адрес 224.0.0.1 пропущен: на него запросы не отправляются",
                                "Адрес 255.255.255.255 пропущен: на него запросы не отправляются",
                                "Адрес 239.255.255.250 пропущен: на него запросы не отправляются"}));

    // One address alone is a target like any other: refused, nothing sent.
    log.clear();
    engine.GetDataFromIPRange({"255.255.255.255"}, found);
    EXPECT_EQ(transport->sent().size(), 2u);
    EXPECT_EQ(log, QStringList{"IP адрес \"255.255.255.255\" неверен"});
    EXPECT_TRUE(found.empty());
}

}  // namespace

namespace {

// An engine on a scripted endpoint whose round trips are learnt in a table of its own.
struct Adaptive : InProcess {
    explicit Adaptive(TScriptedTransport::TScript script = {}) : InProcess(std::move(script))
    {
        TEngineOptions o = engine->Options();
        o.Rtt = table;
        engine->SetOptions(o);
    }
    TCanResult send(uint8_t cmd, TExchangeWait wait)
    {
        const uint8_t data[7] = {1, 2, 3, 4, 5, 6, 7};
        return engine->CanExchange(TTarget{*TIpv4::Parse(DeviceIp), Bus}, zv::can::ClassFirmware, data, sizeof data, cmd, 0, true,
                                   wait);
    }
    std::shared_ptr<TRttTable> table = std::make_shared<TRttTable>();
};

}  // namespace

TEST(InProcessExchange, AnUnacknowledgedDatagramIsRepeatedAfterTheRoundTripEstimateDoublingUpToTheWait)
{
    Adaptive p;  // a device that never answers
    p.table->Of(Device)->Sample(10);  // a device of 10 ms: repeats after 30 ms
    const TCanResult r = p.send(zv::can::CmdData, TExchangeWait{400, 4});
    EXPECT_FALSE(r.Ok);

    // More transmissions than the four fixed waits would give, each the same datagram.
    const auto sent = p.transport->sent();
    ASSERT_GE(sent.size(), 5u);
    for (const auto &s : sent)
        EXPECT_EQ(s.bytes, sent.front().bytes);
    EXPECT_EQ(p.engine->Retransmissions(), sent.size() - 1);

    // Each repeat waits twice as long as the one before, never longer than the wait (a
    // loaded machine may start a wait late, so only the ceiling is exact); together they
    // take the time of the four waits, not more.
    const std::vector<int> waits = p.transport->waits();
    ASSERT_EQ(waits.size(), sent.size());
    const int ceilings[] = {30, 60, 120, 240, 400};
    int total = 0;
    for (size_t i = 0; i < waits.size(); ++i) {
        const int ceiling = i < std::size(ceilings) ? ceilings[i] : 400;
        EXPECT_LE(waits[i], ceiling) << i;
        if (i < 4) {
            EXPECT_GT(waits[i], ceiling / 2) << i;
        }
        total += waits[i];
    }
    EXPECT_LE(total, 4 * 400 + int(waits.size()));
}

// The controller at bus 5 accepts a page (class 7, command 31).
QByteArray pageAccepted()
{
    QByteArray frame(16, '\0');
    frame[2] = 2;
    frame[3] = char(0x80);
    const uint32_t id = 7u << 26 | uint32_t(Bus) << 18 | 31;
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = char(id >> (8 * i));
    return frame;
}

TEST(InProcessExchange, AnAcknowledgedPageEndIsSentAgainOnlyAfterTheControllersUsualWritingTime)
{
    // The device acknowledges at once; the controller answers a page end after writing
    // for 30 ms, unless its reply is to be lost. A repeated block is answered by the
    // device from its memory: acknowledgement and reply at once.
    bool loseReply = false;
    bool silentController = false;
    std::map<uint16_t, int> transmissionsOf;
    Adaptive p([&](const TScriptedTransport::Sent &sent) {
        const uint16_t seq = seqOf(sent);
        const bool repeat = transmissionsOf[seq]++ > 0;
        std::vector<Datagram> out{{Device, ack(seq), 0}};
        if (!silentController && (repeat || !loseReply))
            out.push_back({Device, pageAccepted(), repeat ? 0 : 30});
        return out;
    });
    const auto waitsOfLastExchange = [&](size_t before) {
        const std::vector<int> waits = p.transport->waits();
        return std::vector<int>(waits.begin() + static_cast<long>(before), waits.end());
    };

    // A controller's first page: its writing time is learnt, nothing is repeated.
    EXPECT_TRUE(p.send(zv::can::CmdPageEnd, TExchangeWait{400, 2}).Ok);
    EXPECT_EQ(p.transport->sent().size(), 1u);

    // Its reply lost: the block goes out again after about the learnt writing time, far
    // sooner than the whole wait, and never sooner than 50 ms after the acknowledgement.
    loseReply = true;
    size_t before = p.transport->waits().size();
    const TCanResult lost = p.send(zv::can::CmdPageEnd, TExchangeWait{400, 2});
    EXPECT_TRUE(lost.Ok);
    ASSERT_EQ(p.transport->sent().size(), 3u);
    EXPECT_EQ(p.transport->sent()[1].bytes, p.transport->sent()[2].bytes);
    std::vector<int> waits = waitsOfLastExchange(before);
    const int answerWait = *std::max_element(waits.begin(), waits.end());
    EXPECT_GE(answerWait, 40);
    EXPECT_LT(answerWait, 200);

    // A controller that never answers: the exchange still takes the time of its
    // transmissions' waits before it fails, acknowledged.
    silentController = true;
    before = p.transport->waits().size();
    const size_t sentBefore = p.transport->sent().size();
    const TCanResult silent = p.send(zv::can::CmdPageEnd, TExchangeWait{400, 2});
    EXPECT_FALSE(silent.Ok);
    EXPECT_TRUE(silent.Acknowledged);
    EXPECT_GT(p.transport->sent().size() - sentBefore, 1u);
    waits = waitsOfLastExchange(before);
    int total = 0;
    for (int w : waits)
        total += w;
    EXPECT_GE(total, 2 * 400 - 50);
}

TEST(InProcessExchange, OnlyAnExchangeSentOnceTeachesItsRoundTrip)
{
    struct Case {
        const char *what;
        int answeredTransmission;
        int rtoAfter;
    };
    const Case cases[] = {
        {"acknowledged at once: a fast device", 1, 10},
        // The acknowledgement could answer either transmission: no sample, the estimate stays.
        {"acknowledged only when repeated", 2, 250},
    };
    for (const Case &c : cases) {
        int transmissions = 0;
        Adaptive p([&](const TScriptedTransport::Sent &sent) {
            if (++transmissions < c.answeredTransmission)
                return std::vector<Datagram>{};
            return std::vector<Datagram>{{Device, ack(seqOf(sent)), 0}};
        });
        EXPECT_TRUE(p.send(zv::can::CmdData, TExchangeWait{200, 4}).Ok) << c.what;
        EXPECT_EQ(transmissions, c.answeredTransmission) << c.what;
        EXPECT_EQ(p.table->Of(Device)->RtoMs(5000), c.rtoAfter) << c.what;
    }
}

TEST(InProcessExchange, WorkerEnginesTakeTheirEndpointsFromTheOwnersTransportFactory)
{
    TZvControllerBoot engine;
    TEngineOptions o = engine.Options();
    o.ReplyWaitMs = 50;
    int made = 0;
    std::mutex lock;
    std::vector<QString> dests;
    o.Transport = [&]() -> std::unique_ptr<TTransport> {
        ++made;  // on the owner's thread, before the workers start
        return std::make_unique<TScriptedTransport>([&](const TScriptedTransport::Sent &s) {
            const std::lock_guard<std::mutex> l(lock);
            dests.push_back(s.dest + u':' + QString::number(s.port));
            return std::vector<Datagram>{};
        });
    };
    engine.SetOptions(o);
    engine.FSearchWorkers = 2;

    // Two LAN devices enumerated at once, each by a worker engine of its own; their
    // datagrams go through the scripted endpoints only.
    TControllerDict lans;
    lans["a"].Ip = TIpv4::Parse(QStringLiteral("127.0.0.2"));
    lans["b"].Ip = TIpv4::Parse(QStringLiteral("127.0.0.3"));
    engine.GetControllers(lans);
    EXPECT_EQ(made, 2);
    std::sort(dests.begin(), dests.end());
    EXPECT_EQ(dests, (std::vector<QString>{"127.0.0.2:5001", "127.0.0.3:5001"}));
}
