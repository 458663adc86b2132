// The reconciliation against the search alone, on a site of 50 LAN devices with 30
// controllers each: zvcli site diff --live against the last visit's snapshot (five
// planted differences) and against the server's list from zvsoapd (three), each timed
// against zvcli search of the same site with its controllers (goal: under 2 x), and
// checked to report exactly the differences planted.
#include "CliRunner.h"
#include "SimFixture.h"
#include "SoapServerFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>

namespace {

constexpr int LanDevices = 50;
constexpr int Controllers = 30;

QString serial(int n, int i)
{
    return QStringLiteral("00-03-FF-%1-%2-%3")
        .arg(0x40 + n / 256, 2, 16, QLatin1Char('0'))
        .arg(n % 256, 2, 16, QLatin1Char('0'))
        .arg(i, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The site; planted: the five changes since the last visit.
QJsonObject site(bool planted)
{
    QJsonArray devices;
    for (int n = 1; n <= LanDevices; ++n) {
        QJsonArray list;
        for (int i = 1; i <= Controllers; ++i) {
            if (planted && n == 2 && i == 5)
                continue;  // removed
            QString sn = serial(n, i);
            if (planted && n == 3 && i == 7)
                sn = serial(n, 0x77);  // swapped at its bus address
            QString fw = "2.5";
            if (planted && n == 4 && i == 9)
                fw = "2.6";  // flashed
            list.append(SimController(sn, i, 1, 0, fw));
        }
        if (planted && n == 5)
            list.append(SimController(serial(n, 0x40), 40));  // added
        if (planted && n == 6)
            list.append(SimController(serial(7, 1), 41));  // moved here from device 7
        if (planted && n == 7)
            list.removeAt(0);
        devices.append(QJsonObject{{"ip", SimAddress(n)},
                                   {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()},
                                   {"controllers", list}});
    }
    return QJsonObject{{"devices", devices}};
}

struct Timed {
    CliRun run;
    qint64 ms;
};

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
    const QString range = SimAddress(1) + "-" + SimAddress(LanDevices);
    SimSiteRunner sim;
    if (!sim.start(site(false))) {
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    const Timed saved = timed({"site", "save", "bench", "--ip", range, "--journal", "-"}, env);
    if (saved.run.exitCode != 0) {
        std::fprintf(stderr, "site save failed: %s\n", qPrintable(saved.run.err));
        return 1;
    }
    sim.stop();
    if (!sim.start(site(true)))
        return 1;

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
    if (lines.isEmpty())
        std::fprintf(stderr, "site diff failed: %s\n", qPrintable(diff.run.err));
    const bool snapshotRight = diff.run.exitCode == 1 && lines.size() == 6
                               && lines.last() == "Сверка: ожидалось 1550, найдено 1550, нет на месте 1, новых 1, изменено 3";

    // The server lists every LAN controller but one, and one more that is not there;
    // and one converter's controller at a bus address nobody holds.
    SoapServerRunner server;
    QJsonArray drivers;
    const QJsonArray live = site(true).value("devices").toArray();
    for (int n = 1; n <= LanDevices; ++n) {
        const QString conv = QStringLiteral("c%1").arg(n);
        drivers.append(ConverterDriver(conv, SimAddress(n)));
        for (const QJsonValue &c : live.at(n - 1).toObject().value("controllers").toArray()) {
            const int bus = c.toObject().value("bus").toInt();
            if (n == 10 && bus <= 2)
                continue;
            drivers.append(ControllerDriver(QStringLiteral("%1-%2").arg(n).arg(bus), conv, "k", bus, "KD-1"));
        }
    }
    drivers.append(ControllerDriver("extra", "c11", "k", 200, "KD-1"));
    if (!server.start(ImportScenario(drivers)))
        return 1;
    const Timed listed = timed({"site", "diff", "--server", server.address(), "--login", "admin", "--trust-cert",
                                SoapServerRunner::fingerprint(), "--live", "--ip", range, "--journal", "-"},
                               env);
    const QStringList listLines = listed.run.outLines();
    std::printf("zvcli site diff --server --live: %lld ms, exit %d\n", static_cast<long long>(listed.ms),
                listed.run.exitCode);
    for (const QString &l : listLines)
        std::printf("  %s\n", qPrintable(l));
    const bool serverRight = listed.run.exitCode == 1 && listLines.size() == 4;

    std::printf("ratio site diff --live --snapshot / search: %.3f (goal: under 2)\n",
                static_cast<double>(diff.ms) / static_cast<double>(search.ms));
    std::printf("ratio site diff --server --live / search: %.3f (goal: under 2)\n",
                static_cast<double>(listed.ms) / static_cast<double>(search.ms));
    std::printf("differences: %s from the snapshot, %s from the server's list\n",
                snapshotRight ? "exactly the five" : "NOT the five planted", serverRight ? "exactly the three" : "NOT the three planted");
    return snapshotRight && serverRight ? 0 : 1;
}
