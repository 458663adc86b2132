// Flashing the largest image into one simulated controller on loopback with the packet
// trace on and off, taking turns. The endpoints only queue a copy of each datagram for the
// writer thread, so the trace should cost the flash little. Prints the traced rate as a
// ratio to the untraced rate (goal: at least 0.9).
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
    double plain = 1e9, traced = 1e9;
    int64_t packets = 0;
    bool ok = true;
    for (int round = 0; round < Rounds; ++round) {
        for (const bool on : {false, true}) {
            QString error;
            if (on && !trace.Start(dir.filePath(QStringLiteral("t%1.pcapng").arg(round)), error)) {
                std::fprintf(stderr, "trace_bench: %s\n", qPrintable(error));
                return 1;
            }
            QElapsedTimer timer;
            timer.start();
            ok = engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 1}, round == 0 && !on ? &file : nullptr) && ok;
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (on) {
                trace.Stop();
                packets = trace.Written();
                traced = std::min(traced, seconds);
            } else {
                plain = std::min(plain, seconds);
            }
            // The controller restarts after each image; the next flash waits, untimed, until
            // it answers again, so that no flash meets a controller that is not there.
            QString fw;
            if (!engine.AwaitContrFw(TTarget{*TIpv4::Parse(ip), 1}, fw)) {
                std::fprintf(stderr, "trace_bench: the controller did not come back after its image\n");
                ok = false;
            }
        }
    }
    sim.stop();
    std::printf("flash of a %zu-byte image into one controller, trace off and on: %s\n", zv::ArrHexSize,
                ok ? "Завершено" : "FAILED");
    std::printf("  without trace   %8.3f s\n", plain);
    std::printf("  with trace      %8.3f s  (%lld datagrams written, %lld dropped)\n", traced,
                static_cast<long long>(packets), static_cast<long long>(trace.Dropped()));
    std::printf("ratio traced rate / untraced rate: %.3f (goal: at least 0.9)\n", plain / traced);
    return ok ? 0 : 1;
}
