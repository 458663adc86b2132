// The reconciliation against the search alone, on a site of 50 LAN devices with 30
// controllers each: zvcli site diff --live against the last visit's snapshot (five
// planted differences) and against the server's list from zvsoapd (three), each timed
// against zvcli search of the same site with its controllers (goal: under 2 x), and
// checked to report exactly the differences planted.
#include "CliRunner.h"
#include "ReconcileSite.h"
#include "SimFixture.h"
#include "SoapServerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace reconcile_site;

// Maps a device number to its simulated address. The same mapping builds the site, the server's
// drivers and the expected differences, so the labels the checks look for match the addresses
// zvcli reports.
const AddressOf Loopback = [](int n) { return SimAddress(n); };

// Every planted difference has its line (its device's label, then its kind), and nothing
// else is reported: one line each and the summary.
bool reportsExactly(const QStringList &lines, const std::map<QString, QString> &planted)
{
    // The count comes first: two planted differences accept exactly three lines, so an extra line
    // or a missing summary fails before any pattern is tried.
    if (lines.size() != static_cast<qsizetype>(planted.size()) + 1)
        return false;
    // Each planted entry must match exactly one line. The optional parenthesised part after the
    // label allows extra detail, and escaping keeps labels and texts literal in the pattern.
    for (const auto &[target, text] : planted)
        if (lines.filter(QRegularExpression(QStringLiteral("^контроллер %1( \\(.*\\))?: %2")
                                                .arg(QRegularExpression::escape(target), QRegularExpression::escape(text))))
                .size()
            != 1)
            return false;
    return true;
}

struct Timed {
    CliRun run;
    qint64 ms;
};

// The time covers the whole zvcli process, from its start to its exit, with 600000 ms given to
// RunZvcli as its limit.
Timed timed(const QStringList &args, const QMap<QString, QString> &env)
{
    QElapsedTimer t;
    t.start();
    CliRun r = RunZvcli(args, {}, env, 600000);
    return {r, t.elapsed()};
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir data, config;
    const QMap<QString, QString> env{{"XDG_DATA_HOME", data.path()}, {"XDG_CONFIG_HOME", config.path()}};
    // One span from device 1 to device LanDevices, e.g. first-last, so every command covers the
    // same devices.
    const QString range = SimAddress(1) + "-" + SimAddress(LanDevices);
    SimSiteRunner sim;
    if (!sim.start(Site(false, Loopback))) {
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    // The snapshot is saved from the site built with false. zvsim is then restarted with true, so
    // the later diff meets the differences planted since the last visit.
    const Timed saved = timed({"site", "save", "bench", "--ip", range, "--journal", "-"}, env);
    if (saved.run.exitCode != 0) {
        std::fprintf(stderr, "site save failed: %s\n", qPrintable(saved.run.err));
        return 1;
    }
    sim.stop();
    if (!sim.start(Site(true, Loopback)))
        return 1;

    // Search runs first against the restarted site and is the baseline for both ratios.
    const Timed search = timed({"search", "--ip", range, "--controllers", "--json", "--journal", "-"}, env);
    const Timed diff =
        timed({"site", "diff", "--live", "--ip", range, "--snapshot", "bench", "--journal", "-"}, env);
    const QStringList lines = diff.run.outLines();
    std::printf("%d LAN devices x %d controllers\n", LanDevices, Controllers);
    std::printf("zvcli search --controllers: %lld ms\n", static_cast<long long>(search.ms));
    std::printf("zvcli site diff --live --snapshot: %lld ms, exit %d\n", static_cast<long long>(diff.ms),
                diff.run.exitCode);
    for (const QString &l : lines)
        std::printf("  %s\n", qPrintable(l));
    // Empty output means the diff did not run properly. stderr is shown, and the checks below then
    // fail.
    if (lines.isEmpty())
        std::fprintf(stderr, "site diff failed: %s\n", qPrintable(diff.run.err));
    // Exit code 1 is expected when differences are found. The snapshot check also requires the
    // last line to equal LastVisitSummary.
    const bool snapshotRight = diff.run.exitCode == 1 && reportsExactly(lines, PlantedSinceLastVisit(Loopback))
                               && lines.last() == LastVisitSummary();

    SoapServerRunner server;
    // The server's list is compared with the live site, which is still the variant built with
    // true. Only the line count and the planted lines are checked here, with no summary text.
    if (!server.start(ImportScenario(ServerDrivers(Loopback))))
        return 1;
    const Timed listed = timed({"site", "diff", "--server", server.address(), "--login", "admin", "--trust-cert",
                                SoapServerRunner::fingerprint(), "--live", "--ip", range, "--journal", "-"},
                               env);
    const QStringList listLines = listed.run.outLines();
    std::printf("zvcli site diff --server --live: %lld ms, exit %d\n", static_cast<long long>(listed.ms),
                listed.run.exitCode);
    for (const QString &l : listLines)
        std::printf("  %s\n", qPrintable(l));
    const bool serverRight = listed.run.exitCode == 1 && reportsExactly(listLines, PlantedInServerList(Loopback));

    std::printf("ratio site diff --live --snapshot / search: %.3f (goal: under 2)\n",
                static_cast<double>(diff.ms) / static_cast<double>(search.ms));
    std::printf("ratio site diff --server --live / search: %.3f (goal: under 2)\n",
                static_cast<double>(listed.ms) / static_cast<double>(search.ms));
    std::printf("differences: %s from the snapshot, %s from the server's list\n",
                snapshotRight ? "exactly the five" : "NOT the five planted", serverRight ? "exactly the three" : "NOT the three planted");
    // Only the correctness of both diffs decides the exit code. The ratio goals are printed but
    // never enforced.
    return snapshotRight && serverRight ? 0 : 1;
}
