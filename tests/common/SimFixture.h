// Starts zvsim with a small site for one test or benchmark and reads back what the devices received.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>

// A loopback address of this test process: 127.A.B.n with A.B taken from the pid, so
// that test programs running in parallel never share a simulated device.
QString SimAddress(int n);

class SimSiteRunner {
public:
    SimSiteRunner();
    ~SimSiteRunner();

    // Starts zvsim with the given site (the "devices" array and other members);
    // returns once it listens, false on error (see error()).
    bool start(const QJsonObject &site);
    // The same, with zvsim started through a launcher (e.g. nsenter into a namespace).
    bool start(const QJsonObject &site, const QStringList &launcher);
    void stop();
    // What the simulated devices have received so far (forces a state dump).
    QJsonObject state();
    // The state of the device with the given index in the site.
    QJsonObject device(int index);
    QString statePath() const;
    QString dir() const { return tmp_.path(); }
    QString error() const { return error_; }
    // Process id of the running zvsim (0 when none), for benchmarks that weigh its cost.
    qint64 pid() const { return proc_ ? proc_->processId() : 0; }

private:
    QTemporaryDir tmp_;
    std::unique_ptr<QProcess> proc_;
    QString error_;
};

// Path of a program built into build/ (zvsim, zvcli, ...).
QString BuiltProgram(const QString &name);
// A controller entry of a site file.
QJsonObject SimController(const QString &serial, int bus, int type = 1, int typeAp = 0, const QString &fw = "2.5");

// A site for an update campaign of three models: behind m a KD-12 going to 2.16 (bus 1), a
// KD-12 that keeps its old firmware (2), a KD-13 already at 2.16 (3) and a KD-13 silent
// after its image (4); behind l, which loses 2 % of what it receives, a KD-22 going to 3.1
// whose last answer of the image is lost (1).
QJsonObject MixedCampaignSite(const QString &m, const QString &l);
// The flashing records of a journal file, by target "ip=bus", as "attempt:result"; and
// how many summary records it holds.
std::map<QString, QStringList> JournalFlashSteps(const QString &path, int *summaries);
