// Firmware workers against zvsim: the order within an address, the stop of a run, and
// several workers sharing one firmware file.
#include "BusTarget.h"
#include "FirmwareFixture.h"
#include "FlashRun.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

const QString Done = QString::fromUtf8(zv::status::Done);

QJsonObject Device(const QString &ip, const QList<int> &buses, int macLow)
{
    QJsonArray controllers;
    for (int bus : buses)
        controllers.append(SimController(QStringLiteral("00-03-FF-00-%1-%2")
                                             .arg(macLow, 2, 16, QLatin1Char('0'))
                                             .arg(bus, 2, 16, QLatin1Char('0'))
                                             .toUpper(),
                                         bus));
    return QJsonObject{{"ip", ip},
                       {"mac", QStringLiteral("00-03-FF-00-00-%1").arg(macLow, 2, 16, QLatin1Char('0')).toUpper()},
                       {"controllers", controllers}};
}

class BootWorker : public ::testing::Test {
protected:

    // Starts a worker that deletes itself at its end; waitAll() runs this thread's event
    // loop until every started worker has ended.
    void launch(TBootCntr *w)
    {
        ++running;
        QObject::connect(w, &QThread::finished, w, [this] { workerEnded(); });
        QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
        w->start();
    }
    void workerEnded()
    {
        if (--running == 0)
            loop.quit();
    }
    void waitAll()
    {
        if (running > 0)
            loop.exec();
    }
    TLogProc logProc()
    {
        return [this](const QString &l) { log << l; };
    }
    TFlashEventProc eventProc()
    {
        return [this](const TFlashEvent &e) {
            events << e;
            if (onEvent)
                onEvent(e);
        };
    }
    // A worker of the targets written as zvcli takes them, reporting here.
    TBootCntr *worker(const QStringList &texts)
    {
        QList<TTarget> list;
        for (const QString &t : texts)
            list << TTarget::Parse(t).value();
        auto *w = new TBootCntr(true, list);
        w->FLogProc = logProc();
        w->FEventProc = eventProc();
        return w;
    }
    static QList<TTarget> targets(const QStringList &texts, const QStringList &lanSide = {})
    {
        QList<TTarget> list;
        for (const QString &t : texts) {
            TTarget target = TTarget::Parse(t).value();
            target.LanSide = lanSide.contains(t);
            list << target;
        }
        return list;
    }
    // The "IP=BUS" of every controller in the order its first event after waiting came.
    QStringList flashOrder() const
    {
        QStringList order;
        for (const TFlashEvent &e : events)
            if (e.Status != TFlashEvent::State::Waiting && !order.contains(e.Target.Text()))
                order << e.Target.Text();
        return order;
    }
    // The texts of one target's events.
    QStringList statuses(const TTarget &t) const
    {
        QStringList out;
        for (const TFlashEvent &e : events)
            if (e.Target.Ip == t.Ip && e.Target.Bus == t.Bus && e.Chan < 0)
                out << e.Text;
        return out;
    }

    SimSiteRunner sim;
    QStringList log;
    QList<TFlashEvent> events;
    std::function<void(const TFlashEvent &)> onEvent;
    QEventLoop loop;
    int running = 0;
};

}  // namespace

TEST_F(BootWorker, LanSideControllerOfAnAddressIsFlashedAfterTheOthers)
{
    const QString a = SimAddress(2), b = SimAddress(3);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1), Device(b, {4}, 2)}}}));
    const QByteArray file = ControllerFile(40);

    auto *w = worker({"+" + a + "=1", a + "=2", a + "=3", b + "=4"});
    w->Fstr = file;
    launch(w);
    waitAll();

    EXPECT_EQ(flashOrder(), (QStringList{a + "=2", a + "=3", a + "=1", b + "=4"}));
    // Only the first call was given the file; the later ones reuse the loaded image.
    const QJsonObject st = sim.state();
    for (int d = 0; d < 2; ++d) {
        const QJsonArray controllers = st.value("devices").toArray().at(d).toObject().value("controllers").toArray();
        for (const QJsonValue &c : controllers)
            EXPECT_EQ(c.toObject().value("firmware").toObject().value("image").toString(), Hex(file.mid(4)));
    }
}

TEST_F(BootWorker, LanSideLineFirstInTheListStillComesLast)
{
    const QString a = SimAddress(2);
    // Each case flashes controllers the others leave alone: one just flashed is restarting.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1)}}}));
    const struct {
        QStringList list;
        QStringList order;
    } cases[] = {
        {{a + "=2", "+" + a + "=1"}, {a + "=2", a + "=1"}},
        {{"+" + a + "=3"}, {a + "=3"}},
    };
    for (const auto &c : cases) {
        events.clear();
        auto *w = worker(c.list);
        w->Fstr = ControllerFile(10);
        launch(w);
        waitAll();
        EXPECT_EQ(flashOrder(), c.order);
    }
}

TEST_F(BootWorker, StopEndsTheRunningFlashAndSkipsTheDeferredLine)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1)}}}));
    // Progress comes coalesced: the first report of a tenth or more.
    onEvent = [](const TFlashEvent &e) {
        if (e.Percent >= 10)
            StopAll();  // the operator's stop, on the owner thread
    };
    auto *w = worker({"+" + a + "=1", a + "=2", a + "=3"});
    w->Fstr = ControllerFile(1000);
    launch(w);
    waitAll();

    EXPECT_EQ(flashOrder(), QStringList{a + "=2"});
    EXPECT_EQ(events.last(), FlashEvent(TTarget{*TIpv4::Parse(a), 2}, -1, TFlashEvent::State::Stopped));
}

TEST_F(BootWorker, WorkerNeverWaitsForItsOwnerAndABurstOfProgressArrivesAsItsLatestInOrder)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1}, 1)}}}));
    auto *w = worker({a + "=1"});
    w->Fstr = ControllerFile(4000);
    launch(w);
    // This thread serves no event until the worker ended: a worker that waited for it
    // would never end.
    ASSERT_TRUE(w->wait(60000));
    waitAll();

    using S = TFlashEvent::State;
    QList<S> states;
    for (const TFlashEvent &e : events)
        states << e.Status;
    // Every progress report came while nobody took it: the last one stands for them all,
    // before the end of the transfer.
    ASSERT_EQ(states, (QList<S>{S::Progress, S::Done}));
    EXPECT_GT(events.first().Percent, 10);
    EXPECT_EQ(events.last().Text, Done);
}

TEST_F(BootWorker, StopDuringASilentWaitEndsTheRunAndNothingIsSentAfterIt)
{
    // The LAN device answers nothing: every exchange of the run waits its whole time
    // (1.5 s) after its datagram, and the stop lands in that wait.
    struct Case {
        const char *what;
        bool readers;
    };
    const Case cases[] = {{"controller flashing", false}, {"reader flashing", true}};
    const QString a = SimAddress(2);
    QJsonObject device = Device(a, {1}, 1);
    device.insert("faults", QJsonObject{{"silent", true}});
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{device}}}));
    int before = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TBootJob job;
        job.Firmware = c.readers ? QByteArray(64, 'r') : ControllerFile(1000);
        job.Readers = c.readers;
        job.RbChan[0] = c.readers;
        job.Verify = true;
        job.Log = logProc();
        job.Event = eventProc();
        job.Finished = [this] { workerEnded(); };
        running = StartBootCntr({TTarget{*TIpv4::Parse(a), 1}}, 1, job);
        ASSERT_EQ(running, 1);
        // The run's first datagram has arrived: the run now waits for its answer.
        int received = before;
        while (received == before)
            received = sim.device(0).value("receivedTotal").toInt();
        StopAll();
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);  // a test that fails, not one that hangs
        waitAll();
        EXPECT_EQ(running, 0);
        EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), received);
        before = received;
    }
}

TEST_F(BootWorker, NoFileOrEmptyListEndsAtOnceWithoutTraffic)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1}, 1)}}}));
    auto *noFile = worker({a + "=1"});
    auto *noLines = worker({});
    noLines->Fstr = ControllerFile(10);
    for (TBootCntr *w : {noFile, noLines})
        launch(w);
    waitAll();
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(BootWorker, ReaderJobWithoutAChannelStartsNoWorkerAndSendsNothing)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1}, 1)}}}));
    TBootJob job;
    job.Firmware = QByteArray(64, 'r');
    job.Readers = true;
    job.Log = logProc();
    job.Event = eventProc();
    job.Finished = [this] { workerEnded(); };
    EXPECT_EQ(StartBootCntr(targets({a + "=1"}, {a + "=1"}), 30, job), 0);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(BootWorker, TargetThatTheParserWouldRefuseEndsTheWorkerThere)
{
    // A target made in code rather than read: bus address 0, or an address that is none.
    const QString a = SimAddress(2), b = SimAddress(3);
    // Each case flashes its own controller of a: one just flashed is restarting.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1), Device(b, {2}, 2)}}}));
    int first = 0;
    for (const TTarget &bad : {TTarget{*TIpv4::Parse(b), 0}, TTarget{*TIpv4::Parse(b), 0, true}, TTarget{TIpv4{0xFFFFFFFFu}, 2}}) {
        SCOPED_TRACE(bad.Text(true).toStdString());
        log.clear();
        events.clear();
        const TTarget good{*TIpv4::Parse(a), static_cast<uint8_t>(++first)};
        auto *w = new TBootCntr(true, {good, bad, TTarget{*TIpv4::Parse(b), 2}});
        w->FLogProc = logProc();
        w->FEventProc = eventProc();
        w->Fstr = ControllerFile(10);
        launch(w);
        waitAll();
        EXPECT_EQ(flashOrder(), QStringList{good.Text()});
        const QString text = bad.Text(true);
        EXPECT_TRUE(log.contains(QStringLiteral("! Неверная цель \"%1\": %2").arg(text, TTarget::FaultText(text))))
            << log.join(u'\n').toStdString();
        EXPECT_EQ(sim.device(1).value("receivedTotal").toInt(), 0);
    }
}

TEST_F(BootWorker, RefusedTargetGetsNoWaitingEvent)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 44}, 1)}}}));
    TBootJob job;
    job.Firmware = ControllerFile(10);
    job.Log = logProc();
    job.Event = eventProc();
    job.Finished = [this] { workerEnded(); };
    running = StartBootCntr({TTarget{*TIpv4::Parse(a), 0}}, 1, job);
    waitAll();
    EXPECT_EQ(log, QStringList{QStringLiteral("! Неверная цель \"%1=0\": %2").arg(a, TTarget::FaultText(a + "=0"))});
    EXPECT_TRUE(events.isEmpty());
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(BootWorker, WorkersShareOneFileAndEveryGroupIsFlashed)
{
    // Two LAN controllers and a converter that is not itself in the selection.
    const QString a = SimAddress(2), b = SimAddress(3), c = SimAddress(4);
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices", QJsonArray{Device(a, {1, 2}, 1), Device(b, {1}, 2), Device(c, {5, 6}, 3)}}}));
    const QByteArray file = ControllerFile(900);
    TBootJob job;
    job.Firmware = file;
    job.Log = logProc();
    job.Event = eventProc();
    job.Finished = [this] { workerEnded(); };
    const QList<TTarget> all =
        targets({c + "=6", a + "=2", b + "=1", a + "=1", c + "=5"}, {a + "=1", b + "=1"});
    for (int maxWorkers : {30, 2}) {
        events.clear();
        running = StartBootCntr(all, maxWorkers, job);
        EXPECT_EQ(running, std::min(maxWorkers, 3));
        waitAll();
        for (const TTarget &t : all) {
            const QStringList statuses = this->statuses(t);
            ASSERT_FALSE(statuses.isEmpty()) << t.Text().toStdString();
            EXPECT_EQ(statuses.first(), QString::fromUtf8(zv::status::Waiting)) << t.Text().toStdString();
            EXPECT_TRUE(statuses.contains(Done)) << t.Text().toStdString();
            EXPECT_EQ(statuses.last(), "Проверено: версия 2.5 (не изменилась)") << t.Text().toStdString();
            // Every event of a target carries its side, the waiting one and the engine's alike.
            for (const TFlashEvent &e : events)
                if (e.Target.Ip == t.Ip && e.Target.Bus == t.Bus) {
                    EXPECT_EQ(e.Target.LanSide, t.LanSide) << t.Text().toStdString();
                }
        }
    }
    const QJsonArray devices = sim.state().value("devices").toArray();
    for (const QJsonValue &d : devices)
        for (const QJsonValue &ctl : d.toObject().value("controllers").toArray()) {
            EXPECT_EQ(ctl.toObject().value("firmware").toObject().value("images").toInt(), 2);
            EXPECT_EQ(ctl.toObject().value("firmware").toObject().value("image").toString(), Hex(file.mid(4)));
        }
}

TEST_F(BootWorker, StopOfOneRunLeavesAConcurrentRunAloneStopAllStopsBothAndANewRunRuns)
{
    const QString a = SimAddress(2), b = SimAddress(3);
    // Each step flashes controllers of its own: one just flashed is restarting.
    // A little latency keeps each transfer under way for a while: events reach this
    // thread after their worker moved on, and a stop on a tenth must still find it busy.
    QJsonObject devA = Device(a, {1, 2, 3}, 1), devB = Device(b, {1, 2, 3}, 2);
    devA["faults"] = devB["faults"] = QJsonObject{{"latencyMs", 2}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, devB}}}));
    const QByteArray file = ControllerFile(4000);
    const auto job = [&] {
        TBootJob j;
        j.Firmware = file;
        j.Verify = false;
        j.Log = logProc();
        j.Event = eventProc();
        j.Finished = [this] { workerEnded(); };
        return j;
    };
    using S = TFlashEvent::State;
    const auto last = [&](const QString &ip, int bus) {
        S state = S::Waiting;
        for (const TFlashEvent &e : events)
            if (e.Target.Ip.Text() == ip && e.Target.Bus == bus)
                state = e.Status;
        return state;
    };

    // The run on a is stopped at its report of a tenth; the run on b goes on.
    TBootJob runA = job(), runB = job();
    onEvent = [&](const TFlashEvent &e) {
        if (e.Target.Ip.Text() == a && e.Percent >= 10)
            runA.Stop.Stop();
    };
    running = StartBootCntr({TTarget{*TIpv4::Parse(a), 1}}, 1, runA);
    running += StartBootCntr({TTarget{*TIpv4::Parse(b), 1}}, 1, runB);
    waitAll();
    EXPECT_EQ(last(a, 1), S::Stopped);
    EXPECT_EQ(last(b, 1), S::Done);
    EXPECT_FALSE(runB.Stop.Stopped());

    // StopAll, once both have sent a tenth, stops both runs; neither worker waits for
    // this thread meanwhile.
    QSet<QString> underWay;
    onEvent = [&](const TFlashEvent &e) {
        if (e.Percent < 10 || e.Status != S::Progress)
            return;
        underWay.insert(e.Target.Ip.Text());
        if (underWay.size() == 2)
            StopAll();
    };
    running = StartBootCntr({TTarget{*TIpv4::Parse(a), 2}}, 1, job());
    running += StartBootCntr({TTarget{*TIpv4::Parse(b), 2}}, 1, job());
    waitAll();
    EXPECT_EQ(last(a, 2), S::Stopped);
    EXPECT_EQ(last(b, 2), S::Stopped);

    // A run that begins after the stop is not stopped by it.
    onEvent = nullptr;
    running = StartBootCntr({TTarget{*TIpv4::Parse(a), 3}, TTarget{*TIpv4::Parse(b), 3}}, 2, job());
    waitAll();
    EXPECT_EQ(last(a, 3), S::Done);
    EXPECT_EQ(last(b, 3), S::Done);
}

TEST_F(BootWorker, JournalHoldsEachTargetsStartAndFinalStateWithResentDatagramsThenTheSummary)
{
    // One worker flashes a, b, c, d in this order: a through a link that withholds
    // acknowledgements, b refuses the image, c never answers after it, d is stopped.
    const QString a = SimAddress(2), b = SimAddress(3), c = SimAddress(4), d = SimAddress(5);
    QJsonObject devA = Device(a, {1}, 1);
    devA["faults"] = QJsonObject{{"ackDropFirst", 2}};
    QJsonObject devB = Device(b, {1}, 2);
    QJsonObject refusing = SimController("00-03-FF-00-02-01", 1);
    refusing["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    devB["controllers"] = QJsonArray{refusing};
    QJsonObject devC = Device(c, {1}, 3);
    QJsonObject gone = SimController("00-03-FF-00-03-01", 1);
    gone["silentAfterFlash"] = true;
    devC["controllers"] = QJsonArray{gone};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, devB, devC, Device(d, {1}, 4)}}}));

    QTemporaryDir dir;
    const QString path = dir.filePath("sub/journal.jsonl");  // the folder is made on the way
    TBootJob job;
    job.Firmware = ControllerFile(600);
    job.ImageName = "c.bin";
    job.Engine.VerifyWaitMs = 1500;  // longer than the default restart of 300 ms
    job.Journal = TJournal::Open(path, "zvconfig");
    job.Log = logProc();
    job.Event = eventProc();
    QList<TFlashOutcome> outcomes;
    QList<QJsonObject> records;
    const QList<TTarget> all = targets({a + "=1", b + "=1", c + "=1", d + "=1"});
    TFlashRun run(all, job);
    QObject::connect(&run, &TFlashRun::Event, eventProc());
    QObject::connect(&run, &TFlashRun::Log, logProc());
    QObject::connect(&run, &TFlashRun::Outcome, [&](const TFlashOutcome &o, const QJsonObject &record) {
        outcomes << o;
        records << record;
    });
    QObject::connect(&run, &TFlashRun::Ended, &loop, &QEventLoop::quit);
    onEvent = [&](const TFlashEvent &e) {
        if (e.Target.Ip.Text() == d && e.Percent >= 10)
            job.Stop.Stop();  // the run's own stop
    };
    EXPECT_EQ(run.Start(1), 1);
    loop.exec();

    ASSERT_EQ(outcomes.size(), 4);
    const TFlashResult want[] = {TFlashResult::Unchanged, TFlashResult::Failed, TFlashResult::NoAnswer, TFlashResult::Stopped};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcomes[i].Result, want[i]) << i;
    // The run's bytes: a and c took the whole image, b and d part of it; what they did not
    // send is no longer ahead of the run.
    const TRunProgress p = run.Progress();
    EXPECT_EQ(p.Ended, 4);
    EXPECT_EQ(p.Total, 4 * 600);
    EXPECT_GE(p.Acked, 2 * 600);
    EXPECT_LT(p.Acked, 4 * 600);
    EXPECT_EQ(p.Acked + p.Unsent, p.Total);
    EXPECT_EQ(p.RemainingMs(), 0);
    EXPECT_TRUE(run.NotStarted().isEmpty());
    EXPECT_TRUE(run.Summary().startsWith("Итог: успешно 0, с ошибкой 1, без ответа 1, прервано 1, время "))
        << run.Summary().toStdString();

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> written = f.readAll().split('\n');
    // Each target's start and end, one after the other; the summary; the empty piece
    // after the last newline.
    ASSERT_EQ(written.size(), 10);
    QList<QByteArray> lines;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject start = QJsonDocument::fromJson(written[2 * i]).object();
        EXPECT_EQ(start.value("result"), "started") << i;
        EXPECT_EQ(start.value("ip"), QStringList({a, b, c, d})[i]);
        EXPECT_EQ(start.value("before"), "2.5");
        lines << written[2 * i + 1];
    }
    const QJsonObject summary = QJsonDocument::fromJson(written[8]).object();
    EXPECT_EQ(summary.value("op"), "summary");
    EXPECT_EQ(summary.value("counts").toObject(), 
              (QJsonObject{{"ok", 0}, {"failed", 1}, {"no-answer", 1}, {"stopped", 1}, {"skipped", 0}, {"unchanged", 1}}));
    const char *results[] = {"unchanged", "failed", "no-answer", "stopped"};
    const char *texts[] = {"Проверено: версия 2.5 (не изменилась)", "Завершено c ошибкой", "Нет ответа после прошивки",
                           "Операция прервана"};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject r = QJsonDocument::fromJson(lines[i]).object();
        EXPECT_EQ(r.value("ip"), QStringList({a, b, c, d})[i]);
        EXPECT_EQ(r.value("tool"), "zvconfig");
        EXPECT_EQ(r.value("result"), results[i]);
        EXPECT_EQ(r.value("text"), texts[i]);
        EXPECT_EQ(r.value("image").toObject().value("size"), 604);
        EXPECT_EQ(r.value("image").toObject().value("sha256").toString().size(), 64);
        EXPECT_FALSE(r.contains("chan"));
    }
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("retransmissions").toInt(), 2);
    EXPECT_EQ(QJsonDocument::fromJson(lines[1]).object().value("retransmissions").toInt(), 0);
    // The run hands on the records as written, and its summary line is its summary record's.
    ASSERT_EQ(records.size(), 4);
    for (int i = 0; i < 4; ++i) {
        QJsonObject written = QJsonDocument::fromJson(lines[i]).object(), handed = records[i];
        written.remove("time");
        handed.remove("time");
        EXPECT_EQ(handed, written) << i;
    }
    EXPECT_EQ(summary.value("text").toString(), run.Summary());
    EXPECT_EQ(summary.value("elapsed_ms"), run.SummaryRecord().value("elapsed_ms"));
}
