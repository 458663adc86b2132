// Site scale: (a) controller search behind 50 simulated LAN devices with 30 controllers
// each, one LAN device at a time against 30 at once, measured against one LAN device's
// own protocol time (goal: parallel at most 1.3 x); (b) discovery over a /24 block with 20
// devices in it, against the 1500 ms wait after the last request (goal: at most 1.2 x).
// (c) the whole search of zvcli and of the window over a /24 block holding the 50 LAN
// devices of (a): discovery with the enumeration of each LAN device started as it
// answers, then the information; with the default 30 workers (two rounds of the
// enumeration's silence) and with 50 and 64 (one round), against one LAN device's protocol
// time (1500 ms silence + exchanges) and against the same steps run one after another.
// Also prints what zvsim spent (CPU time) carrying the site.
#include "IPFunctionLib.h"
#include "ProcessUsage.h"
#include "SimFixture.h"
#include "SiteSearch.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

namespace {

constexpr int LanDevices = 50;
constexpr int Controllers = 30;
constexpr int BlockDevices = 20;

QJsonObject lanDevice(int n, int controllers)
{
    QJsonArray list;
    for (int i = 1; i <= controllers; ++i)
        list.append(SimController(QStringLiteral("00-03-FF-%1-%2-%3")
                                      .arg(0x40 + n / 256, 2, 16, QLatin1Char('0'))
                                      .arg(n % 256, 2, 16, QLatin1Char('0'))
                                      .arg(i, 2, 16, QLatin1Char('0'))
                                      .toUpper(),
                                  i));
    return QJsonObject{{"ip", SimAddress(n)},
                       {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()},
                       {"controllers", list}};
}

// Enumeration and information of every LAN device of found; returns the milliseconds.
qint64 searchControllers(int workers, TControllerDict found, size_t &controllers)
{
    TZvControllerBoot engine;
    engine.FSearchWorkers = workers;
    QElapsedTimer t;
    t.start();
    engine.GetControllers(found);
    engine.GetControllersInfo(found);
    controllers = found.size();
    return t.elapsed();
}

struct TSearchRun {
    qint64 ms = 0;
    size_t controllers = 0;
    double simCpuMs = 0;
};

// zvcli search --ip block --controllers --json with the given workers: time from start
// to exit, records printed.
TSearchRun zvcliSearch(const SimSiteRunner &sim, const QString &block, int workers)
{
    QProcess zvcli;
    zvcli.setStandardErrorFile(QProcess::nullDevice());
    const double simBefore = cpuMs(sim.pid());
    QElapsedTimer t;
    t.start();
    zvcli.start(BuiltProgram("zvcli"), {"search", "--ip", block, "--controllers", "--json", "--journal", "-",
                                        "--workers", QString::number(workers)});
    zvcli.waitForFinished(-1);
    TSearchRun run;
    run.ms = t.elapsed();
    run.simCpuMs = cpuMs(sim.pid()) - simBefore;
    run.controllers = static_cast<size_t>(QJsonDocument::fromJson(zvcli.readAllStandardOutput()).array().size());
    return run;
}

// The window's "Поиск по IP" on the firmware tab with the given workers: time from the
// input box's OK to the grid filled, rows listed.
TSearchRun windowSearch(TForm1 &form, const SimSiteRunner &sim, const QString &block, int workers)
{
    form.findChild<QSpinBox *>("RzSpinEdit1")->setValue(workers);
    TSearchRun run;
    QElapsedTimer t;
    double simBefore = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!box)
            return;
        answer.stop();
        box->findChild<QLineEdit *>("Edit")->setText(block);
        simBefore = cpuMs(sim.pid());
        t.start();
        box->findChild<QPushButton *>("OK")->click();
    });
    answer.start(5);
    form.findChild<QPushButton *>("RzBitBtn3")->click();
    run.ms = t.elapsed();
    run.simCpuMs = cpuMs(sim.pid()) - simBefore;
    run.controllers = static_cast<size_t>(form.RowCount() - 1);
    return run;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    const bool quick = argc > 1 && QByteArray(argv[1]) == "--quick";  // no one-at-a-time run of (a)

    // (a) 50 LAN devices with 30 controllers each.
    QJsonArray devices;
    for (int n = 1; n <= LanDevices; ++n)
        devices.append(lanDevice(n, Controllers));
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "site_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }
    TZvControllerBoot engine;
    TControllerDict lans;
    engine.GetDataFromIPRange(ParseAddressRange(SimAddress(1) + "-" + SimAddress(LanDevices)), lans);
    if (lans.size() != LanDevices) {
        std::fprintf(stderr, "site_bench: %zu of %d LAN devices answered\n", lans.size(), LanDevices);
        return 1;
    }
    size_t count = 0;
    const TControllerDict one{*lans.begin()};
    const qint64 oneMs = searchControllers(1, one, count);
    // With the default 30 workers 50 LAN devices take two rounds of the enumeration's
    // silence; with one worker per LAN device (the option allows up to 100) one round.
    size_t defaultCount = 0;
    const qint64 defaultMs = searchControllers(zv::worker::DefaultCount, lans, defaultCount);
    const double simBefore = cpuMs(sim.pid());
    size_t parallelCount = 0;
    const qint64 parallelMs = searchControllers(LanDevices, lans, parallelCount);
    const double simParallel = cpuMs(sim.pid()) - simBefore;
    std::printf("(a) %d LAN devices x %d controllers\n", LanDevices, Controllers);
    std::printf("  one LAN device alone            %7lld ms (protocol minimum: %d ms silence + exchanges)\n",
                static_cast<long long>(oneMs), zv::DefaultIpTxRxTimeOutMs);
    std::printf("  all, %d at once (default)       %7lld ms, %zu controllers\n", zv::worker::DefaultCount,
                static_cast<long long>(defaultMs), defaultCount);
    std::printf("  all, %d at once                 %7lld ms, %zu controllers; zvsim CPU %.0f ms (%.0f%% of the run)\n",
                LanDevices, static_cast<long long>(parallelMs), parallelCount, simParallel,
                100.0 * simParallel / static_cast<double>(parallelMs));
    if (!quick) {
        size_t sequentialCount = 0;
        const qint64 sequentialMs = searchControllers(1, lans, sequentialCount);
        std::printf("  all, one at a time              %7lld ms, %zu controllers\n",
                    static_cast<long long>(sequentialMs), sequentialCount);
        std::printf("ratio one-at-a-time / parallel: %.1f\n", static_cast<double>(sequentialMs) / parallelMs);
    }
    std::printf("ratio parallel (%d workers) / one LAN device: %.3f (goal: at most 1.3)\n", LanDevices,
                static_cast<double>(parallelMs) / static_cast<double>(oneMs));

    // (c) the whole search over the /24 block that holds the site of (a).
    const QString wholeBlock = SimAddress(0) + "/24";
    const QStringList blockAddresses = ParseAddressRange(wholeBlock);
    const auto inProcess = [&](int workers, bool pipelined) {
        TZvControllerBoot e;
        e.FSearchWorkers = workers;
        TSearchRun run;
        const double simBefore = cpuMs(sim.pid());
        QElapsedTimer t;
        t.start();
        TControllerDict found;
        if (pipelined) {
            found = RunSiteSearch(e, TSiteSearch{.Addresses = blockAddresses, .Controllers = true}).Found;
        } else {
            e.GetDataFromIPRange(blockAddresses, found);
            e.GetControllers(found);
            e.GetControllersInfo(found);
        }
        run.ms = t.elapsed();
        run.simCpuMs = cpuMs(sim.pid()) - simBefore;
        run.controllers = found.size();
        return run;
    };
    TForm1 form;
    form.show();
    form.findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    std::printf("(c) search of the /24 block holding the %d LAN devices x %d controllers\n", LanDevices, Controllers);
    const auto report = [&](const char *what, int workers, const TSearchRun &r) {
        std::printf("  %-24s %3d workers %6lld ms = %.3f x one LAN device, %zu controllers; zvsim CPU %.0f ms (%.0f%%)\n",
                    what, workers, static_cast<long long>(r.ms), static_cast<double>(r.ms) / oneMs, r.controllers,
                    r.simCpuMs, 100.0 * r.simCpuMs / static_cast<double>(r.ms));
    };
    bool allFound = true;
    const TSearchRun stepwise = inProcess(LanDevices, false);
    report("step by step", LanDevices, stepwise);
    for (const int workers : {zv::worker::DefaultCount, LanDevices, 64}) {
        const TSearchRun engineRun = inProcess(workers, true);
        const TSearchRun cliRun = zvcliSearch(sim, wholeBlock, workers);
        const TSearchRun windowRun = windowSearch(form, sim, wholeBlock, workers);
        report("pipelined, in process", workers, engineRun);
        report("zvcli search", workers, cliRun);
        report("window search", workers, windowRun);
        std::printf("ratio zvcli (%d workers) / one LAN device: %.3f; window / zvcli: %.3f\n", workers,
                    static_cast<double>(cliRun.ms) / oneMs, static_cast<double>(windowRun.ms) / cliRun.ms);
        for (const TSearchRun &r : {engineRun, cliRun, windowRun})
            allFound = allFound && r.controllers == LanDevices * Controllers;
    }
    std::printf("ratio step by step / pipelined, %d workers: %.3f\n", LanDevices,
                static_cast<double>(stepwise.ms) / inProcess(LanDevices, true).ms);
    sim.stop();

    // (b) a /24 block with 20 devices in it.
    QJsonArray block;
    for (int i = 0; i < BlockDevices; ++i)
        block.append(lanDevice(1 + i * 12, 0));
    SimSiteRunner blockSim;
    if (!blockSim.start(QJsonObject{{"devices", block}})) {
        std::fprintf(stderr, "site_bench: %s\n", qPrintable(blockSim.error()));
        return 1;
    }
    TControllerDict found;
    QElapsedTimer t;
    // A run of its own: the window's tab change and stops above stopped every run begun
    // before them, this engine's included.
    engine.SetStop(TStopToken());
    t.start();
    engine.GetDataFromIPRange(ParseAddressRange(SimAddress(0) + "/24"), found);
    const qint64 blockMs = t.elapsed();
    std::printf("(b) /24 block with %d devices: found %zu in %lld ms\n", BlockDevices, found.size(),
                static_cast<long long>(blockMs));
    std::printf("ratio block search / %d ms: %.3f (goal: at most 1.2)\n", zv::UnicastDiscoveryWaitMs,
                static_cast<double>(blockMs) / zv::UnicastDiscoveryWaitMs);
    return parallelCount == LanDevices * Controllers && found.size() == BlockDevices && allFound ? 0 : 1;
}
