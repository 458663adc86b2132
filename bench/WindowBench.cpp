// (c) The window at site scale: the grid (offscreen) filled with 3000 controllers behind
// 100 simulated LAN devices, then all of them flashed with 30 workers, against zvcli flash
// of the same site in the same run, taking turns three times (the best of each counts).
// Prints the ratio window / zvcli (goal: at most 1.1),
// the window's peak memory (goal: below 250 MiB) and the longest gap of a 10 ms timer of
// its event loop during the run (goal: at most 100 ms). Both flash without reading the
// version back afterwards: the waits for the rebooted controllers would hide what the
// window's handling of 3000 rows costs.
#include "ProcessUsage.h"
#include "SimFixture.h"
#include "Unit1.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QMetaEnum>
#include <QProcess>
#include <QTemporaryDir>
#include <QSpinBox>
#include <QTabBar>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// With --gaps: every delivery of the window's event loop that took 5 ms or more, with its
// receiver and event, to tell where a long gap of the pulse comes from.
struct TSlowEvent {
    qint64 AtMs;
    qint64 TookMs;
    QString What;
};

class TTracedApp : public QApplication {
public:
    using QApplication::QApplication;
    bool Trace = false;
    QElapsedTimer Clock;
    std::vector<TSlowEvent> Slow;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (!Trace || FDepth > 0)
            return QApplication::notify(receiver, event);
        // Taken before: the receiver may be gone afterwards.
        const char *cls = receiver->metaObject()->className();
        const QString name = receiver->objectName();
        const QEvent::Type type = event->type();
        const qint64 at = Clock.elapsed();
        ++FDepth;
        const bool r = QApplication::notify(receiver, event);
        --FDepth;
        const qint64 took = Clock.elapsed() - at;
        if (took >= 5)
            Slow.push_back({at, took, QStringLiteral("%1 \"%2\" %3")
                                          .arg(QLatin1String(cls), name,
                                               QLatin1String(QMetaEnum::fromType<QEvent::Type>().valueToKey(type)))});
        return r;
    }

private:
    int FDepth = 0;
};

constexpr int LanDevices = 100;
constexpr int Controllers = 30;
constexpr int Workers = 30;
constexpr int ImageSize = 64;

long peakKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
    TTracedApp app(argc, argv);
    const bool gaps = app.arguments().contains(QStringLiteral("--gaps"));

    QJsonArray devices;
    TControllerDict rows;
    QStringList targets;
    for (int n = 1; n <= LanDevices; ++n) {
        QJsonArray list;
        for (int i = 1; i <= Controllers; ++i) {
            const QString serial = QStringLiteral("00-03-FF-%1-%2-%3")
                                       .arg(0x40 + n / 256, 2, 16, QLatin1Char('0'))
                                       .arg(n % 256, 2, 16, QLatin1Char('0'))
                                       .arg(i, 2, 16, QLatin1Char('0'))
                                       .toUpper();
            list.append(SimController(serial, i));
            TControllerData rec;
            rec.Ip = TIpv4::Parse(SimAddress(n));
            rec.BusAdr = static_cast<uint8_t>(i);
            rec.Sid = TSerial::Parse(serial);
            rows[serial.right(8).remove(u'-')] = rec;
            targets << rec.IpText() + u'=' + rec.BusText();
        }
        devices.append(QJsonObject{{"ip", SimAddress(n)},
                                   {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()},
                                   {"controllers", list}});
    }
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "window_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }
    QByteArray firmware("HEAD");
    for (int i = 0; i < ImageSize; ++i)
        firmware.append(static_cast<char>(i * 7 + 1));
    const QString firmwareFile = dir.filePath("bench.bin");
    {
        QFile f(firmwareFile);
        f.open(QIODevice::WriteOnly);
        f.write(firmware);
    }

    TForm1 form;
    form.show();
    form.findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    form.findChild<QCheckBox *>("CheckVerifyFlash")->setChecked(false);
    form.findChild<QSpinBox *>("RzSpinEdit1")->setValue(Workers);
    form.Ms_Cntr = std::make_unique<QByteArray>(firmware);
    // Both journals are written, as in the field, but not into the user's own.
    form.FJournalPath = dir.filePath("window-journal.jsonl");
    form.FMemoLog.Folder = dir.filePath("logs");
    // The event loop's pulse: the longest gap between two ticks of a 10 ms timer.
    QElapsedTimer pulse;
    qint64 longestGap = 0;
    qint64 longestGapEnd = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 gap = pulse.restart();
        if (gap > longestGap) {
            longestGap = gap;
            longestGapEnd = app.Clock.elapsed();
        }
    });

    // The machine is shared and a run is short: the window and zvcli take turns, each on a
    // fresh site (the controllers flashed last may still be restarting after their image),
    // and the best of each counts; every run must flash every controller.
    constexpr int Rounds = 3;
    qint64 fillMs = 0, planMs = 0, windowMs = 0, cliMs = 0;
    double simWindow = 0;
    int finished = LanDevices * Controllers;
    bool cliOk = true;
    for (int round = 0; round < Rounds; ++round) {
        if (round > 0 && !sim.start(QJsonObject{{"devices", devices}})) {
            std::fprintf(stderr, "window_bench: %s\n", qPrintable(sim.error()));
            return 1;
        }
        QElapsedTimer fill;
        fill.start();
        form.FillGrid(rows);
        if (round == 0)
            fillMs = fill.elapsed();
        form.BtnPropertiesClick();  // "Отметить все"

        const double simBefore = cpuMs(sim.pid());
        QElapsedTimer run;
        run.start();
        pulse.start();
        app.Clock.start();
        app.Trace = gaps;
        tick.start(10);
        form.FlashTickedControllers();
        QEventLoop loop;
        QTimer done;
        // The window asks its plan first (information queries of every controller): the run
        // is timed from the operator's "Да", as zvcli's flash without a plan.
        bool answered = false;
        qint64 roundPlanMs = 0;
        QObject::connect(&done, &QTimer::timeout, [&] {
            if (!answered) {
                auto *plan = form.findChild<QDialog *>("FlashPlanDialog");
                if (!plan || !plan->isVisible())
                    return;
                answered = true;
                roundPlanMs = run.restart();
                plan->findChild<QPushButton *>("Yes")->click();
                return;
            }
            if (!form.Flashing())
                loop.quit();
        });
        done.start(20);
        loop.exec();
        const qint64 roundMs = run.elapsed();
        const double roundSim = cpuMs(sim.pid()) - simBefore;
        tick.stop();
        app.Trace = false;
        if (gaps)
            std::printf("  round %d: plan answered at %lld ms, longest gap so far ended at %lld ms\n", round + 1,
                        static_cast<long long>(roundPlanMs), static_cast<long long>(longestGapEnd));
        for (const TSlowEvent &e : app.Slow)
            std::printf("  slow delivery at %6lld ms took %4lld ms: %s\n", static_cast<long long>(e.AtMs),
                        static_cast<long long>(e.TookMs), qPrintable(e.What));
        app.Slow.clear();
        int roundFinished = 0;
        for (int row = 1; row < form.RowCount(); ++row)
            roundFinished += form.Cell(form.GridCols.FwVers, row) == QStringLiteral("Завершено") ? 1 : 0;
        finished = std::min(finished, roundFinished);
        if (round == 0 || roundMs < windowMs) {
            windowMs = roundMs;
            planMs = roundPlanMs;
            simWindow = roundSim;
        }

        if (!sim.start(QJsonObject{{"devices", devices}})) {
            std::fprintf(stderr, "window_bench: %s\n", qPrintable(sim.error()));
            return 1;
        }
        QProcess zvcli;
        zvcli.setStandardOutputFile(QProcess::nullDevice());
        zvcli.setStandardErrorFile(QProcess::nullDevice());
        QElapsedTimer cli;
        cli.start();
        zvcli.start(BuiltProgram("zvcli"),
                    QStringList{"flash", "--journal", dir.filePath("zvcli-journal.jsonl"), "--no-verify", "--workers",
                                QString::number(Workers), "--firmware", firmwareFile}
                        + targets);
        zvcli.waitForFinished(-1);
        const qint64 roundCliMs = cli.elapsed();
        cliOk = cliOk && zvcli.exitStatus() == QProcess::NormalExit && zvcli.exitCode() == 0;
        cliMs = round == 0 ? roundCliMs : std::min(cliMs, roundCliMs);
    }
    const long windowPeak = peakKiB();

    std::printf("(c) window flashing %d controllers behind %d LAN devices with %d workers\n",
                LanDevices * Controllers, LanDevices, Workers);
    std::printf("  grid filled in                %7lld ms\n", static_cast<long long>(fillMs));
    std::printf("  window plan                   %7lld ms (before the run, not counted)\n", static_cast<long long>(planMs));
    std::printf("  window flash                  %7lld ms, %d rows \"Завершено\" in every run; zvsim CPU %.0f ms "
                "(best of %d)\n",
                static_cast<long long>(windowMs), finished, simWindow, Rounds);
    std::printf("  zvcli flash                   %7lld ms, %s (best of %d)\n", static_cast<long long>(cliMs),
                cliOk ? "exit 0 every time" : "FAILED", Rounds);
    std::printf("ratio window / zvcli: %.3f (goal: at most 1.1)\n", static_cast<double>(windowMs) / cliMs);
    std::printf("ratio window peak memory / 250 MiB: %.3f (%.1f MiB; goal: below 1)\n", windowPeak / 1024.0 / 250.0,
                windowPeak / 1024.0);
    std::printf("ratio longest event-loop gap / 100 ms: %.3f (%lld ms; goal: at most 1)\n", longestGap / 100.0,
                static_cast<long long>(longestGap));
    return finished == LanDevices * Controllers && cliOk ? 0 : 1;
}
