/*
 * Builds a network lab for tests in three parts: a child sleep process holds a separate network
 * namespace for the simulated devices, veth pairs link that namespace to the host side, and
 * commands run inside it through nsenter. start must succeed before addLink or launcher, since
 * both use the child's pid. Every failing step leaves its reason in error_. EnterPrivateNamespace
 * moves the calling process itself into a fresh namespace instead.
 */
#include "NetnsLab.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <sched.h>

namespace {

// Two processes share a network namespace exactly when these link targets match; an empty result
// means the link could not be read.
QString netNamespaceOf(const QString &pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget();
}

// Polls pred every 10 ms, up to 500 times (about five seconds), and returns false if pred never
// held.
template <typename Pred>
bool waitFor(Pred pred)
{
    for (int i = 0; i < 500; ++i) {
        if (pred())
            return true;
        QThread::msleep(10);
    }
    return false;
}

// Returns what the command printed, whether or not it succeeded or ended within five seconds.
QString output(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    p.waitForFinished(5000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

}  // namespace

// Ends the sleep process that holds the devices' namespace, so no child outlives the lab.
NetnsLab::~NetnsLab()
{
    if (devices_.state() != QProcess::NotRunning) {
        devices_.kill();
        devices_.waitForFinished();
    }
}

// A new namespace starts with lo down, so loopback addresses only work there once it is raised.
bool NetnsLab::EnterPrivateNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    QProcess p;
    p.start("ip", {"link", "set", "lo", "up"});
    return p.waitForFinished(5000) && p.exitCode() == 0;
}

bool NetnsLab::run(const QStringList &command)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        error_ = command.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return ok;
}

bool NetnsLab::start()
{
    // The sleep 600 child keeps the devices' namespace alive for up to ten minutes.
    devices_.start("unshare", {"-n", "sleep", "600"});
    if (!devices_.waitForStarted()) {
        error_ = "cannot start the devices' namespace";
        return false;
    }
    // pid_ is what launcher and addLink use to reach the namespace.
    pid_ = QString::number(devices_.processId());
    // unshare runs sleep only once it has its own namespace; before that the child's
    // namespace link may still be ours, or unreadable for a moment during its exec.
    const auto inOwnNamespace = [&] {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid_));
        const QString ns = netNamespaceOf(pid_);
        return comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "sleep" && !ns.isEmpty()
               && ns != netNamespaceOf("self");
    };
    if (!waitFor(inOwnNamespace)) {
        error_ = "the devices' namespace did not appear";
        return false;
    }
    return run(launcher() + QStringList{"ip", "link", "set", "lo", "up"});
}

QStringList NetnsLab::launcher() const
{
    return {"nsenter", "-t", pid_, "-n"};
}

// The peer end is created directly inside the devices' namespace by pid. The host end gets
// hostCidr and comes up, then each of devCidrs is added on devIf. Any failing step returns false,
// with error_ set by run.
bool NetnsLab::addLink(const QString &hostIf, const QString &hostCidr, const QString &devIf,
                       const QStringList &devCidrs)
{
    if (!run({"ip", "link", "add", hostIf, "type", "veth", "peer", "name", devIf, "netns", pid_})
        || !run({"ip", "addr", "add", hostCidr, "dev", hostIf}) || !run({"ip", "link", "set", hostIf, "up"}))
        return false;
    for (const QString &cidr : devCidrs)
        if (!run(launcher() + QStringList{"ip", "addr", "add", cidr, "dev", devIf}))
            return false;
    if (!run(launcher() + QStringList{"ip", "link", "set", devIf, "up"}))
        return false;
    // A veth link carries nothing until the kernel has seen its carrier come up.
    if (!waitFor([&] { return output({"ip", "-o", "link", "show", hostIf}).contains(" state UP "); })) {
        error_ = hostIf + " did not come up";
        return false;
    }
    return true;
}
