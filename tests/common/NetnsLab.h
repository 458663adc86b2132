// Private network namespaces for tests that broadcast: this process moves into a
// namespace of its own (the operator's machine), the simulated devices live in a
// second one, and every link between them is a veth pair. No datagram leaves.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

class NetnsLab {
public:
    ~NetnsLab();

    // Moves this process into a new, empty network namespace (loopback up).
    // False where that is not permitted (it needs root).
    static bool EnterPrivateNamespace();

    // Creates the devices' namespace.
    bool start();
    // A link: hostIf with hostCidr here, devIf with devCidrs in the devices' namespace;
    // returns once the link carries traffic.
    bool addLink(const QString &hostIf, const QString &hostCidr, const QString &devIf, const QStringList &devCidrs);
    // Prefix that runs a program in the devices' namespace (for SimSiteRunner::start).
    QStringList launcher() const;
    QString error() const { return error_; }

private:
    bool run(const QStringList &command);

    QProcess devices_;
    QString pid_;
    QString error_;
};
