#include "ZvControllerBootCntrThreads.h"

#include "BootSplit.h"
#include "BusTarget.h"
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QElapsedTimer>

#include <algorithm>
#include <optional>

using namespace zv;

TFlashRunJournal::TFlashRunJournal(const TJournal &journal, bool readers) : FJournal(journal), FReaders(readers)
{
    FClock.start();
}

TFlashRunJournal::~TFlashRunJournal()
{
    if (!FJournal.Enabled())
        return;
    // Targets the run never reached were stopped before their turn.
    TRunTally tally = FTally;
    for (int i = FEnded; i < FExpected; ++i)
        tally.add(TFlashResult::Stopped);
    QJsonObject counts;
    for (const auto &[r, n] : {std::pair{TFlashResult::Ok, tally.Ok}, std::pair{TFlashResult::Failed, tally.Failed},
                               std::pair{TFlashResult::NoAnswer, tally.NoAnswer},
                               std::pair{TFlashResult::Stopped, tally.Stopped},
                               std::pair{TFlashResult::Skipped, tally.Skipped}})
        counts.insert(FlashResultName(r), n);
    const qint64 elapsed = FClock.elapsed();
    // A journal that cannot be written was reported by the workers already.
    FJournal.Append(QJsonObject{{"op", QLatin1String(journal::OpSummary)},
                                {"of", QLatin1String(FReaders ? journal::OpReaderFlash : journal::OpFlash)},
                                {"counts", counts},
                                {"text", RunSummaryText(tally, elapsed)},
                                {"elapsed_ms", elapsed}});
}

void TFlashRunJournal::Expect(int targets)
{
    const std::lock_guard l(FLock);
    FExpected += targets;
}

void TFlashRunJournal::Add(TFlashResult result)
{
    const std::lock_guard l(FLock);
    ++FEnded;
    FTally.add(result);
}

TBootCntr::TBootCntr(bool CreateSuspennded, const QList<TTarget> &ContrList, QObject *parent)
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

void TBootCntr::engineLog(const QString &line)
{
    if (FLogProc)
        SyncLog(line);
}

void TBootCntr::engineEvent(TFlashEvent e)
{
    // The engine knows the address and the bus address; the side is the worker's.
    if (e.Target.Ip == FCurrent.Ip && e.Target.Bus == FCurrent.Bus)
        e.Target.LanSide = FCurrent.LanSide;
    FLastEvent.insert(e.Chan, e);
    if (FEventProc)
        QMetaObject::invokeMethod(this, [this, e] { FEventProc(e); }, Qt::BlockingQueuedConnection);
    else
        engineLog(StatusLine(e));  // a worker without an event callback logs the status line
}

TFlashEvent TBootCntr::lastEvent(int chan) const
{
    return FLastEvent.value(chan, FlashEvent(FCurrent, chan, TFlashEvent::State::Waiting));
}

QJsonObject TBootCntr::journalRecord(const TFlashOutcome &o) const
{
    QJsonObject rec{
        {"op", QLatin1String(o.Chan < 0 ? journal::OpFlash : journal::OpReaderFlash)},
        {"ip", o.Target.Ip},
        {"bus", static_cast<int>(o.Target.Bus)},
        {"lan", o.Target.LanSide},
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
    return rec;
}

void TBootCntr::started(const TFlashOutcome &o)
{
    if (!FJournal.Enabled())
        return;
    QJsonObject rec = journalRecord(o);
    rec.remove("after");
    rec.insert("result", QLatin1String(journal::ResultStarted));
    rec.insert("text", QString::fromUtf8(status::TransferStarted));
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
    if (FMeter) {
        // What this target did not send is no longer ahead of the run.
        const qint64 planned = o.Chan < 0 ? std::max<qint64>(Fstr.size() - fw::FileHeadSize, 0) : Fstr.size();
        FMeter->Unsent(std::max<qint64>(planned - FTargetAcked, 0));
    }
    if (FJournal.Enabled()) {
        QString error;
        if (!FJournal.Append(journalRecord(o), &error) && !FJournalFailed) {
            FJournalFailed = true;  // once per worker: the flashing goes on
            engineLog(zv::msg::JournalNotWritten(FJournal.Path, error));
        }
    }
    if (FRunJournal)
        FRunJournal->Add(o.Result);
    if (FOutcomeProc)
        QMetaObject::invokeMethod(this, [this, o] { FOutcomeProc(o); }, Qt::BlockingQueuedConnection);
}

void TBootCntr::flashController(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms)
{
    QElapsedTimer clock;
    clock.start();
    const quint64 resent = engine.FRetransmissions;
    FCurrent = target;
    FLastEvent.clear();
    FTargetAcked = 0;
    TFlashOutcome o{.Target = target};
    // A controller that does not answer is flashed all the same: it may sit in its boot loader.
    if (FVerify && !FStop.Stopped() && !engine.ReadContrFw(target.Ip, target.Bus, o.Before))
        o.Before.clear();
    started(o);
    const bool accepted = engine.ContrFwUpdate(target.Ip, target.Bus, ms);
    const TTransferEnd transfer = engine.FFwEnd;
    bool answered = false;
    if (accepted && FVerify) {
        engine.FVerifyTimeOut = FVerifyTimeOut;
        answered = engine.AwaitContrFw(target.Ip, target.Bus, o.After);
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
    o.Retransmissions = engine.FRetransmissions - resent;
    finish(o);
}

void TBootCntr::flashReaders(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms)
{
    using S = TFlashEvent::State;
    if (ms != nullptr)
        engine.FMsRdr = *ms;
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
        const quint64 resent = engine.FRetransmissions;
        FTargetAcked = 0;
        TFlashOutcome o{.Target = target, .Chan = c};
        auto end = [&](TFlashResult result, const TFlashEvent &e) {
            engineEvent(e);
            o.Result = result;
            o.Text = e.Text;
            o.ElapsedMs = clock.elapsed();
            o.Retransmissions = engine.FRetransmissions - resent;
            finish(o);
        };
        // The reader is asked first: a channel without one is not flashed, and a controller
        // that answers nothing at all is told apart from an empty channel.
        if (controllerAnswers == false && !FStop.Stopped()) {
            // Its controller already kept silent: nothing behind it answers either.
            end(TFlashResult::NoAnswer, FlashEvent(target, c, S::NoAnswer, QString::fromUtf8(status::NoAnswer)));
            continue;
        }
        if (!FStop.Stopped() && !engine.GetRdrData(target.Ip, c, o.Before)) {
            o.Before.clear();
            if (!FStop.Stopped() && !controllerAnswers) {
                QString fw;
                controllerAnswers = engine.ReadContrFw(target.Ip, target.Bus, fw);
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
        const bool done = engine.FlashReaderChannel(target.Ip, target.Bus, c, FVerify, info);
        const TFlashEvent last = lastEvent(c);
        if (done) {
            o.After = info;
            o.Result = FVerify && info.isEmpty() ? TFlashResult::NoAnswer : TFlashResult::Ok;
        } else {
            o.Result = last.Status == S::Stopped ? TFlashResult::Stopped : TFlashResult::Failed;
        }
        o.Text = last.Text;
        o.ElapsedMs = clock.elapsed();
        o.Retransmissions = engine.FRetransmissions - resent;
        finish(o);
    }
}

namespace {

// A target not made by the target parser (a bus address of 0, a bad address) is refused.
bool validTarget(const TTarget &t)
{
    return TTarget::Parse(t.Text(true)).has_value();
}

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
    // The run's account is let go as this worker ends: the last one writes the summary.
    struct TLetGo {
        std::shared_ptr<TFlashRunJournal> &run;
        ~TLetGo() { run.reset(); }
    } letGo{FRunJournal};
    if (Fstr.isNull() || FContrList.isEmpty())
        return;
    TZvFirmwareEngine engine;
    engine.FConQual = FConQual;
    engine.FNeedLog = Fneedlog;
    engine.FLogProc = [this](const QString &line) { engineLog(line); };
    engine.FFlashEventProc = [this](const TFlashEvent &e) { engineEvent(e); };
    engine.FAckedProc = [this](qint64 bytes) {
        FTargetAcked += bytes;
        if (FMeter)
            FMeter->Acked(bytes);
    };
    engine.FStop = FStop;
    engine.FVerifyTimeOut = FVerifyTimeOut;
    engine.FFwDataTimeOut = FDataTimeOut;
    engine.FFwEndTimeOut = FEndTimeOut;

    bool streamGiven = false;
    const bool readers = FRbChan0 || FRbChan1 || FRbChan2;
    auto flash = [&](const TTarget &target) {
        const QByteArray *ms = streamGiven ? nullptr : &Fstr;
        streamGiven = true;
        if (readers)
            flashReaders(engine, target, ms);
        else
            flashController(engine, target, ms);
    };

    // LAN-side targets of the current address, flashed after the others of that address.
    QList<TTarget> deferred;
    const qsizetype count = FContrList.size();
    // After a stop no further target is flashed, a deferred LAN-side one included.
    auto stopped = [this] {
        if (!isInterruptionRequested() && !FStop.Stopped())
            return false;
        QThread::msleep(worker::StopWaitMs);
        return true;
    };
    for (qsizetype i = 0; i < count; ++i) {
        if (stopped())
            break;
        const TTarget &target = FContrList[i];
        if (!validTarget(target)) {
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
            QThread::msleep(worker::LanSidePauseMs);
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
    std::shared_ptr<TFlashRunJournal> runJournal = job.RunJournal;
    if (!runJournal && job.Journal.Enabled())
        runJournal = std::make_shared<TFlashRunJournal>(job.Journal, job.Readers);
    const int channels = job.Readers ? int(job.RbChan[0]) + int(job.RbChan[1]) + int(job.RbChan[2]) : 1;
    using S = TFlashEvent::State;
    for (const QList<TTarget> &list : SplitBootWork(all, maxWorkers)) {
        for (const TTarget &target : list) {
            if (!validTarget(target))
                continue;  // no waiting line: its worker refuses it
            if (runJournal)
                runJournal->Expect(channels);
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
        w->Fneedlog = job.NeedLog;
        w->FConQual = job.ConQual;
        w->FVerify = job.Verify;
        w->FVerifyTimeOut = job.VerifyTimeOutMs;
        w->FDataTimeOut = job.DataTimeOutMs;
        w->FEndTimeOut = job.EndTimeOutMs;
        w->FExpectVersion = job.ExpectVersion;
        w->FJournal = job.Journal;
        w->FImage = image;
        w->FRunJournal = runJournal;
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
