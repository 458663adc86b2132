// Site scale: (a) controller search behind 50 simulated LAN devices with 30 controllers
// each, one LAN device at a time against all at once, measured against one LAN device's
// own protocol time (goal: parallel at most 1.3 x); (b) discovery over a /24 block with 20
// devices in it, against the 1500 ms wait after the last request (goal: at most 1.2 x).
// (c) the whole search of zvcli and of the window over a /24 block holding the 50 LAN
// devices of (a): discovery with the enumeration of each LAN device started as it
// answers, then the information; with the default settings (every LAN device at once)
// and limited to 30 at once (as when the search borrowed the flashing workers' default:
// two rounds of the enumeration's silence), against one LAN device's protocol time
// (goal with the defaults: at most 1.3 x) and against the same steps run one after
// another. (d) zvcli's default search over a /23 block of loopback addresses holding
// 250 LAN devices with 30 controllers each (goal: at most 1.5 x one LAN device; zvcli's
// peak memory below 100 MiB).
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
#include <QEventLoop>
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
constexpr int WideDevices = 250;

QJsonObject lanDevice(int n, int controllers, const QString &ip = {})
{
    QJsonArray list;
    for (int i = 1; i <= controllers; ++i)
        list.append(SimController(QStringLiteral("00-03-FF-%1-%2-%3")
                                      .arg(0x40 + n / 256, 2, 16, QLatin1Char('0'))
                                      .arg(n % 256, 2, 16, QLatin1Char('0'))
                                      .arg(i, 2, 16, QLatin1Char('0'))
                                      .toUpper(),
                                  i));
    return QJsonObject{{"ip", ip.isEmpty() ? SimAddress(n) : ip},
                       {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()},
                       {"controllers", list}};
}

// Enumeration and information of every LAN device of found with the given workers (0:
// the engine's default); returns the milliseconds.
qint64 searchControllers(int workers, TControllerDict found, size_t &controllers)
{
    TZvControllerBoot engine;
    if (workers > 0)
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
    long peakKiB = 0;  // zvcli's
};

// LAN device k (0-based) of a /23 block of loopback addresses that holds none of the
// other parts' sites: 125 devices in each of its two /24 halves.
QString blockAddress23(int k)
{
    const QStringList base = SimAddress(0).split(u'.');
    const int third = (base[2].toInt() & 0xFE) ^ 2;  // the /23 beside the other sites'
    return QStringLiteral("127.%1.%2.%3").arg(base[1]).arg(third + k / 125).arg(1 + k % 125);
}
QString block23()
{
    return blockAddress23(0).section(u'.', 0, 2) + QStringLiteral(".0/23");
}

// zvcli search --ip block --controllers --json, with the given workers (0: its default):
// time from start to exit, records printed, peak memory.
TSearchRun zvcliSearch(const SimSiteRunner &sim, const QString &block, int workers)
{
    QStringList args{"search", "--ip", block, "--controllers", "--json", "--journal", "-"};
    if (workers > 0)
        args << "--workers" << QString::number(workers);
    const double simBefore = cpuMs(sim.pid());
    const TChildRun child = runChild(BuiltProgram("zvcli"), args);
    TSearchRun run;
    run.ms = child.ms;
    run.simCpuMs = cpuMs(sim.pid()) - simBefore;
    run.peakKiB = child.peakKiB;
    run.controllers = static_cast<size_t>(QJsonDocument::fromJson(child.out).array().size());
    return run;
}

// The window's "Поиск по IP" on the firmware tab (its flashing workers left at 1: the
// search does not follow them): time from the input box's OK to the grid filled, rows
// listed.
TSearchRun windowSearch(TForm1 &form, const SimSiteRunner &sim, const QString &block)
{
    form.findChild<QSpinBox *>("RzSpinEdit1")->setValue(1);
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
    // The search runs off the window's thread: its end is the window no longer busy.
    QElapsedTimer limit;
    limit.start();
    while (form.Busy() && limit.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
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
    // Limited to 30 at once (the flashing workers' default, which the search once
    // borrowed), 50 LAN devices take two rounds of the enumeration's silence; by default
    // every LAN device is served at once: one round.
    constexpr int Before = 30;
    size_t beforeCount = 0;
    const qint64 beforeMs = searchControllers(Before, lans, beforeCount);
    const double simBefore = cpuMs(sim.pid());
    size_t parallelCount = 0;
    const qint64 parallelMs = searchControllers(0, lans, parallelCount);
    const double simParallel = cpuMs(sim.pid()) - simBefore;
    std::printf("(a) %d LAN devices x %d controllers\n", LanDevices, Controllers);
    std::printf("  one LAN device alone            %7lld ms (protocol minimum: %d ms silence + exchanges)\n",
                static_cast<long long>(oneMs), zv::DefaultIpTxRxTimeOutMs);
    std::printf("  all, %d at most at once         %7lld ms, %zu controllers\n", Before,
                static_cast<long long>(beforeMs), beforeCount);
    std::printf("  all at once (default)           %7lld ms, %zu controllers; zvsim CPU %.0f ms (%.0f%% of the run)\n",
                static_cast<long long>(parallelMs), parallelCount, simParallel,
                100.0 * simParallel / static_cast<double>(parallelMs));
    if (!quick) {
        size_t sequentialCount = 0;
        const qint64 sequentialMs = searchControllers(1, lans, sequentialCount);
        std::printf("  all, one at a time              %7lld ms, %zu controllers\n",
                    static_cast<long long>(sequentialMs), sequentialCount);
        std::printf("ratio one-at-a-time / parallel: %.1f\n", static_cast<double>(sequentialMs) / parallelMs);
    }
    std::printf("ratio all at once (default) / one LAN device: %.3f (goal: at most 1.3); %d at most at once: %.3f\n",
                static_cast<double>(parallelMs) / static_cast<double>(oneMs), Before,
                static_cast<double>(beforeMs) / static_cast<double>(oneMs));

    // (c) the whole search over the /24 block that holds the site of (a).
    const QString wholeBlock = SimAddress(0) + "/24";
    const QStringList blockAddresses = ParseAddressRange(wholeBlock);
    const auto inProcess = [&](int workers, bool pipelined) {
        TZvControllerBoot e;
        if (workers > 0)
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
        const QByteArray limit = workers > 0 ? QByteArray::number(workers) + " at most" : QByteArray("default");
        std::printf("  %-24s %-12s %6lld ms = %.3f x one LAN device, %zu controllers; zvsim CPU %.0f ms (%.0f%%)",
                    what, limit.constData(), static_cast<long long>(r.ms), static_cast<double>(r.ms) / oneMs,
                    r.controllers, r.simCpuMs, 100.0 * r.simCpuMs / static_cast<double>(r.ms));
        if (r.peakKiB > 0)
            std::printf("; peak memory %.1f MiB", r.peakKiB / 1024.0);
        std::printf("\n");
    };
    bool allFound = true;
    const TSearchRun stepwise = inProcess(0, false);
    report("step by step", 0, stepwise);
    const TSearchRun pipelined = inProcess(0, true);
    report("pipelined, in process", 0, pipelined);
    const TSearchRun cliBefore = zvcliSearch(sim, wholeBlock, Before);
    report("zvcli search", Before, cliBefore);
    const TSearchRun cliRun = zvcliSearch(sim, wholeBlock, 0);
    report("zvcli search", 0, cliRun);
    const TSearchRun windowRun = windowSearch(form, sim, wholeBlock);
    report("window search", 0, windowRun);
    for (const TSearchRun &r : {stepwise, pipelined, cliBefore, cliRun, windowRun})
        allFound = allFound && r.controllers == LanDevices * Controllers;
    std::printf("ratio zvcli default / one LAN device: %.3f (goal: at most 1.3; %d at most at once: %.3f); "
                "window / zvcli: %.3f\n",
                static_cast<double>(cliRun.ms) / oneMs, Before, static_cast<double>(cliBefore.ms) / oneMs,
                static_cast<double>(windowRun.ms) / cliRun.ms);
    std::printf("ratio step by step / pipelined: %.3f\n", static_cast<double>(stepwise.ms) / pipelined.ms);
    sim.stop();

    // (d) 250 LAN devices x 30 controllers in a /23 block of loopback addresses.
    QJsonArray wide;
    for (int k = 0; k < WideDevices; ++k)
        wide.append(lanDevice(k + 1, Controllers, blockAddress23(k)));
    SimSiteRunner wideSim;
    if (!wideSim.start(QJsonObject{{"devices", wide}})) {
        std::fprintf(stderr, "site_bench: %s\n", qPrintable(wideSim.error()));
        return 1;
    }
    const TSearchRun wideOne = zvcliSearch(wideSim, blockAddress23(0), 0);
    const TSearchRun wideRun = zvcliSearch(wideSim, block23(), 0);
    std::printf("(d) zvcli search of the /23 block %s holding %d LAN devices x %d controllers\n",
                qPrintable(block23()), WideDevices, Controllers);
    report("zvcli, one LAN device", 0, wideOne);
    report("zvcli, the /23 block", 0, wideRun);
    std::printf("ratio /23 block / one LAN device: %.3f (goal: at most 1.5); / zvcli of one LAN device: %.3f\n",
                static_cast<double>(wideRun.ms) / oneMs, static_cast<double>(wideRun.ms) / wideOne.ms);
    std::printf("zvcli peak memory over the /23 block: %.1f MiB (goal: below 100 MiB)\n", wideRun.peakKiB / 1024.0);
    allFound = allFound && wideRun.controllers == static_cast<size_t>(WideDevices * Controllers)
               && wideOne.controllers == static_cast<size_t>(Controllers);
    wideSim.stop();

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
