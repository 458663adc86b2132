// A controller flashed over a lossy link: one controller behind a LAN device that answers
// after 2 ms, on a clean link and with 2 % and 10 % of the datagrams lost each way
// (zvsim's "loss" for what reaches the device, "replyLoss" for what it sends back). Each
// condition has a device and a controller of its own, so that no flash meets a controller
// restarting after the flash before. Prints the time of each flash, its retransmissions
// and the ratio lossy / clean, and checks that every image arrived byte for byte.
//
//   loss_bench [--quick | --size BYTES]
//
// A lost datagram is sent again after the device's round-trip estimate (never below
// 10 ms), a lost reply to a page end after the controller's usual writing time (never
// below 50 ms): the default flashes 4096 bytes (16 pages), as bench/run.sh runs it;
// --quick 512 bytes (two pages). Goals: 2 % loss at most 1.5 x clean, 10 % 3 x.
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "RttEstimator.h"
#include "ZvProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

namespace {

struct Condition {
    const char *name;
    double loss;  // each way
};

constexpr Condition Conditions[] = {{"clean", 0.0}, {"2 % loss each way", 0.02}, {"10 % loss each way", 0.10}};
constexpr int LatencyMs = 2;

int usage()
{
    std::fprintf(stderr, "usage: loss_bench [--quick | --size BYTES]  (BYTES: 1..%zu)\n", zv::ArrHexSize);
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int size = 4096;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            size = 512;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            bool ok = false;
            size = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            if (!ok || size < 1 || static_cast<std::size_t>(size) > zv::ArrHexSize)
                return usage();
        } else {
            return usage();
        }
    }

    QJsonArray devices;
    for (int n = 0; n < static_cast<int>(std::size(Conditions)); ++n) {
        QJsonObject faults{{"latencyMs", LatencyMs}};
        if (Conditions[n].loss > 0) {
            faults["loss"] = Conditions[n].loss;
            faults["replyLoss"] = Conditions[n].loss;
        }
        devices.append(QJsonObject{
            {"ip", SimAddress(2 + n)},
            {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n + 1, 2, 10, QLatin1Char('0'))},
            {"faults", faults},
            {"controllers", QJsonArray{SimController(QStringLiteral("00-03-FF-00-00-%1").arg(n + 1, 2, 10, QLatin1Char('0')), 1)}}});
    }
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "loss_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }

    std::printf("flash of a %d-byte image into one controller behind a LAN device answering after %d ms\n", size,
                LatencyMs);
    bool ok = true;
    std::vector<double> seconds;
    for (int n = 0; n < static_cast<int>(std::size(Conditions)); ++n) {
        // An image of its own per condition, so that a stale image could not pass for it.
        QByteArray file("HEAD");
        for (int i = 0; i < size; ++i)
            file.append(static_cast<char>(i * 13 + 5 + 71 * n));
        TZvControllerBoot engine;
        QElapsedTimer timer;
        timer.start();
        const bool done = engine.ContrFwUpdate(TTarget{*TIpv4::Parse(SimAddress(2 + n)), 1}, &file);
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        const QJsonObject dev = sim.device(n);
        const QJsonObject fw = dev.value("controllers").toArray().at(0).toObject().value("firmware").toObject();
        const bool identical = fw.value("image").toString() == QString::fromLatin1(file.mid(4).toHex())
                               && fw.value("images").toInt() == 1;
        ok = ok && done && identical;
        const std::shared_ptr<TRttTable::TEntry> learnt =
            TRttTable::Shared()->Of(TNetPeer::Of(*TIpv4::Parse(SimAddress(2 + n)), zv::DevicePort));
        std::printf("  %-20s %8.3f s  %s, image %s; %llu retransmissions, %d requests and %d answers lost; "
                    "repeat after %d ms, a page end's reply awaited %d ms\n",
                    Conditions[n].name, seconds.back(), done ? "Завершено" : "FAILED",
                    identical ? "identical" : "DIFFERENT", static_cast<unsigned long long>(engine.Retransmissions()),
                    dev.value("dropped").toInt(), dev.value("repliesLost").toInt(), learnt->RtoMs(5000),
                    learnt->AnswerWaitMs(10000));
        std::fflush(stdout);
    }
    sim.stop();
    for (int n = 1; n < static_cast<int>(std::size(Conditions)); ++n)
        std::printf("ratio flash time %s / clean: %.2f\n", Conditions[n].name, seconds[n] / seconds[0]);
    return ok ? 0 : 1;
}
