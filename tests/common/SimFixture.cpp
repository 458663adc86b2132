#include "SimFixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#ifndef ZV_BUILD_DIR
#error "ZV_BUILD_DIR must name the build directory"
#endif

QString SimAddress(int n)
{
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
    QFile::remove(statePath());

    proc_ = std::make_unique<QProcess>();
    proc_->setProcessChannelMode(QProcess::SeparateChannels);
    const QStringList simArgs{BuiltProgram("zvsim"), "--site", sitePath, "--state", statePath()};
    const QStringList command = launcher + simArgs;
    proc_->start(command.first(), command.mid(1));
    if (!proc_->waitForStarted(5000)) {
        return fail("zvsim did not start");
    }
    QByteArray out;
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
        proc_->readAllStandardOutput();
        ::kill(static_cast<pid_t>(proc_->processId()), SIGUSR1);
        QByteArray out;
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
