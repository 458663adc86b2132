/*
 * Measures benchmark processes from outside. cpuMs reads a process's CPU time from its /proc stat
 * line. runChild spawns a program with its standard output sent to a temporary file, waits for it,
 * and returns the exit code, wall time, peak memory and captured output.
 */
#include "ProcessUsage.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <QElapsedTimer>
#include <QTemporaryFile>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

extern char **environ;

double cpuMs(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = f.readAll();
    // Fields after the command name, which may hold spaces: utime and stime are 12th and 13th.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // A truncated line is treated like an unreadable one and gives 0.
    if (fields.size() < 13)
        return 0;
    // Converts clock ticks to milliseconds: 150 ticks at 100 ticks per second give 1500 ms.
    return (fields[11].toDouble() + fields[12].toDouble()) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TChildRun runChild(const QString &program, const QStringList &args)
{
    TChildRun run;
    QTemporaryFile out;
    // If no temporary file can be opened, the default run is returned, with exitCode -1.
    if (!out.open())
        return run;
    std::vector<std::string> texts{program.toStdString()};
    for (const QString &a : args)
        texts.push_back(a.toStdString());
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // The child writes its output into the temporary file and its errors into /dev/null.
    posix_spawn_file_actions_adddup2(&files, out.handle(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    // posix_spawn does not search PATH, so program must be a path to the executable.
    const int started = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (started != 0)
        return run;
    // wait4 gives this child's own usage, whatever other children the benchmark has.
    int status = 0;
    rusage usage{};
    // Retries when a signal interrupts the wait, so that status and usage are always filled.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = t.elapsed();
    // On Linux, ru_maxrss is given in kilobytes.
    run.peakKiB = usage.ru_maxrss;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // The child wrote through a duplicate of the same open file, which moved its offset, so
    // reading starts again from the beginning.
    out.seek(0);
    run.out = out.readAll();
    return run;
}
