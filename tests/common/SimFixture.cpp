/*
 * Runs the zvsim simulator as a child process for one test and reads back its JSON state.
 * SimSiteRunner writes the site into its temporary directory, starts zvsim on it, optionally
 * behind a launcher prefix, and waits for the ready line. state() then signals the running process
 * to dump its state file and parses that file. The free helpers build site entries, per-process
 * addresses and the flashing steps of a journal file. The state file stays readable after stop()
 * until the runner is destroyed.
 */
#include "SimFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#ifndef ZV_BUILD_DIR
#error "ZV_BUILD_DIR must name the build directory"
#endif

QString SimAddress(int n)
{
    // For pid 70000: 70000 >> 8 is 273, so A = 1 + 273 % 250 = 24 and B = 70000 & 0xFF = 112,
    // giving 127.24.112.n. A stays in 1..250, so 127.0.x.x never comes out.
    const unsigned pid = static_cast<unsigned>(getpid());
    // 127.0.0.x is left to demos; 127.1.x.x and above to tests.
    const unsigned a = 1 + (pid >> 8) % 250;
    const unsigned b = pid & 0xFF;
    return QStringLiteral("127.%1.%2.%3").arg(a).arg(b).arg(n);
}

QString BuiltProgram(const QString &name)
{
    return QStringLiteral(ZV_BUILD_DIR) + u'/' + name;
}

QJsonObject SimController(const QString &serial, int bus, int type, int typeAp, const QString &fw)
{
    return QJsonObject{{"serial", serial}, {"bus", bus}, {"type", type}, {"typeAp", typeAp}, {"fw", fw}};
}

SimSiteRunner::SimSiteRunner() = default;

SimSiteRunner::~SimSiteRunner()
{
    stop();
}

QString SimSiteRunner::statePath() const
{
    return tmp_.filePath("state.json");
}

bool SimSiteRunner::start(const QJsonObject &site)
{
    return start(site, {});
}

bool SimSiteRunner::start(const QJsonObject &site, const QStringList &launcher)
{
    stop();
    error_.clear();
    auto fail = [this](const QString &e) {
        error_ = e;
        qWarning("%s", qPrintable(e));
        return false;
    };
    const QString sitePath = tmp_.filePath("site.json");
    QFile f(sitePath);
    if (!f.open(QIODevice::WriteOnly)) {
        return fail("cannot write site file");
    }
    f.write(QJsonDocument(site).toJson());
    f.close();
    // Removing the old state file keeps state() from reading a dump left by an earlier run if the
    // new zvsim never writes one.
    QFile::remove(statePath());

    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    // zvsim ends with the test program, even when that crashes or is killed.
    proc_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    const QStringList simArgs{BuiltProgram("zvsim"), "--site", sitePath, "--state", statePath()};
    // The launcher goes in front, so its first word becomes the program and zvsim with its
    // arguments are passed on to it. With an empty launcher, zvsim itself is the program.
    const QStringList command = launcher + simArgs;
    proc_->start(command.first(), command.mid(1));
    if (!proc_->waitForStarted(5000)) {
        return fail("zvsim did not start");
    }
    QByteArray out;
    // Output is accumulated across reads so the marker is found even when it arrives split over
    // chunks. Each wait may take 5 s, and a timeout reports what zvsim wrote to stderr.
    while (!out.contains("zvsim: ready")) {
        if (!proc_->waitForReadyRead(5000)) {
            return fail("zvsim is not ready: " + QString::fromLocal8Bit(proc_->readAllStandardError()));
        }
        out += proc_->readAllStandardOutput();
    }
    return true;
}

void SimSiteRunner::stop()
{
    if (!proc_)
        return;
    if (proc_->state() != QProcess::NotRunning) {
        proc_->terminate();
        if (!proc_->waitForFinished(5000))
            proc_->kill();
        proc_->waitForFinished(2000);
    }
    proc_.reset();
}

QJsonObject SimSiteRunner::state()
{
    if (proc_ && proc_->state() == QProcess::Running) {
        // Output already buffered is discarded first, so an older "state written" line cannot end
        // the wait before this dump is done.
        proc_->readAllStandardOutput();
        ::kill(static_cast<pid_t>(proc_->processId()), SIGUSR1);
        QByteArray out;
        // On a 5 s timeout the loop gives up and whatever file exists is read. With no running
        // zvsim, the last dump is read as it stands.
        while (!out.contains("zvsim: state written")) {
            if (!proc_->waitForReadyRead(5000))
                break;
            out += proc_->readAllStandardOutput();
        }
    }
    QFile f(statePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

QJsonObject SimSiteRunner::device(int index)
{
    return state().value("devices").toArray().at(index).toObject();
}

QJsonObject MixedCampaignSite(const QString &m, const QString &l)
{
    QJsonObject goes = SimController("00-03-FF-00-07-01", 1, 1, 0, "2.15");
    goes["fwAfterFlash"] = "2.16";
    QJsonObject keeps = SimController("00-03-FF-00-07-02", 2, 1, 0, "2.15");
    keeps["fwAfterFlash"] = "2.16";
    keeps["keepsOldFirmware"] = true;
    const QJsonObject current = SimController("00-03-FF-00-07-03", 3, 2, 0, "2.16");
    QJsonObject gone = SimController("00-03-FF-00-07-04", 4, 2, 0, "2.15");
    gone["fwAfterFlash"] = "2.16";
    gone["silentAfterFlash"] = true;
    QJsonObject lossy = SimController("00-03-FF-00-08-01", 1, 6, 0, "3.0");
    lossy["fwAfterFlash"] = "3.1";
    lossy["lostFinalAck"] = true;
    return QJsonObject{
        {"seed", 24},
        {"devices",
         QJsonArray{QJsonObject{{"ip", m}, {"mac", "00-03-FF-00-00-07"}, {"controllers", QJsonArray{goes, keeps, current, gone}}},
                    QJsonObject{{"ip", l},
                                {"mac", "00-03-FF-00-00-08"},
                                {"faults", QJsonObject{{"loss", 0.02}}},
                                {"controllers", QJsonArray{lossy}}}}}};
}

std::map<QString, QStringList> JournalFlashSteps(const QString &path, int *summaries)
{
    // summaries must point to valid storage. It is reset to 0 even when the file cannot be opened,
    // and then the map is empty.
    std::map<QString, QStringList> steps;
    *summaries = 0;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return steps;
    for (const QByteArray &line : f.readAll().split('\n')) {
        // Blank or malformed lines, such as the empty piece after the final newline, parse to an
        // empty object and match neither op.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (o.value("op") == "summary")
            ++*summaries;
        if (o.value("op") == "flash")
            steps[o.value("ip").toString() + '=' + QString::number(o.value("bus").toInt())]
                << QStringLiteral("%1:%2").arg(o.value("attempt").toInt()).arg(o.value("result").toString());
    }
    return steps;
}
