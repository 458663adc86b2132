#include "ZvControllerBootCntrThreads.h"

#include "BootSplit.h"
#include "BusTarget.h"
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "FlashRun.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>

using namespace zv;

TBootCntr::TBootCntr(bool CreateSuspennded, const QList<TTarget> &ContrList, QObject *parent)
    : QThread(parent), FContrList(ContrList)
{
    // Connected first: what the worker made reaches its callbacks before anyone hears
    // that it ended.
    connect(this, &QThread::finished, this, [this] { deliver(); });
    if (!CreateSuspennded)
        start(QThread::HighPriority);
}

TBootCntr::~TBootCntr()
{
    wait();
}

void TBootCntr::post(TMail mail)
{
    {
        const std::lock_guard l(FMailLock);
        if (const auto *e = std::get_if<TFlashEvent>(&mail); e && e->Status == TFlashEvent::State::Progress) {
            // The latest piece of the same target decides: a waiting progress is replaced.
            for (qsizetype i = FMail.size() - 1; i >= 0; --i) {
                const TFlashEvent *p = std::get_if<TFlashEvent>(&FMail[i]);
                const TFlashOutcome *o = std::get_if<TFlashOutcome>(&FMail[i]);
                const bool same = (p && p->Chan == e->Chan && p->Target.Ip == e->Target.Ip && p->Target.Bus == e->Target.Bus)
                    || (o && o->Chan == e->Chan && o->Target.Ip == e->Target.Ip && o->Target.Bus == e->Target.Bus);
                if (!same)
                    continue;
                if (p && p->Status == TFlashEvent::State::Progress) {
                    FMail[i] = std::move(mail);
                    return;
                }
                break;
            }
        }
        FMail << std::move(mail);
        if (FMailPosted)
            return;
        FMailPosted = true;
    }
    // This object lives in the creating thread: the delivery runs there, later.
    QMetaObject::invokeMethod(this, [this] { deliver(); }, Qt::QueuedConnection);
}

void TBootCntr::deliver()
{
    for (;;) {
        TMail mail;
        {
            const std::lock_guard l(FMailLock);
            if (FMail.isEmpty()) {
                FMailPosted = false;
                return;
            }
            mail = FMail.takeFirst();
        }
        if (const auto *line = std::get_if<QString>(&mail)) {
            if (FLogProc)
                FLogProc(*line);
        } else if (const auto *e = std::get_if<TFlashEvent>(&mail)) {
            if (FEventProc)
                FEventProc(*e);
            else if (FLogProc)
                FLogProc(StatusLine(*e));  // a worker without an event callback logs the status line
        } else if (FOutcomeProc) {
            FOutcomeProc(std::get<TFlashOutcome>(mail));
        }
    }
}

void TBootCntr::engineLog(const QString &line)
{
    if (FLogProc)
        post(line);
}

void TBootCntr::engineEvent(TFlashEvent e)
{
    // The engine knows the address and the bus address; the side is the worker's.
    if (e.Target.Ip == FCurrent.Ip && e.Target.Bus == FCurrent.Bus)
        e.Target.LanSide = FCurrent.LanSide;
    FLastEvent.insert(e.Chan, e);
    if (FEventProc || FLogProc)
        post(e);
}

TFlashEvent TBootCntr::lastEvent(int chan) const
{
    return FLastEvent.value(chan, FlashEvent(FCurrent, chan, TFlashEvent::State::Waiting));
}

void TBootCntr::started(const TFlashOutcome &o)
{
    if (!FJournal.Enabled())
        return;
    const QJsonObject rec = FlashStartedRecord(o, FImage);
    QString error;
    // On the disk before the first block leaves: a power loss during the transfer still
    // finds the record of the controller left half written.
    if (!FJournal.Append(rec, &error, TJournal::Sync::Disk) && !FJournalFailed) {
        FJournalFailed = true;  // once per worker: the flashing goes on
        engineLog(zv::msg::JournalNotWritten(FJournal.Path, error));
    }
}

void TBootCntr::finish(const TFlashOutcome &o)
{
    // Counted before this worker takes its next target, so that a threshold holds it back.
    if (FGate && (o.Result == TFlashResult::Failed || o.Result == TFlashResult::NoAnswer))
        FGate->Failed();
    if (FMeter) {
        // What this target did not send is no longer ahead of the run.
        const qint64 planned = o.Chan < 0 ? std::max<qint64>(Fstr.size() - fw::FileHeadSize, 0) : Fstr.size();
        FMeter->Unsent(std::max<qint64>(planned - FTargetAcked, 0));
    }
    if (FJournal.Enabled()) {
        QString error;
        if (!FJournal.Append(FlashJournalRecord(o, FImage), &error) && !FJournalFailed) {
            FJournalFailed = true;  // once per worker: the flashing goes on
            engineLog(zv::msg::JournalNotWritten(FJournal.Path, error));
        }
    }
    if (FOutcomeProc)
        post(o);
}

bool TBootCntr::flashController(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms)
{
    QElapsedTimer clock;
    clock.start();
    const quint64 resent = engine.Retransmissions();
    FCurrent = target;
    FLastEvent.clear();
    FTargetAcked = 0;
    TFlashOutcome o{.Target = target, .Attempt = FAttempt};
    // A controller that does not answer is flashed all the same: it may sit in its boot loader.
    if ((FVerify || !FAlreadyAt.isEmpty()) && !FStop.Stopped() && !engine.ReadContrFw(target, o.Before))
        o.Before.clear();
    if (!FAlreadyAt.isEmpty() && o.Before == FAlreadyAt) {
        o.After = o.Before;
        o.Result = TFlashResult::Ok;
        o.Transfer = TTransferEnd::Accepted;
        o.Text = QString::fromUtf8(zv::status::Verified) + QString::fromUtf8(zv::status::VersionOf) + o.After;
        engineEvent(TFlashEvent{.Target = target, .Chan = -1, .Status = TFlashEvent::State::Verified, .Text = o.Text});
        o.ElapsedMs = clock.elapsed();
        finish(o);
        return false;
    }
    started(o);
    const bool accepted = engine.ContrFwUpdate(target, ms);
    const TTransferEnd transfer = engine.FwEnd();
    o.Transfer = transfer;
    bool answered = false;
    if (accepted && FVerify) {
        answered = engine.AwaitContrFw(target, o.After);
        if (!answered)
            o.After.clear();
    }
    const TFlashVerdict v = ControllerVerdict(transfer, FVerify, answered, o.Before, o.After, FExpectVersion,
                                              FStop.Stopped());
    const TFlashEvent last = lastEvent(-1);
    if (v.State != last.Status || v.Text != last.Text)
        engineEvent(TFlashEvent{.Target = target, .Chan = -1, .Status = v.State, .Text = v.Text});
    o.Result = v.Result;
    o.Text = v.Text;
    o.ElapsedMs = clock.elapsed();
    o.Retransmissions = engine.Retransmissions() - resent;
    finish(o);
    return true;
}

void TBootCntr::flashReaders(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms)
{
    using S = TFlashEvent::State;
    if (ms != nullptr)
        engine.setReaderImage(*ms);
    FCurrent = target;
    FLastEvent.clear();
    // Whether the controller itself answers, asked once when a channel shows no reader.
    std::optional<bool> controllerAnswers;
    const bool chosen[rbus::Channels] = {FRbChan0, FRbChan1, FRbChan2};
    for (uint8_t c = 0; c < rbus::Channels; ++c) {
        if (!chosen[c])
            continue;
        QElapsedTimer clock;
        clock.start();
        const quint64 resent = engine.Retransmissions();
        FTargetAcked = 0;
        TFlashOutcome o{.Target = target, .Chan = c, .Attempt = FAttempt};
        auto end = [&](TFlashResult result, const TFlashEvent &e) {
            engineEvent(e);
            o.Result = result;
            o.Text = e.Text;
            o.ElapsedMs = clock.elapsed();
            o.Retransmissions = engine.Retransmissions() - resent;
            finish(o);
        };
        // The reader is asked first: a channel without one is not flashed, and a controller
        // that answers nothing at all is told apart from an empty channel.
        if (controllerAnswers == false && !FStop.Stopped()) {
            // Its controller already kept silent: nothing behind it answers either.
            end(TFlashResult::NoAnswer, FlashEvent(target, c, S::NoAnswer, QString::fromUtf8(status::NoAnswer)));
            continue;
        }
        if (!FStop.Stopped() && !engine.GetRdrData(target, c, o.Before)) {
            o.Before.clear();
            if (!FStop.Stopped() && !controllerAnswers) {
                QString fw;
                controllerAnswers = engine.ReadContrFw(target, fw);
            }
            if (FStop.Stopped())
                end(TFlashResult::Stopped, FlashEvent(target, c, S::Stopped));
            else if (*controllerAnswers)
                end(TFlashResult::Skipped, FlashEvent(target, c, S::Skipped));
            else
                end(TFlashResult::NoAnswer, FlashEvent(target, c, S::NoAnswer, QString::fromUtf8(status::NoAnswer)));
            continue;
        }
        started(o);
        QString info;
        // The engine says how the channel ended; its events only show it.
        if (engine.FlashReaderChannel(target, c, FVerify, info))
            o.After = info;
        o.Result = engine.RdrEnd().Result;
        o.Text = engine.RdrEnd().Text;
        o.ElapsedMs = clock.elapsed();
        o.Retransmissions = engine.Retransmissions() - resent;
        finish(o);
    }
}

namespace {

// Without an event callback the owner gets the status line through its log.
void report(const TBootJob &job, const TFlashEvent &e)
{
    if (job.Event)
        job.Event(e);
    else if (job.Log)
        job.Log(StatusLine(e));
}

}  // namespace

void TBootCntr::run()
{
    if (Fstr.isNull() || FContrList.isEmpty())
        return;
    TZvFirmwareEngine engine(FEngineOptions.Transport ? FEngineOptions.Transport() : nullptr);
    engine.SetOptions(FEngineOptions);
    engine.setLogPrc([this](const QString &line) { engineLog(line); });
    engine.setFlashEventProc([this](const TFlashEvent &e) { engineEvent(e); });
    engine.setAckedProc([this](qint64 bytes) {
        FTargetAcked += bytes;
        if (FMeter)
            FMeter->Acked(bytes);
    });
    engine.SetStop(FStop);

    bool streamGiven = false;
    const bool readers = FRbChan0 || FRbChan1 || FRbChan2;
    auto flash = [&](const TTarget &target) {
        const QByteArray *ms = streamGiven ? nullptr : &Fstr;
        if (readers) {
            flashReaders(engine, target, ms);
            streamGiven = true;
        } else {
            // A controller verified without a transfer leaves the image to the next one.
            streamGiven = flashController(engine, target, ms) || streamGiven;
        }
    };

    // LAN-side targets of the current address, flashed after the others of that address.
    QList<TTarget> deferred;
    const qsizetype count = FContrList.size();
    // After a stop no further target is flashed, a deferred LAN-side one included.
    auto stopped = [this] { return isInterruptionRequested() || FStop.Stopped() || (FGate && FGate->Hold.load()); };
    for (qsizetype i = 0; i < count; ++i) {
        if (stopped())
            break;
        const TTarget &target = FContrList[i];
        if (!target.Valid()) {
            // A target that is not one ends the worker, and says why.
            const QString text = target.Text(true);
            engineLog(QStringLiteral("! Неверная цель \"%1\": %2").arg(text, TTarget::FaultText(text)));
            break;
        }
        if (target.LanSide)
            deferred << target;
        if (!target.LanSide || count == 1)
            flash(target);
        if (count == 1)
            deferred.clear();

        const bool last = i + 1 == count;
        if (!deferred.isEmpty() && (last || FContrList[i + 1].Ip != target.Ip)) {
            if (stopped())
                break;
            if (!FStop.Wait(worker::LanSidePauseMs))
                break;
            for (const TTarget &d : std::as_const(deferred))
                flash(d);
            deferred.clear();
        }
    }
}

int StartBootCntr(const QList<TTarget> &all, int maxWorkers, const TBootJob &job)
{
    int started = 0;
    // Reader flashing without a channel would send the reader file to the controllers.
    if (job.Readers && !job.RbChan[0] && !job.RbChan[1] && !job.RbChan[2])
        return started;
    const QJsonObject image = job.Journal.Enabled() ? JournalImage(job.ImageName, job.Firmware) : QJsonObject();
    using S = TFlashEvent::State;
    for (const QList<TTarget> &list : SplitBootWork(all, maxWorkers)) {
        for (const TTarget &target : list) {
            if (!target.Valid())
                continue;  // no waiting line: its worker refuses it
            if (!job.Readers) {
                report(job, FlashEvent(target, -1, S::Waiting));
                continue;
            }
            for (int c = 0; c < rbus::Channels; ++c)
                if (job.RbChan[c])
                    report(job, FlashEvent(target, c, S::Waiting));
        }
        auto *w = new TBootCntr(true, list);  // deletes itself when it ends
        if (job.Finished)
            QObject::connect(w, &QThread::finished, w, job.Finished);
        QObject::connect(w, &QThread::finished, w, &QObject::deleteLater);
        w->Fstr = job.Firmware;
        w->FLogProc = job.Log;
        w->FEventProc = job.Event;
        w->FStop = job.Stop;
        w->FEngineOptions = job.Engine;
        w->FVerify = job.Verify;
        w->FExpectVersion = job.ExpectVersion;
        w->FAlreadyAt = job.AlreadyAt;
        w->FAttempt = job.Attempt;
        w->FGate = job.Gate;
        w->FJournal = job.Journal;
        w->FImage = image;
        w->FOutcomeProc = job.Outcome;
        w->FMeter = job.Meter;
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
