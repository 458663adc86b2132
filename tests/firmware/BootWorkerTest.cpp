// Firmware workers against zvsim: the order within an address, the stop, and several
// workers sharing one firmware file.
#include "BusTarget.h"
#include "FirmwareFixture.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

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
    void SetUp() override { StopAll = false; }
    void TearDown() override { StopAll = false; }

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
        return [this](const QString &l) {
            log << l;
            if (onLine)
                onLine(l);
        };
    }
    // The (ip, bus) of every controller in the order its first status line came.
    QStringList flashOrder() const
    {
        QStringList order;
        for (const QString &l : log) {
            const auto s = ParseStatusLine(l);
            if (s && s->Text != QString::fromUtf8(zv::status::Waiting) && !order.contains(s->Ip + u'=' + s->BusAdr))
                order << s->Ip + u'=' + s->BusAdr;
        }
        return order;
    }

    SimSiteRunner sim;
    QStringList log;
    std::function<void(const QString &)> onLine;
    QEventLoop loop;
    int running = 0;
};

}  // namespace

TEST_F(BootWorker, LanSideControllerOfAnAddressIsFlashedAfterTheOthers)
{
    const QString a = SimAddress(2), b = SimAddress(3);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1), Device(b, {4}, 2)}}}));
    const QByteArray file = ControllerFile(40);

    auto *w = new TBootCntr(true, {"+" + a + "=1", a + "=2", a + "=3", b + "=4"});
    w->Fstr = file;
    w->FLogProc = logProc();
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
        log.clear();
        auto *w = new TBootCntr(true, c.list);
        w->Fstr = ControllerFile(10);
        w->FLogProc = logProc();
        launch(w);
        waitAll();
        EXPECT_EQ(flashOrder(), c.order);
    }
}

TEST_F(BootWorker, StopEndsTheRunningFlashAndSkipsTheDeferredLine)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3}, 1)}}}));
    onLine = [](const QString &l) {
        if (l.endsWith("&10%"))
            StopAll = true;  // the operator's stop, on the owner thread
    };
    auto *w = new TBootCntr(true, {"+" + a + "=1", a + "=2", a + "=3"});
    w->Fstr = ControllerFile(1000);
    w->FLogProc = logProc();
    launch(w);
    waitAll();

    EXPECT_EQ(flashOrder(), QStringList{a + "=2"});
    EXPECT_EQ(log.last(), StatusLine(a, 2, QString::fromUtf8(zv::status::Stopped)));
}

TEST_F(BootWorker, NoFileOrEmptyListEndsAtOnceWithoutTraffic)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1}, 1)}}}));
    auto *noFile = new TBootCntr(true, {a + "=1"});
    auto *noLines = new TBootCntr(true, {});
    noLines->Fstr = ControllerFile(10);
    for (TBootCntr *w : {noFile, noLines}) {
        w->FLogProc = logProc();
        launch(w);
    }
    waitAll();
    EXPECT_TRUE(log.isEmpty());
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
    job.Finished = [this] { workerEnded(); };
    EXPECT_EQ(StartBootCntr({a + "=1"}, {a + "=1"}, 30, job), 0);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}

TEST_F(BootWorker, LineThatIsNoTargetEndsTheWorkerThereAndIsNeverMasked)
{
    // Bus 300 taken modulo 256 would be 44: the device behind b has a controller there.
    const QString a = SimAddress(2), b = SimAddress(3);
    // Each case flashes its own controller of a: one just flashed is restarting.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 2, 3, 4, 5, 6}, 1), Device(b, {2, 44}, 2)}}}));
    int first = 0;
    for (const char *bad : {"x", "300", "256", "0", "-1", "+300"}) {
        SCOPED_TRACE(bad);
        log.clear();
        const QString good = a + "=" + QString::number(++first);
        const QString badLine = bad[0] == '+' ? "+" + b + "=" + QString::fromLatin1(bad + 1) : b + "=" + bad;
        auto *w = new TBootCntr(true, {good, badLine, b + "=2"});
        w->Fstr = ControllerFile(10);
        w->FLogProc = logProc();
        launch(w);
        waitAll();
        EXPECT_EQ(flashOrder(), QStringList{good});
        EXPECT_TRUE(log.contains(QStringLiteral("! Неверная цель \"%1\": %2").arg(badLine, TTarget::FaultText(badLine))))
            << log.join(u'\n').toStdString();
        EXPECT_EQ(sim.device(1).value("receivedTotal").toInt(), 0);
    }
}

TEST_F(BootWorker, RefusedLineGetsNoWaitingLine)
{
    const QString a = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{Device(a, {1, 44}, 1)}}}));
    TBootJob job;
    job.Firmware = ControllerFile(10);
    job.Log = logProc();
    job.Finished = [this] { workerEnded(); };
    running = StartBootCntr({a + "=300"}, {}, 1, job);
    waitAll();
    EXPECT_EQ(log, QStringList{QStringLiteral("! Неверная цель \"%1=300\": %2")
                                   .arg(a, TTarget::FaultText(a + "=300"))});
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
    job.Finished = [this] { workerEnded(); };
    const QStringList all = {c + "=6", a + "=2", b + "=1", a + "=1", c + "=5"};
    const QStringList lan = {a + "=1", b + "=1"};
    for (int maxWorkers : {30, 2}) {
        log.clear();
        running = StartBootCntr(all, lan, maxWorkers, job);
        EXPECT_EQ(running, std::min(maxWorkers, 3));
        waitAll();
        for (const QString &line : all) {
            const QString ip = line.section(u'=', 0, 0);
            const int bus = line.section(u'=', 1).toInt();
            QStringList statuses;
            for (const QString &l : log) {
                const auto s = ParseStatusLine(l);
                if (s && s->Ip == ip && s->BusAdr == QString::number(bus))
                    statuses << s->Text;
            }
            ASSERT_FALSE(statuses.isEmpty()) << line.toStdString();
            EXPECT_EQ(statuses.first(), QString::fromUtf8(zv::status::Waiting)) << line.toStdString();
            EXPECT_TRUE(statuses.contains(Done)) << line.toStdString();
            EXPECT_EQ(statuses.last(), "Проверено: версия 2.5 (не изменилась)") << line.toStdString();
        }
    }
    const QJsonArray devices = sim.state().value("devices").toArray();
    for (const QJsonValue &d : devices)
        for (const QJsonValue &ctl : d.toObject().value("controllers").toArray()) {
            EXPECT_EQ(ctl.toObject().value("firmware").toObject().value("images").toInt(), 2);
            EXPECT_EQ(ctl.toObject().value("firmware").toObject().value("image").toString(), Hex(file.mid(4)));
        }
}

TEST_F(BootWorker, JournalHoldsOneRecordPerTargetWithItsFinalStateAndResentDatagrams)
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
    job.VerifyTimeOutMs = 1500;  // longer than the default restart of 300 ms
    job.Journal = TJournal::Open(path, "zvconfig");
    job.Log = logProc();
    job.Finished = [this] { workerEnded(); };
    QList<TFlashOutcome> outcomes;
    job.Outcome = [&](const TFlashOutcome &o) { outcomes << o; };
    onLine = [&](const QString &l) {
        const auto s = ParseStatusLine(l);
        if (s && s->Ip == d && s->Text == "10%")
            StopAll = true;
    };
    running = StartBootCntr({a + "=1", b + "=1", c + "=1", d + "=1"}, {}, 1, job);
    waitAll();

    ASSERT_EQ(outcomes.size(), 4);
    const TFlashResult want[] = {TFlashResult::Ok, TFlashResult::Failed, TFlashResult::NoAnswer, TFlashResult::Stopped};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(outcomes[i].Result, want[i]) << i;

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = f.readAll().split('\n');
    ASSERT_EQ(lines.size(), 5);  // four lines and the empty piece after the last newline
    const char *results[] = {"ok", "failed", "no-answer", "stopped"};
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
}
