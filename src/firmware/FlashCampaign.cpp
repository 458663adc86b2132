#include "FlashCampaign.h"

#include "FirmwareStatus.h"
#include "Journal.h"
#include "StatusTexts.h"

#include <QFileInfo>
#include <QMetaObject>

#include <algorithm>

TFlashCampaign::TFlashCampaign(const QList<TPlanEntry> &plan, const TBootJob &base, const TCampaignOptions &options,
                               QObject *parent)
    : QObject(parent), FPlan(plan), FBase(base), FOptions(options)
{
    FClock.start();
    QList<int> flash;
    for (int i = 0; i < FPlan.size(); ++i) {
        if (FPlan[i].Verdict != TPlanVerdict::Flash || !FPlan[i].Image)
            continue;
        flash << i;
        FEntryOf[keyOf(FPlan[i].Target, FPlan[i].Chan)] = i;
        FTotalBytes += bytesOf(FPlan[i]);
    }
    FFlashTargets = static_cast<int>(flash.size());
    FBatches = batchesOf(flash);
}

TFlashCampaign::~TFlashCampaign() = default;

qint64 TFlashCampaign::bytesOf(const TPlanEntry &e) const
{
    // A controller file's head is never sent; a reader file goes whole.
    const qint64 size = e.Image ? e.Image->Bytes.size() : 0;
    return FBase.Readers ? size : std::max<qint64>(size - zv::fw::FileHeadSize, 0);
}

QList<TFlashCampaign::TBatch> TFlashCampaign::batchesOf(const QList<int> &entries) const
{
    // Controllers: the LAN-side ones after every other, so that none is flashed through a
    // device that restarts; readers: channel by channel. Within a pass, images in plan order.
    QList<int> passes;
    if (FBase.Readers) {
        for (int chan = 0; chan < zv::rbus::Channels; ++chan)
            passes << chan;
    } else {
        passes = {0, 1};
    }
    const auto passOf = [this](const TPlanEntry &e) { return FBase.Readers ? e.Chan : (e.Target.LanSide ? 1 : 0); };
    QList<TBatch> batches;
    for (const int pass : passes) {
        QStringList files;
        for (const int i : entries)
            if (passOf(FPlan[i]) == pass && !files.contains(FPlan[i].Image->File))
                files << FPlan[i].Image->File;
        for (const QString &file : files) {
            TBatch batch;
            for (const int i : entries)
                if (passOf(FPlan[i]) == pass && FPlan[i].Image->File == file)
                    batch << i;
            batches << batch;
        }
    }
    return batches;
}

TBootJob TFlashCampaign::jobOf(const TBatch &batch) const
{
    TBootJob job = FBase;
    const TPlanEntry &first = FPlan[batch.first()];
    job.Firmware = first.Image->Bytes;
    job.ImageName = QFileInfo(first.Image->File).fileName();
    if (job.Readers) {
        std::fill(std::begin(job.RbChan), std::end(job.RbChan), false);
        job.RbChan[first.Chan] = true;
    } else if (job.Verify && !first.Image->Version.isEmpty()) {
        job.ExpectVersion = first.Image->Version;
    }
    return job;
}

void TFlashCampaign::Start()
{
    if (FStarted)
        return;
    FStarted = true;
    for (const TPlanEntry &e : std::as_const(FPlan))
        if (e.Verdict != TPlanVerdict::Flash || !e.Image)
            leaveAlone(e);
    startNext();
}

void TFlashCampaign::leaveAlone(const TPlanEntry &e)
{
    const TFlashOutcome o = PlanOutcome(e);
    FResults[keyOf(e.Target, e.Chan)] = o.Result;
    const auto state = o.Result == TFlashResult::NoAnswer ? TFlashEvent::State::NoAnswer : TFlashEvent::State::Skipped;
    emit Event(TFlashEvent{.Target = e.Target, .Chan = e.Chan, .Status = state, .Text = o.Text});
    const QJsonObject record = FBase.Journal.Stamp(PlanJournalRecord(e));
    if (FBase.Journal.Enabled()) {
        QString error;
        if (!FBase.Journal.Write(record, &error))
            emit Log(error);
    }
    emit Outcome(o, record);
}

void TFlashCampaign::startNext()
{
    FRun.reset();
    if (FBatches.isEmpty() || FBase.Stop.Stopped()) {
        // A stop leaves the runs not begun: their targets never had their turn.
        for (const TBatch &batch : std::as_const(FBatches))
            for (const int i : batch)
                emit Event(FlashEvent(FPlan[i].Target, FPlan[i].Chan, TFlashEvent::State::NotStarted));
        FBatches.clear();
        finish();
        return;
    }
    FRunBatch = FBatches.takeFirst();
    QList<TTarget> targets;
    for (const int i : std::as_const(FRunBatch))
        targets << FPlan[i].Target;
    FRun = std::make_unique<TFlashRun>(targets, jobOf(FRunBatch));
    FRun->SetSummaryJournaled(false);
    TFlashRun *run = FRun.get();
    connect(run, &TFlashRun::WorkerStarting, this, &TFlashCampaign::WorkerStarting);
    connect(run, &TFlashRun::WorkerEnded, this, &TFlashCampaign::WorkerEnded);
    connect(run, &TFlashRun::Event, this, &TFlashCampaign::Event);
    connect(run, &TFlashRun::Log, this, &TFlashCampaign::Log);
    connect(run, &TFlashRun::Outcome, this, &TFlashCampaign::take);
    connect(run, &TFlashRun::Ended, this, &TFlashCampaign::runEnded);
    run->Start(std::max(FOptions.MaxWorkers, 1));
}

QString TFlashCampaign::groupOf(const TPlanEntry &e) const
{
    // Only where nothing else says what the image brings: a controller of a known model,
    // verified, flashed with an image of unknown version.
    if (FBase.Readers || !FBase.Verify || e.Model.isEmpty() || !e.Image || !e.Image->Version.isEmpty())
        return {};
    return e.Model + u'\n' + e.Image->File;
}

void TFlashCampaign::take(const TFlashOutcome &o, const QJsonObject &record)
{
    const auto entry = FEntryOf.find(keyOf(o.Target, o.Chan));
    const QString group = entry == FEntryOf.end() ? QString() : groupOf(FPlan[entry->second]);
    const bool changed = o.Result == TFlashResult::Ok && !o.Before.isEmpty() && o.Before != o.After;
    if (!group.isEmpty() && (changed || o.Result == TFlashResult::Unchanged)) {
        const QString version = FChangedTo.value(group);
        if (!version.isEmpty() && o.After != version) {
            failInstead(o, version);
            return;
        }
        if (changed && version.isEmpty()) {
            // The first of its model to change: those that kept their version failed after all.
            FChangedTo.insert(group, o.After);
            FResults[keyOf(o.Target, o.Chan)] = o.Result;
            emit Outcome(o, record);
            for (const TFlashOutcome &kept : FUnchanged.take(group))
                failInstead(kept, o.After);
            return;
        }
        if (o.Result == TFlashResult::Unchanged)
            FUnchanged[group] << o;
    }
    FResults[keyOf(o.Target, o.Chan)] = o.Result;
    emit Outcome(o, record);
}

void TFlashCampaign::failInstead(const TFlashOutcome &o, const QString &expected)
{
    TFlashOutcome failed = o;
    failed.Result = TFlashResult::Failed;
    failed.Text = QString::fromUtf8(zv::status::VersionInstead).arg(o.After, expected);
    FResults[keyOf(o.Target, o.Chan)] = failed.Result;
    emit Event(FlashEvent(o.Target, o.Chan, TFlashEvent::State::Failed, failed.Text));
    const TPlanEntry &e = FPlan[FEntryOf.at(keyOf(o.Target, o.Chan))];
    const QJsonObject record =
        FBase.Journal.Stamp(FlashJournalRecord(failed, JournalImage(QFileInfo(e.Image->File).fileName(), e.Image->Bytes)));
    if (FBase.Journal.Enabled()) {
        QString error;
        if (!FBase.Journal.Write(record, &error))
            emit Log(error);
    }
    emit Outcome(failed, record);
}

void TFlashCampaign::runEnded()
{
    const TRunProgress p = FRun->Progress();
    FDoneAcked += p.Acked;
    FDoneUnsent += p.Unsent;
    // Targets the run never reached were stopped before their turn.
    for (const TFlashKey &k : FRun->Keys())
        FResults.try_emplace(keyOf(k.Target, k.Chan), TFlashResult::Stopped);
    // The run may not be deleted within its own signal: the next one starts from the loop.
    QMetaObject::invokeMethod(this, &TFlashCampaign::startNext, Qt::QueuedConnection);
}

void TFlashCampaign::finish()
{
    if (FFinished)
        return;
    FFinished = true;
    const qint64 elapsed = FClock.elapsed();
    FSummary = RunSummaryText(Tally(), elapsed);
    FSummaryRecord = FlashSummaryRecord(Tally(), FBase.Readers, FSummary, elapsed);
    if (FBase.Journal.Enabled()) {
        QString error;
        if (!FBase.Journal.Append(FSummaryRecord, &error))
            emit Log(error);
    }
    emit Ended();
}

TRunTally TFlashCampaign::Tally() const
{
    TRunTally t;
    for (const TPlanEntry &e : FPlan) {
        const auto it = FResults.find(keyOf(e.Target, e.Chan));
        t.add(it == FResults.end() ? TFlashResult::Stopped : it->second);
    }
    return t;
}

int TFlashCampaign::Failures() const
{
    const TRunTally t = Tally();
    return t.Failed + t.NoAnswer + t.Stopped;
}

QString TFlashCampaign::Summary() const
{
    return FFinished ? FSummary : RunSummaryText(Tally(), FClock.elapsed());
}

TRunProgress TFlashCampaign::Progress() const
{
    int ended = 0;
    for (const TPlanEntry &e : FPlan)
        if (e.Verdict == TPlanVerdict::Flash && e.Image && FResults.contains(keyOf(e.Target, e.Chan)))
            ++ended;
    TRunProgress p{.Ended = ended,
                   .Targets = FFlashTargets,
                   .Acked = FDoneAcked,
                   .Total = FTotalBytes,
                   .Unsent = FDoneUnsent,
                   .ElapsedMs = FClock.elapsed()};
    if (FRun && FRun->Running()) {
        p.Acked += FRun->Meter()->AckedBytes();
        p.Unsent += FRun->Meter()->UnsentBytes();
    }
    if (FFinished) {
        p.Ended = p.Targets;
        p.Unsent = std::max<qint64>(p.Total - p.Acked, 0);
    }
    return p;
}
