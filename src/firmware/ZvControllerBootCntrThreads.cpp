#include "ZvControllerBootCntrThreads.h"

#include "BootSplit.h"
#include "FirmwareStatus.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <optional>

using namespace zv;

TBootCntr::TBootCntr(bool CreateSuspennded, const QStringList &ContrList, QObject *parent)
    : QThread(parent), FContrList(ContrList)
{
    if (!CreateSuspennded)
        start(QThread::HighPriority);
}

TBootCntr::~TBootCntr()
{
    wait();
}

void TBootCntr::SyncLog(const QString &text)
{
    if (!FLogProc)
        return;
    FlastLog = text;
    // This object lives in the creating thread: the call runs there while we wait.
    QMetaObject::invokeMethod(this, [this] { DoLog(); }, Qt::BlockingQueuedConnection);
}

void TBootCntr::DoLog()
{
    FLogProc(FlastLog);
}

void TBootCntr::run()
{
    StopAll = false;
    if (Fstr.isNull() || FContrList.isEmpty())
        return;
    TZvControllerBoot engine;
    engine.FConQual = FConQual;
    engine.FNeedLog = Fneedlog;
    if (FLogProc)
        engine.FLogProc = [this](const QString &line) { SyncLog(line); };

    bool streamGiven = false;
    auto flash = [&](const QString &ip, uint8_t bus) {
        engine.ContrFwUpdate(ip, bus, streamGiven ? nullptr : &Fstr, FRbChan0, FRbChan1, FRbChan2);
        streamGiven = true;
    };

    struct Line {
        QString ip;
        uint8_t bus;
    };
    // LAN-side lines of the current address, flashed after the others of that address.
    QList<Line> deferred;
    const qsizetype count = FContrList.size();
    // After a stop no further line is flashed, a deferred LAN-side line included.
    auto stopped = [this] {
        if (!isInterruptionRequested() && !StopAll.load())
            return false;
        QThread::msleep(worker::StopWaitMs);
        return true;
    };
    for (qsizetype i = 0; i < count; ++i) {
        if (stopped())
            break;
        const QString &line = FContrList[i];
        bool ok = false;
        const unsigned adr = line.section(u'=', 1).toUInt(&ok, 10);
        if (!ok)
            break;  // a line that is not address=number ends the worker
        QString ip = line.section(u'=', 0, 0);
        const bool lanSide = ip.startsWith(u'+');
        if (lanSide) {
            ip.remove(0, 1);
            deferred << Line{ip, static_cast<uint8_t>(adr & 0xFF)};
        }
        if (!lanSide || count == 1)
            flash(ip, static_cast<uint8_t>(adr & 0xFF));
        if (count == 1)
            deferred.clear();

        const bool last = i + 1 == count;
        if (!deferred.isEmpty() && (last || BootLineAddress(FContrList[i + 1]) != ip)) {
            if (stopped())
                break;
            QThread::msleep(worker::LanSidePauseMs);
            for (const Line &d : std::as_const(deferred))
                flash(d.ip, d.bus);
            deferred.clear();
        }
    }
}

int StartBootCntr(const QStringList &all, const QStringList &lanSide, int maxWorkers, const TBootJob &job)
{
    int started = 0;
    // Reader flashing without a channel would send the reader file to the controllers.
    if (job.Readers && !job.RbChan[0] && !job.RbChan[1] && !job.RbChan[2])
        return started;
    for (const QStringList &list : SplitBootWork(all, lanSide, maxWorkers)) {
        for (const QString &line : list) {
            const QString ip = BootLineAddress(line);
            const unsigned bus = line.section(u'=', 1).toUInt();
            if (!job.Log)
                continue;
            if (!job.Readers) {
                job.Log(StatusLine(ip, bus, QString::fromUtf8(status::Waiting)));
                continue;
            }
            for (unsigned c = 0; c < 3; ++c)
                if (job.RbChan[c])
                    job.Log(ReaderStatusLine(ip, bus, c, QString::fromUtf8(status::Waiting)));
        }
        auto *w = new TBootCntr(true, list);  // deletes itself when it ends
        if (job.Finished)
            QObject::connect(w, &QThread::finished, w, job.Finished);
        QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
        w->Fstr = job.Firmware;
        w->FLogProc = job.Log;
        w->Fneedlog = job.NeedLog;
        w->FConQual = job.ConQual;
        if (job.Readers) {
            w->FRbChan0 = job.RbChan[0];
            w->FRbChan1 = job.RbChan[1];
            w->FRbChan2 = job.RbChan[2];
        }
        w->start(QThread::HighPriority);
        ++started;
    }
    return started;
}
