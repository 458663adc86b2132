#include "ZvControllerBootCntrThreads.h"

#include "BootSplit.h"
#include "BusTarget.h"
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QElapsedTimer>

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

namespace {

QString statusKey(const QString &ip, const QString &bus, int chan)
{
    return ip + u'&' + bus + u'&' + QString::number(chan);
}

}  // namespace

void TBootCntr::engineLog(const QString &line)
{
    if (const auto s = ParseStatusLine(line))
        FLastStatus.insert(statusKey(s->Ip, s->BusAdr, s->Chan), s->Text);
    if (FLogProc)
        SyncLog(line);
}

QString TBootCntr::lastText(const QString &ip, uint8_t bus, int chan) const
{
    return FLastStatus.value(statusKey(ip, QString::number(bus), chan));
}

void TBootCntr::finish(const TFlashOutcome &o)
{
    if (FJournal.Enabled()) {
        QJsonObject rec{
            {"op", QLatin1String(o.Chan < 0 ? journal::OpFlash : journal::OpReaderFlash)},
            {"ip", o.Ip},
            {"bus", static_cast<int>(o.BusAdr)},
            {"lan", o.LanSide},
            {"image", FImage},
            {"before", o.Before},
            {"after", o.After},
            {"result", FlashResultName(o.Result)},
            {"text", o.Text},
            {"elapsed_ms", o.ElapsedMs},
            {"retransmissions", static_cast<qint64>(o.Retransmissions)},
        };
        if (o.Chan >= 0)
            rec.insert("chan", o.Chan);
        QString error;
        if (!FJournal.Append(rec, &error) && !FJournalFailed) {
            FJournalFailed = true;  // once per worker: the flashing goes on
            engineLog(zv::msg::JournalNotWritten(FJournal.Path, error));
        }
    }
    if (FOutcomeProc)
        QMetaObject::invokeMethod(this, [this, o] { FOutcomeProc(o); }, Qt::BlockingQueuedConnection);
}

void TBootCntr::flashController(TZvFirmwareEngine &engine, const QString &ip, uint8_t bus, bool lan,
                                const QByteArray *ms)
{
    QElapsedTimer clock;
    clock.start();
    const quint64 resent = engine.FRetransmissions;
    TFlashOutcome o{.Ip = ip, .BusAdr = bus, .LanSide = lan};
    // A controller that does not answer is flashed all the same: it may sit in its boot loader.
    if (FVerify && !StopAll.load() && !engine.ReadContrFw(ip, bus, o.Before))
        o.Before.clear();
    const bool accepted = engine.ContrFwUpdate(ip, bus, ms);
    const bool stopped = !accepted && lastText(ip, bus, -1) == QString::fromUtf8(status::Stopped);
    bool answered = false;
    if (accepted && FVerify) {
        engine.FVerifyTimeOut = FVerifyTimeOut;
        answered = engine.AwaitContrFw(ip, bus, o.After);
        if (!answered)
            o.After.clear();
    }
    const TFlashVerdict v = ControllerVerdict(accepted, stopped, FVerify, answered, o.Before, o.After,
                                              FExpectVersion, StopAll.load());
    if (v.Text != lastText(ip, bus, -1))
        engineLog(StatusLine(ip, bus, v.Text));
    o.Result = v.Result;
    o.Text = v.Text;
    o.ElapsedMs = clock.elapsed();
    o.Retransmissions = engine.FRetransmissions - resent;
    finish(o);
}

void TBootCntr::flashReaders(TZvFirmwareEngine &engine, const QString &ip, uint8_t bus, bool lan,
                             const QByteArray *ms)
{
    if (ms != nullptr)
        engine.FMsRdr = *ms;
    const bool chosen[rbus::Channels] = {FRbChan0, FRbChan1, FRbChan2};
    for (uint8_t c = 0; c < rbus::Channels; ++c) {
        if (!chosen[c])
            continue;
        QElapsedTimer clock;
        clock.start();
        const quint64 resent = engine.FRetransmissions;
        TFlashOutcome o{.Ip = ip, .BusAdr = bus, .LanSide = lan, .Chan = c};
        if (FVerify && !StopAll.load() && !engine.GetRdrData(ip, c, o.Before))
            o.Before.clear();
        QString info;
        const bool done = engine.FlashReaderChannel(ip, bus, c, FVerify, info);
        const QString last = lastText(ip, bus, c);
        if (done) {
            o.After = info;
            o.Result = FVerify && info.isEmpty() ? TFlashResult::NoAnswer : TFlashResult::Ok;
        } else {
            o.Result = last == QString::fromUtf8(status::Stopped) ? TFlashResult::Stopped : TFlashResult::Failed;
        }
        o.Text = last;
        o.ElapsedMs = clock.elapsed();
        o.Retransmissions = engine.FRetransmissions - resent;
        finish(o);
    }
}

void TBootCntr::run()
{
    StopAll = false;
    if (Fstr.isNull() || FContrList.isEmpty())
        return;
    TZvFirmwareEngine engine;
    engine.FConQual = FConQual;
    engine.FNeedLog = Fneedlog;
    engine.FLogProc = [this](const QString &line) { engineLog(line); };
    engine.FVerifyTimeOut = FVerifyTimeOut;

    bool streamGiven = false;
    const bool readers = FRbChan0 || FRbChan1 || FRbChan2;
    auto flash = [&](const QString &ip, uint8_t bus, bool lan) {
        const QByteArray *ms = streamGiven ? nullptr : &Fstr;
        streamGiven = true;
        if (readers)
            flashReaders(engine, ip, bus, lan, ms);
        else
            flashController(engine, ip, bus, lan, ms);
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
        const std::optional<TTarget> target = TTarget::Parse(line);
        if (!target) {
            // A line that is not a target ends the worker, and says why.
            engineLog(QStringLiteral("! Неверная цель \"%1\": %2").arg(line, TTarget::FaultText(line)));
            break;
        }
        const QString &ip = target->Ip;
        const bool lanSide = target->LanSide;
        if (lanSide)
            deferred << Line{ip, target->Bus};
        if (!lanSide || count == 1)
            flash(ip, target->Bus, lanSide);
        if (count == 1)
            deferred.clear();

        const bool last = i + 1 == count;
        if (!deferred.isEmpty() && (last || BootLineAddress(FContrList[i + 1]) != ip)) {
            if (stopped())
                break;
            QThread::msleep(worker::LanSidePauseMs);
            for (const Line &d : std::as_const(deferred))
                flash(d.ip, d.bus, true);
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
    const QJsonObject image = job.Journal.Enabled() ? JournalImage(job.ImageName, job.Firmware) : QJsonObject();
    for (const QStringList &list : SplitBootWork(all, lanSide, maxWorkers)) {
        for (const QString &line : list) {
            const std::optional<TTarget> target = TTarget::Parse(line);
            if (!job.Log || !target)
                continue;  // a line that is not a target gets no waiting line: its worker refuses it
            const QString &ip = target->Ip;
            const unsigned bus = target->Bus;
            if (!job.Readers) {
                job.Log(StatusLine(ip, bus, QString::fromUtf8(status::Waiting)));
                continue;
            }
            for (unsigned c = 0; c < rbus::Channels; ++c)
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
        w->FVerify = job.Verify;
        w->FVerifyTimeOut = job.VerifyTimeOutMs;
        w->FExpectVersion = job.ExpectVersion;
        w->FJournal = job.Journal;
        w->FImage = image;
        w->FOutcomeProc = job.Outcome;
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
