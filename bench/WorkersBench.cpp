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
#include <cstdlib>
#include <vector>

extern char **environ;

namespace {

struct Run {
    int exitCode = -1;
    double seconds = 0;
    long peakKiB = 0;
};

// Runs zvcli with its output discarded; wait4 gives its peak resident memory.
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
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.seconds = t.nsecsElapsed() / 1e9;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.peakKiB = usage.ru_maxrss;
    posix_spawn_file_actions_destroy(&actions);
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int Devices = 100;
    const int imageSize = argc > 1 ? std::atoi(argv[1]) : 8192;

    QJsonArray devices;
    QStringList targets;
    for (int i = 0; i < Devices; ++i) {
        const QString ip = SimAddress(10 + i);
        const QString mac = QStringLiteral("00-03-FF-AA-00-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        const QString serial = QStringLiteral("00-03-FF-00-01-%1").arg(i, 2, 16, QLatin1Char('0')).toUpper();
        devices.append(QJsonObject{{"ip", ip}, {"mac", mac}, {"controllers", QJsonArray{SimController(serial, 1)}}});
        targets << ip + QStringLiteral("=1");
    }
    SimSiteRunner sim;
    if (!sim.start(QJsonObject{{"devices", devices}})) {
        std::fprintf(stderr, "workers_bench: %s\n", qPrintable(sim.error()));
        return 1;
    }
    QTemporaryDir dir;
    QFile f(dir.filePath("c.bin"));
    f.open(QIODevice::WriteOnly);
    QByteArray file("HEAD");
    for (int i = 0; i < imageSize; ++i)
        file.append(static_cast<char>(i * 7 + 1));
    f.write(file);
    f.close();

    const Run one = runZvcli(QStringList{"flash", "--workers", "1", "--firmware", f.fileName()} + targets);
    const Run many = runZvcli(QStringList{"flash", "--workers", "30", "--firmware", f.fileName()} + targets);

    int flashed = 0;
    for (const QJsonValue &d : sim.state().value("devices").toArray())
        if (d.toObject().value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("images").toInt() == 2)
            ++flashed;

    std::printf("zvcli flash of %d controllers behind %d LAN devices, %d-byte image: %d flashed twice\n", Devices,
                Devices, imageSize, flashed);
    std::printf("  1 worker    %7.2f s  exit %d  peak memory %6.1f MiB\n", one.seconds, one.exitCode, one.peakKiB / 1024.0);
    std::printf("  30 workers  %7.2f s  exit %d  peak memory %6.1f MiB\n", many.seconds, many.exitCode,
                many.peakKiB / 1024.0);
    std::printf("ratio speed-up 30 workers / 1 worker: %.2f\n", one.seconds / many.seconds);
    std::printf("ratio peak memory of zvcli / 100 MiB: %.3f (goal: below 1)\n",
                std::max(one.peakKiB, many.peakKiB) / 1024.0 / 100.0);
    return one.exitCode == 0 && many.exitCode == 0 && flashed == Devices ? 0 : 1;
}
