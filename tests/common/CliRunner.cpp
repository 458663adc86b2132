/*
 * Runs the built zvcli as a child process and returns its exit code with everything it wrote to
 * stdout and stderr, decoded as UTF-8. Variables from env are added on top of the system
 * environment, and stdin gets stdinText before it is closed.
 */
#include "CliRunner.h"

#include "SimFixture.h"

#include <QProcess>
#include <QProcessEnvironment>

CliRun RunZvcli(const QStringList &args, const QByteArray &stdinText, const QMap<QString, QString> &env,
                int timeoutMs)
{
    QProcess p;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = env.begin(); it != env.end(); ++it)
        environment.insert(it.key(), it.value());
    p.setProcessEnvironment(environment);
    p.start(BuiltProgram("zvcli"), args);
    p.write(stdinText);
    p.closeWriteChannel();
    // On timeout the process is killed and reaped so its output can still be read, and the exit
    // code is reported as -1.
    const bool ended = p.waitForFinished(timeoutMs);
    if (!ended) {
        p.kill();
        p.waitForFinished();
    }
    return CliRun{ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                  QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}
