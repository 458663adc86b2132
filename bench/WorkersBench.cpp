// (b) zvcli flash of 100 controllers behind 100 simulated LAN devices, with 1 and with 30
// workers: prints the speed-up and zvcli's peak memory (goal: under 100 MiB).
#include "SimFixture.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <vector>

extern char **environ;

namespace {

struct Run {
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs zvcli with its output discarded.
Run runZvcli(const QStringList &args)
{
    std::vector<QByteArray> storage;
    storage.push_back(BuiltProgram("zvcli").toLocal8Bit());
    for (const QString &a : args)
        storage.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    Run r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        return r;
    // The peak of zvcli's own memory, read while it runs: the rusage of a spawned child
    // would also count the memory of this process, which it shares until its exec.
    int status = 0;
    for (;;) {
        QFile proc(QStringLiteral("/proc/%1/status").arg(pid));
        if (proc.open(QIODevice::ReadOnly))
            for (const QByteArray &line : proc.readAll().split('\n'))
                if (line.startsWith("VmHWM:"))
                    r.peakKiB = std::max(r.peakKiB, line.mid(6).trimmed().split(' ').front().toLong());
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        usleep(5000);
    }
    r.seconds = t.nsecsElapsed() / 1e9;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

// Each run flashes the controllers of a site of its own: a controller flashed by the
// run before may still be restarting after its image, and a flash during the restart
// would only measure the wait for it.
struct Flashed {
    Run run;
    int flashed = 0;  // controllers that took the image
};

struct Pair {
    Flashed one, many;
};

Flashed flashAll(const QString &firmware, int latencyMs, int workers)
{
    constexpr int Devices = 100;
    QJsonArray devices;
    QStringList targets;
    for (int i = 0; i < Devices; ++i) {
        const QString ip = SimAddress(10 + i);
        const QString mac = QStringLiteral("00-03-FF-AA-00-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        const QString serial = QStringLiteral("00-03-FF-00-01-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        QJsonObject dev{{"ip", ip}, {"mac", mac}, {"controllers", QJsonArray{SimController(serial, 1)}}};
        if (latencyMs > 0)
            dev["faults"] = QJsonObject{{"latencyMs", latencyMs}};
        devices.append(dev);
        targets << ip + QStringLiteral("=1");
    }
    Flashed f;
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "workers_bench: %s\n", qPrintable(sim.error()));
        return f;
    }
    // The transfers alone: no journal in the user's folder, and no verification, whose
    // wait for each controller's restart would hide what the workers share.
    f.run = runZvcli(QStringList{"flash", "--journal", "-", "--no-verify", "--workers", QString::number(workers),
                                 "--firmware", firmware}
                     + targets);
    for (const QJsonValue &d : sim.state().value("devices").toArray())
        if (d.toObject().value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("images").toInt() == 1)
            ++f.flashed;
    return f;
}

Pair flashBoth(const QString &firmware, int latencyMs)
{
    return Pair{flashAll(firmware, latencyMs, 1), flashAll(firmware, latencyMs, 30)};
}

QString writeFile(const QTemporaryDir &dir, const QString &name, int imageSize)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    QByteArray file("HEAD");
    for (int i = 0; i < imageSize; ++i)
        file.append(static_cast<char>(i * 7 + 1));
    f.write(file);
    return f.fileName();
}

void print(const char *title, int imageSize, const Pair &p)
{
    std::printf("%s, %d-byte image:\n", title, imageSize);
    std::printf("  1 worker    %7.2f s  exit %d  %3d of 100 flashed  peak memory %6.1f MiB\n", p.one.run.seconds,
                p.one.run.exitCode, p.one.flashed, p.one.run.peakKiB / 1024.0);
    std::printf("  30 workers  %7.2f s  exit %d  %3d of 100 flashed  peak memory %6.1f MiB\n", p.many.run.seconds,
                p.many.run.exitCode, p.many.flashed, p.many.run.peakKiB / 1024.0);
    std::printf("ratio speed-up 30 workers / 1 worker: %.2f\n", p.one.run.seconds / p.many.run.seconds);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;

    // Devices that answer at once: the transfer is bound by this machine's processors
    // (zvsim is one thread), so workers can only share them.
    const int fastImage = 8192;
    const Pair fast = flashBoth(writeFile(dir, "fast.bin", fastImage), 0);
    print("zvcli flash of 100 controllers behind 100 LAN devices answering at once", fastImage, fast);
    // Devices that answer after 1 ms, as over a real network: workers overlap the waits.
    const int slowImage = 512;
    const Pair slow = flashBoth(writeFile(dir, "slow.bin", slowImage), 1);
    print("zvcli flash of 100 controllers behind 100 LAN devices answering after 1 ms", slowImage, slow);

    const long peak = std::max({fast.one.run.peakKiB, fast.many.run.peakKiB, slow.one.run.peakKiB, slow.many.run.peakKiB});
    std::printf("ratio peak memory of zvcli / 100 MiB: %.3f (goal: below 1)\n", peak / 1024.0 / 100.0);
    bool ok = true;
    for (const Flashed *f : {&fast.one, &fast.many, &slow.one, &slow.many})
        ok = ok && f->flashed == 100 && f->run.exitCode == 0;
    return ok ? 0 : 1;
}
