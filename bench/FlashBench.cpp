// (a) Flashing the largest image (196608 bytes) into one simulated controller on loopback,
// against the physical limit: a minimal UDP ping-pong of the same sizes (16-byte request,
// 4-byte answer) between this process and udp_pong. Prints the exchange rate of the flash
// as a ratio to the ping-pong rate, three times: as the system places the processes; with
// the tool on one CPU and the devices (zvsim, udp_pong) on another, as on two machines (the
// goal, at least 0.95); and with all of them on one CPU. Where the system places them is a
// lottery on a virtual machine: a wake-up on another CPU costs tens of microseconds, one on
// the same CPU almost nothing, and which one the flash or the ping-pong gets decides that
// ratio (0.4 to 3.5 in runs of the same code). On fixed CPUs both pay the same; on one CPU
// what remains is the work per exchange of each side.
#include "CpuPlacement.h"
#include "ProcessUsage.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "ZvProtocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include <sys/resource.h>

namespace {

// Round trips per second of a 16-byte request and its 4-byte answer.
double pingPongRate(const QString &ip, int port, int rounds)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, ip.toLatin1().constData(), &to.sin_addr);
    char req[16] = {}, ans[16];
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < rounds; ++i) {
        ::sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        ::recv(fd, ans, sizeof ans, 0);
    }
    const double seconds = t.nsecsElapsed() / 1e9;
    ::close(fd);
    return rounds / seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString ip = SimAddress(2);
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                               {"ip", ip},
                                               {"mac", "00-03-FF-AA-00-01"},
                                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1)}}}}}})) {
        std::fprintf(stderr, "flash_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }

    QProcess pong;
    const QString pongIp = SimAddress(3);
    pong.start(BuiltProgram("udp_pong"), {pongIp, "5001"});
    if (!pong.waitForReadyRead(5000)) {
        std::fprintf(stderr, "flash_bench: udp_pong did not start\n");
        return 1;
    }

    QByteArray file("HEAD");
    for (std::size_t i = 0; i < zv::ArrHexSize; ++i)
        file.append(static_cast<char>(i * 13 + 5));
    // The machine is shared: flash and ping-pong take turns, and the best of each counts.
    constexpr int Rounds = 7;
    TZvControllerBoot engine;
    bool ok = true;
    int exchanges = 0;
    int images = 0;
    // CPU time of the flash's own thread, of zvsim and of udp_pong, per exchange: where a
    // flash slower than the ping-pong spends its time.
    const auto threadCpuMs = [] {
        rusage u{};
        ::getrusage(RUSAGE_THREAD, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    };
    struct TMeasured {
        double flashSeconds = 1e9, pingRate = 0;
        double engineCpu = 0, simCpu = 0, pongCpu = 0, clientCpu = 0;
    };
    const auto measure = [&] {
        TMeasured m;
        pingPongRate(pongIp, 5001, 2000);  // warm-up
        for (int round = 0; round < Rounds; ++round) {
            QElapsedTimer timer;
            const double engineBefore = threadCpuMs(), simBefore = cpuMs(sim.pid());
            timer.start();
            ok = engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 1}, images == 0 ? &file : nullptr) && ok;
            ++images;
            const double seconds = timer.nsecsElapsed() / 1e9;
            if (seconds < m.flashSeconds) {
                m.engineCpu = threadCpuMs() - engineBefore;
                m.simCpu = cpuMs(sim.pid()) - simBefore;
            }
            m.flashSeconds = std::min(m.flashSeconds, seconds);
            // The controller restarts after each image; the next flash waits, untimed, until it
            // answers again, so that no flash meets a controller that is not there.
            QString fw;
            if (!engine.AwaitContrFw(TTarget{*TIpv4::Parse(ip), 1}, fw)) {
                std::fprintf(stderr, "flash_bench: the controller did not come back after its image\n");
                ok = false;
            }
            if (exchanges == 0) {
                // Exchanges of one flash: every class-7 block the device took.
                const QJsonObject counts = sim.device(0).value("cmdCounts").toObject();
                for (auto it = counts.begin(); it != counts.end(); ++it)
                    if (it.key().startsWith("7."))
                        exchanges += it.value().toInt();
            }
            const double clientBefore = threadCpuMs(), pongBefore = cpuMs(pong.processId());
            const double rate = pingPongRate(pongIp, 5001, exchanges);
            if (rate > m.pingRate) {
                m.clientCpu = threadCpuMs() - clientBefore;
                m.pongCpu = cpuMs(pong.processId()) - pongBefore;
            }
            m.pingRate = std::max(m.pingRate, rate);
        }
        return m;
    };
    const TMeasured placed = measure();
    // Then on fixed CPUs: the tool on one, the devices (zvsim, udp_pong) on another, as on
    // two machines; and finally everything on one CPU.
    const std::vector<int> cpus = AllowedCpus();
    const std::vector<qint64> devices{sim.pid(), pong.processId()};
    const bool apart = cpus.size() >= 2 && PlaceOnCpus(cpus[0], cpus[1], devices);
    const TMeasured twoCpus = apart ? measure() : TMeasured{};
    const bool together = !cpus.empty() && PlaceOnCpus(cpus[0], cpus[0], devices);
    const TMeasured oneCpu = together ? measure() : TMeasured{};
    pong.kill();
    pong.waitForFinished();
    const QJsonObject fw = sim.device(0).value("controllers").toArray().at(0).toObject().value("firmware").toObject();
    const bool identical = fw.value("image").toString() == QString::fromLatin1(file.mid(4).toHex())
                           && fw.value("images").toInt() == images;
    sim.stop();

    std::printf("flash of a %zu-byte image into one controller: %s, image %s\n", zv::ArrHexSize,
                ok ? "Завершено" : "FAILED", identical ? "identical" : "DIFFERENT");
    std::printf("  exchanges per flash     %8d  (best of %d flashes and %d ping-pong runs each way)\n", exchanges, Rounds,
                Rounds);
    const auto perExchangeUs = [&](double ms) { return exchanges > 0 ? ms * 1e3 / exchanges : 0.0; };
    const auto print = [&](const char *how, const TMeasured &m) {
        const double flashRate = exchanges / m.flashSeconds;
        std::printf("  %s:\n", how);
        std::printf("    flash                 %8.3f s  %9.0f exchanges/s\n", m.flashSeconds, flashRate);
        std::printf("    UDP ping-pong 16/4 B  %8.3f s  %9.0f round trips/s\n", exchanges / m.pingRate, m.pingRate);
        std::printf("    CPU per exchange: flash %.1f us, zvsim %.1f us; ping-pong %.1f us, udp_pong %.1f us\n",
                    perExchangeUs(m.engineCpu), perExchangeUs(m.simCpu), perExchangeUs(m.clientCpu),
                    perExchangeUs(m.pongCpu));
        return flashRate / m.pingRate;
    };
    const double placedRatio = print("as the system places the processes", placed);
    const double apartRatio = apart ? print("the tool on one CPU, the devices on another", twoCpus) : 0.0;
    const double oneCpuRatio = together ? print("all on one CPU (the work per exchange alone)", oneCpu) : 0.0;
    std::printf("ratio flash rate / ping-pong rate, as placed by the system: %.3f\n", placedRatio);
    if (apart)
        std::printf("ratio flash rate / ping-pong rate, tool and devices on CPUs of their own: %.3f (goal: at least "
                    "0.95)\n",
                    apartRatio);
    else
        std::printf("fewer than two CPUs to put tool and devices apart\n");
    if (together)
        std::printf("ratio flash rate / ping-pong rate, all on one CPU: %.3f\n", oneCpuRatio);
    return ok && identical ? 0 : 1;
}
