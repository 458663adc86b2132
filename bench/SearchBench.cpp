// Search of a converter with 30 controllers by address, as "zvcli search --ip A
// --controllers" runs it, against zvsim on loopback. Prints the time taken over the
// protocol's own minimum wait (the enumeration's one silence of the reception timeout).
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int Controllers = 30;
    QJsonArray controllers;
    // The bus number is written as two hex digits: bus 10 gives "0A" and bus 30 gives "1E".
    for (int i = 1; i <= Controllers; ++i)
        controllers.append(SimController(QStringLiteral("00-03-FF-00-01-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper(), i));
    const QString ip = SimAddress(2);
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                               {"ip", ip}, {"mac", "00-03-FF-AA-00-01"}, {"controllers", controllers}}}}})) {
        std::fprintf(stderr, "search_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }

    TZvControllerBoot engine;
    QElapsedTimer timer;
    timer.start();
    TControllerDict found;
    // The timer is never restarted, so each phase's time is the difference between consecutive
    // readings.
    engine.GetDataFromIP(ip, found);
    const qint64 discoveryMs = timer.elapsed();
    // Enumeration ends only after one silence of the reception timeout, which is the protocol
    // minimum used as the baseline below.
    engine.GetControllers(found);
    const qint64 enumerationMs = timer.elapsed();
    engine.GetControllersInfo(found);
    const qint64 totalMs = timer.elapsed();

    // Only that one silence is counted as the minimum; the exchanges themselves are what the ratio
    // measures on top of it.
    const double minimumMs = zv::DefaultIpTxRxTimeOutMs;
    std::printf("search --ip --controllers of %d controllers: found %zu\n", Controllers, found.size());
    std::printf("  discovery by address   %6lld ms\n", static_cast<long long>(discoveryMs));
    std::printf("  enumeration            %6lld ms (one silence of %d ms)\n",
                static_cast<long long>(enumerationMs - discoveryMs), zv::DefaultIpTxRxTimeOutMs);
    std::printf("  controller information %6lld ms\n", static_cast<long long>(totalMs - enumerationMs));
    std::printf("  total                  %6lld ms\n", static_cast<long long>(totalMs));
    // For example, a total of 550 ms against a 500 ms silence gives 1.1, the limit of the goal.
    std::printf("ratio total / protocol minimum wait: %.3f (goal: at most 1.1)\n", totalMs / minimumMs);
    // The exit code is 0 only when found holds exactly Controllers entries; the measured times do
    // not affect it.
    return found.size() == Controllers ? 0 : 1;
}
