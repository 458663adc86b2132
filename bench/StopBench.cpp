// How long a run takes to end after "Остановить все процессы" (StopAll) while it waits on
// a silent or slow device: controller and reader flashing (the workers), a search, the
// confirmation of new settings and the server import (zvsoapd). Each kind is stopped a few
// times while it waits; prints the latency per kind and the worst (goal: 200 ms).
#include "DiscoveryEngine.h"
#include "SimFixture.h"
#include "SiteSearch.h"
#include "SoapServerFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int Trials = 3;
// Long enough for the run to be in a wait of its silent device (each is 1.5 s or more).
constexpr auto IntoTheWait = std::chrono::milliseconds(300);

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Runs `run` on a thread, stops every run once it waits, and returns the time from the
// stop to the run's end.
double stopThreaded(const std::function<void()> &run)
{
    Clock::time_point stoppedAt;
    std::thread stopper([&] {
        std::this_thread::sleep_for(IntoTheWait);
        stoppedAt = Clock::now();
        StopAll();
    });
    run();
    const Clock::time_point ended = Clock::now();
    stopper.join();
    return ms(ended - stoppedAt);
}

// A flashing run of the workers on one target; ends when its worker has ended.
double stopFlash(const QString &ip, bool readers)
{
    TBootJob job;
    job.Firmware = readers ? QByteArray(4096, 'r') : QByteArray("HEAD") + QByteArray(64 * 1024, 'c');
    job.Readers = readers;
    job.RbChan[0] = readers;
    job.Verify = true;
    QEventLoop loop;
    job.Finished = [&loop] { loop.quit(); };
    return stopThreaded([&] {
        if (StartBootCntr({TTarget{*TIpv4::Parse(ip), 1}}, 1, job) == 1)
            loop.exec();
    });
}

struct Kind {
    const char *name;
    std::function<double()> once;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString silent = SimAddress(2), moved = SimAddress(3), settled = SimAddress(4);
    SimSiteRunner sim;
    const QJsonObject mute{{"silent", true}};
    const QJsonArray devices{
        QJsonObject{{"ip", silent}, {"mac", "00-03-FF-00-00-02"}, {"faults", mute},
                    {"controllers", QJsonArray{SimController("00-03-FF-00-01-01", 1)}}},
        QJsonObject{{"ip", moved}, {"mac", "00-03-FF-00-00-03"}, {"faults", mute}},
        QJsonObject{{"ip", settled}, {"mac", "00-03-FF-00-00-04"}, {"ignoresSettings", true}},
    };
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(sim.error()));
        return 1;
    }
    SoapServerRunner soap;
    QJsonObject scenario = ImportScenario({});
    scenario.insert("GetVariable", QJsonObject{{"value", "7.3"}, {"delayMs", 600000}});
    if (!soap.start(scenario)) {
        std::fprintf(stderr, "zvsoapd did not start\n");
        return 1;
    }

    const Kind kinds[] = {
        {"controller flashing", [&] { return stopFlash(silent, false); }},
        {"reader flashing", [&] { return stopFlash(silent, true); }},
        {"search", [&] {
             TZvControllerBoot engine;
             engine.setReplyWaitMs(600000);
             return stopThreaded([&] { RunSiteSearch(engine, TSiteSearch{{silent}, true, {}}); });
         }},
        {"settings confirmation", [&] {
             TZvControllerBoot engine;
             engine.FProbeNewAddress = false;
             engine.FConfirmTimeOut = 600000;
             TControllerDict change;
             TControllerData &rec = change["k"];
             rec = TControllerData{.Ip = TIpv4::Parse(moved), .Sid = TSerial::Parse("00-03-FF-00-00-04")};
             rec.Lan->GW = TIpv4{};
             rec.Lan->MASK = TIpv4::Parse("255.0.0.0");
             rec.Lan->Adapter = TAdapter{QString(), settled};
             return stopThreaded([&] { engine.ApplyNetSettings(change); });
         }},
        {"server import", [&] {
             TZvControllerBoot engine;
             engine.FTrustedCerts = {SoapServerRunner::fingerprint()};
             engine.FSoapReceiveTimeOut = 600000;
             TControllerDict data;
             return stopThreaded([&] {
                 try {
                     engine.GetDataFromServer_All(soap.address(), QStringLiteral("bench"), QString(), data);
                 } catch (...) {
                 }
             });
         }},
    };

    double worst = 0;
    for (const Kind &k : kinds) {
        double kindWorst = 0, sum = 0;
        for (int i = 0; i < Trials; ++i) {
            const double t = k.once();
            kindWorst = std::max(kindWorst, t);
            sum += t;
        }
        worst = std::max(worst, kindWorst);
        std::printf("%-22s stop -> end: worst %8.1f ms, mean %8.1f ms (%d stops)\n", k.name, kindWorst, sum / Trials,
                    Trials);
    }
    std::printf("worst stop latency: %.1f ms; goal 200 ms: ratio %.2f\n", worst, worst / 200.0);
    return 0;
}
