// Flashing the largest image into one simulated controller on loopback with the packet
// trace on and off, taking turns. The endpoints only queue a copy of each datagram for the
// writer thread, so the trace should cost the flash little. Prints the traced rate as a
// ratio to the untraced rate, as the system places the processes and with the tool (its
// writer thread too) on one CPU and zvsim on another (the goal: at least 0.9): where the
// system puts them decides the rate of a flash on loopback far more than the trace does
// (see CpuPlacement.h).
#include "CpuPlacement.h"
#include "PacketTrace.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString ip = SimAddress(2);
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                               {"ip", ip},
                                               {"mac", "00-03-FF-AA-00-01"},
                                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1)}}}}}})) {
        std::fprintf(stderr, "trace_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }
    QByteArray file("HEAD");
    for (std::size_t i = 0; i < zv::ArrHexSize; ++i)
        file.append(static_cast<char>(i * 13 + 5));
    QTemporaryDir dir;
    TZvControllerBoot engine;
    TPacketTrace &trace = TPacketTrace::Global();
    // The machine is shared: traced and untraced flashes take turns, and the best of each counts.
    constexpr int Rounds = 3;
    int64_t packets = 0;
    int images = 0;
    bool ok = true;
    struct TTimes {
        double plain = 1e9, traced = 1e9;
    };
    const auto measure = [&] {
        TTimes t;
        for (int round = 0; round < Rounds; ++round) {
            for (const bool on : {false, true}) {
                QString error;
                if (on && !trace.Start(dir.filePath(QStringLiteral("t%1.pcapng").arg(images)), error)) {
                    std::fprintf(stderr, "trace_bench: %s\n", qPrintable(error));
                    ok = false;
                    return t;
                }
                QElapsedTimer timer;
                timer.start();
                ok = engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 1}, images == 0 ? &file : nullptr) && ok;
                ++images;
                const double seconds = timer.nsecsElapsed() / 1e9;
                if (on) {
                    trace.Stop();
                    packets = trace.Written();
                    t.traced = std::min(t.traced, seconds);
                } else {
                    t.plain = std::min(t.plain, seconds);
                }
                // The controller restarts after each image; the next flash waits, untimed,
                // until it answers again, so that no flash meets a controller that is not there.
                QString fw;
                if (!engine.AwaitContrFw(TTarget{*TIpv4::Parse(ip), 1}, fw)) {
                    std::fprintf(stderr, "trace_bench: the controller did not come back after its image\n");
                    ok = false;
                }
            }
        }
        return t;
    };
    const TTimes placed = measure();
    const std::vector<int> cpus = AllowedCpus();
    const bool apart = cpus.size() >= 2 && PlaceOnCpus(cpus[0], cpus[1], {sim.pid()});
    const TTimes twoCpus = apart ? measure() : TTimes{};
    sim.stop();
    std::printf("flash of a %zu-byte image into one controller, trace off and on: %s\n", zv::ArrHexSize,
                ok ? "Завершено" : "FAILED");
    const auto print = [&](const char *how, const TTimes &t) {
        std::printf("  %s:\n", how);
        std::printf("    without trace   %8.3f s\n", t.plain);
        std::printf("    with trace      %8.3f s\n", t.traced);
    };
    print("as the system places the processes", placed);
    if (apart)
        print("the tool on one CPU, zvsim on another", twoCpus);
    std::printf("  %lld datagrams written by the last traced flash, %lld dropped\n", static_cast<long long>(packets),
                static_cast<long long>(trace.Dropped()));
    std::printf("ratio traced rate / untraced rate, as placed by the system: %.3f\n", placed.plain / placed.traced);
    if (apart)
        std::printf("ratio traced rate / untraced rate, tool and zvsim on CPUs of their own: %.3f (goal: at least 0.9)\n",
                    twoCpus.plain / twoCpus.traced);
    else
        std::printf("fewer than two CPUs to put tool and zvsim apart\n");
    return ok ? 0 : 1;
}
