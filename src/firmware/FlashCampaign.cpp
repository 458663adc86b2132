/*
 * Runs a flashing campaign over a plan. The constructor picks the entries to flash, sums their
 * bytes, derives the failure limit and splits the entries into batches, with the canary batches
 * first. Start ends the entries left alone, then startNext launches one TFlashRun per batch. Each
 * outcome of a run passes through take, which may turn a verified controller into a failure, and
 * then through ended, which records it in FResults and FLast. runEnded queues the next startNext,
 * which holds the rest back after a failed canary or a reached threshold, or hands over to
 * startRetries once the batches run out. finish writes the summary once and emits Ended.
 */
#include "FlashCampaign.h"

#include "FirmwareStatus.h"
#include "Journal.h"
#include "StatusTexts.h"

#include <QFileInfo>
#include <QMetaObject>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>

TFlashCampaign::TFlashCampaign(const QList<TPlanEntry> &plan, const TBootJob &base, const TCampaignOptions &options,
                               QObject *parent)
    : QObject(parent), FPlan(plan), FBase(base), FOptions(options)
{
    // The clock runs from construction, so Progress and Summary include every run and every retry
    // pause.
    FClock.start();
    QList<int> flash;
    for (int i = 0; i < FPlan.size(); ++i) {
        // Only entries that will be flashed get a FEntryOf key, so FEntryOf is the set of targets
        // to flash; the others are ended by leaveAlone in Start.
        if (FPlan[i].Verdict != TPlanVerdict::Flash || !FPlan[i].Image)
            continue;
        flash << i;
        FEntryOf[keyOf(FPlan[i].Target, FPlan[i].Chan)] = i;
        FTotalBytes += bytesOf(FPlan[i]);
    }
    FFlashTargets = static_cast<int>(flash.size());
    // A count in MaxFail wins over the percentage. The percentage is rounded up: 7 targets at 10%
    // give ceil(0.7) = 1, and 25 targets at 10% give 3. max(1, …) keeps the limit at 1 or more
    // even when there are no targets to flash.
    if (FOptions.MaxFail > 0)
        FFailLimit = FOptions.MaxFail;
    else if (FOptions.MaxFailPercent > 0)
        FFailLimit = std::max(1, static_cast<int>(std::ceil(FFlashTargets * FOptions.MaxFailPercent / 100.0)));
    // The same gate goes into every run's job through jobOf, so failures and the hold carry over
    // from one run to the next.
    FGate->Limit = FFailLimit;
    FCanary = canaryOf(flash);
    QList<int> rest;
    for (const int i : std::as_const(flash))
        if (!FCanary.contains(i))
            rest << i;
    // Canary batches are marked so startNext can check the canary results before the first
    // non-canary batch starts; every batch built here is attempt 1.
    FBatches = batchesOf(FCanary, true, 1) + batchesOf(rest, false, 1);
}

TFlashCampaign::~TFlashCampaign() = default;

qint64 TFlashCampaign::bytesOf(const TPlanEntry &e) const
{
    // A controller file's head is never sent; a reader file goes whole.
    const qint64 size = e.Image ? e.Image->Bytes.size() : 0;
    // Controller sizes lose the head, and a file shorter than the head counts as 0 bytes.
    return FBase.Readers ? size : std::max<qint64>(size - zv::fw::FileHeadSize, 0);
}

QList<int> TFlashCampaign::canaryOf(const QList<int> &entries) const
{
    // One of each model before a second of any, in plan order; a LAN-side controller only
    // when the others do not suffice, as the rest are flashed through its device.
    QList<int> chosen;
    // The non-LAN-side pass fills the canary first; LAN-side controllers are only taken if the
    // canary is still short after that.
    for (const bool lanSide : {false, true}) {
        // In round r a model is admitted only while fewer than r+1 of it are chosen. With models
        // A, A, B and Canary 3, round 0 takes the first A and B, and round 1 takes the second A. A
        // round that adds nothing ends the pass, and Canary 0 chooses nothing.
        for (int round = 0; chosen.size() < FOptions.Canary; ++round) {
            // Rebuilt each round from everything chosen so far, including picks from the earlier
            // lanSide pass.
            QHash<QString, int> taken;  // of each model in this round and before
            for (const int i : chosen)
                ++taken[FPlan[i].Model];
            bool any = false;
            for (const int i : entries) {
                if (chosen.size() >= FOptions.Canary)
                    break;
                if (chosen.contains(i) || FPlan[i].Target.LanSide != lanSide || taken.value(FPlan[i].Model) > round)
                    continue;
                chosen << i;
                ++taken[FPlan[i].Model];
                any = true;
            }
            if (!any)
                break;
        }
    }
    return chosen;
}

QList<TFlashCampaign::TBatch> TFlashCampaign::batchesOf(const QList<int> &entries, bool canary, int attempt) const
{
    // Controllers: the LAN-side ones after every other, so that none is flashed through a
    // device that restarts; readers: channel by channel. Within a pass, images in plan order.
    QList<int> passes;
    // Readers get one pass per channel; controllers get pass 0 for the others and pass 1 for the
    // LAN side.
    if (FBase.Readers) {
        for (int chan = 0; chan < zv::rbus::Channels; ++chan)
            passes << chan;
    } else {
        passes = {0, 1};
    }
    const auto passOf = [this](const TPlanEntry &e) { return FBase.Readers ? e.Chan : (e.Target.LanSide ? 1 : 0); };
    // A retry takes a controller that already reports what the image brings as verified.
    const auto alreadyAt = [&](const TPlanEntry &e) {
        // On the first attempt, and always for readers, AlreadyAt is empty, so batches are split
        // by image file alone.
        if (attempt <= 1 || FBase.Readers)
            return QString();
        // On a retry this is the image's own version, or else the version its model group changed
        // to in this campaign; it is empty if no controller of the group has changed yet.
        return e.Image->Version.isEmpty() ? FChangedTo.value(groupOf(e)) : e.Image->Version;
    };
    QList<TBatch> batches;
    for (const int pass : passes) {
        // Kinds are collected in the order they first appear. Pass 0 with files X, Y, X yields one
        // batch of both X entries, then one batch for Y; a pass with no entries yields no batch.
        QList<std::pair<QString, QString>> kinds;  // image file and version already at, in plan order
        for (const int i : entries) {
            const std::pair kind{FPlan[i].Image->File, alreadyAt(FPlan[i])};
            if (passOf(FPlan[i]) == pass && !kinds.contains(kind))
                kinds << kind;
        }
        for (const auto &kind : kinds) {
            TBatch batch{.Canary = canary, .Attempt = attempt, .AlreadyAt = kind.second};
            for (const int i : entries)
                if (passOf(FPlan[i]) == pass && std::pair{FPlan[i].Image->File, alreadyAt(FPlan[i])} == kind)
                    batch.Entries << i;
            batches << batch;
        }
    }
    return batches;
}

TBootJob TFlashCampaign::jobOf(const TBatch &batch) const
{
    // All entries of a batch share one image file and, for readers, one channel, so the first
    // entry speaks for the whole batch.
    TBootJob job = FBase;
    const TPlanEntry &first = FPlan[batch.Entries.first()];
    job.Firmware = first.Image->Bytes;
    job.ImageName = QFileInfo(first.Image->File).fileName();
    job.Attempt = batch.Attempt;
    job.AlreadyAt = batch.AlreadyAt;
    job.Gate = FGate;
    if (job.Readers) {
        // A reader job is narrowed to the single channel of its batch.
        std::fill(std::begin(job.RbChan), std::end(job.RbChan), false);
        job.RbChan[first.Chan] = true;
    } else if (job.Verify && !first.Image->Version.isEmpty()) {
        job.ExpectVersion = first.Image->Version;
    }
    return job;
}

int TFlashCampaign::AttemptOf(const TTarget &t, int chan) const
{
    const auto it = FAttempts.find(keyOf(t, chan));
    // Returns 0 for a target never begun, and also for one whose attempt runEnded erased.
    return it == FAttempts.end() ? 0 : it->second;
}

void TFlashCampaign::Start()
{
    // Repeated calls do nothing.
    if (FStarted)
        return;
    FStarted = true;
    // Left-alone entries end, each with its event and journaled outcome, before any run starts; if
    // nothing is to be flashed, startNext finishes at once.
    for (const TPlanEntry &e : std::as_const(FPlan))
        if (e.Verdict != TPlanVerdict::Flash || !e.Image)
            leaveAlone(e);
    startNext();
}

QJsonObject TFlashCampaign::journalOf(const QJsonObject &record)
{
    // The record is stamped even with the journal off, so Outcome receivers always get a stamped
    // record. A write error only goes to Log and does not stop the campaign.
    const QJsonObject stamped = FBase.Journal.Stamp(record);
    if (FBase.Journal.Enabled()) {
        QString error;
        if (!FBase.Journal.Write(stamped, &error))
            emit Log(error);
    }
    return stamped;
}

void TFlashCampaign::leaveAlone(const TPlanEntry &e)
{
    const TFlashOutcome o = PlanOutcome(e);
    FResults[keyOf(e.Target, e.Chan)] = o.Result;
    // Only a plan outcome of NoAnswer gets a NoAnswer event; every other left-alone entry shows as
    // Skipped.
    const auto state = o.Result == TFlashResult::NoAnswer ? TFlashEvent::State::NoAnswer : TFlashEvent::State::Skipped;
    emit Event(TFlashEvent{.Target = e.Target, .Chan = e.Chan, .Status = state, .Text = o.Text});
    emit Outcome(o, journalOf(PlanJournalRecord(e)));
}

void TFlashCampaign::startNext()
{
    // The previous run is released here, from the queued call, and before the early returns, so it
    // is released even when the campaign finishes.
    FRun.reset();
    // After a stop or a hold, the batches still waiting end through endNotBegun and the campaign
    // finishes.
    if (FBase.Stop.Stopped() || held()) {
        endNotBegun();
        finish();
        return;
    }
    if (FBatches.isEmpty()) {
        if (!startRetries())
            finish();
        return;
    }
    // The check only runs when a canary batch is followed by a non-canary one; with no canary,
    // FRunBatch.Canary stays false. Unchanged counts as verified, but a canary target without any
    // result also holds the rest.
    if (FRunBatch.Canary && !FBatches.first().Canary) {
        // The rest only once every target flashed first ended verified.
        for (const int i : std::as_const(FCanary)) {
            const auto r = FResults.find(keyOf(FPlan[i].Target, FPlan[i].Chan));
            if (r == FResults.end() || (r->second != TFlashResult::Ok && r->second != TFlashResult::Unchanged)) {
                hold(THold::Canary);
                endNotBegun();
                finish();
                return;
            }
        }
    }
    FRunBatch = FBatches.takeFirst();
    // FAttempt follows the batch under way; startRetries reads it to decide whether another round
    // is allowed.
    FAttempt = FRunBatch.Attempt;
    QList<TTarget> targets;
    for (const int i : std::as_const(FRunBatch.Entries)) {
        targets << FPlan[i].Target;
        FAttempts[keyOf(FPlan[i].Target, FPlan[i].Chan)] = FRunBatch.Attempt;
    }
    FRun = std::make_unique<TFlashRun>(targets, jobOf(FRunBatch));
    // The campaign appends a single summary record of its own in finish.
    FRun->SetSummaryJournaled(false);
    TFlashRun *run = FRun.get();
    connect(run, &TFlashRun::WorkerStarting, this, &TFlashCampaign::WorkerStarting);
    connect(run, &TFlashRun::WorkerEnded, this, &TFlashCampaign::WorkerEnded);
    // While held, NotStarted events from the run are dropped; endNotBegun emits them later with
    // the reason for the hold.
    connect(run, &TFlashRun::Event, this, [this](const TFlashEvent &e) {
        // Targets held back say why once the run ended.
        if (e.Status != TFlashEvent::State::NotStarted || !held())
            emit Event(e);
    });
    connect(run, &TFlashRun::Log, this, &TFlashCampaign::Log);
    connect(run, &TFlashRun::Outcome, this, &TFlashCampaign::take);
    connect(run, &TFlashRun::Ended, this, &TFlashCampaign::runEnded);
    // At least one worker runs even when MaxWorkers is 0 or negative.
    run->Start(std::max(FOptions.MaxWorkers, 1));
}

void TFlashCampaign::runEnded()
{
    // The run's bytes are added to the done totals before the run is reset, so Progress keeps
    // counting them.
    const TRunProgress p = FRun->Progress();
    FDoneAcked += p.Acked;
    FDoneUnsent += p.Unsent;
    // Targets the run never reached: held back, or stopped before their turn. One tried
    // before keeps what its last attempt said.
    const bool heldBack = held();
    for (const TFlashEvent &e : FRun->NotStarted()) {
        const TKey key = keyOf(e.Target, e.Chan);
        // A target that already has a result (one being retried) keeps what its last attempt said.
        if (FResults.contains(key))
            continue;
        FAttempts.erase(key);
        // When not held, a target the run never reached counts as stopped and gets no event here.
        if (!heldBack) {
            FResults[key] = TFlashResult::Stopped;
            continue;
        }
        // Ended with the batches not begun, saying why.
        const auto entry = FEntryOf.find(key);
        // When held, each target not reached is put back as a one-entry batch, so the next
        // startNext ends it through endNotBegun with the hold text.
        if (entry != FEntryOf.end())
            FBatches.prepend(TBatch{.Entries = {entry->second}});
    }
    // The run may not be deleted within its own signal: the next one starts from the loop.
    QMetaObject::invokeMethod(this, &TFlashCampaign::startNext, Qt::QueuedConnection);
}

bool TFlashCampaign::startRetries()
{
    // With Retries 2, rounds begin after attempts 1 and 2 but not after attempt 3; Retries 0 never
    // retries, since FAttempt starts at 1.
    if (FAttempt > FOptions.Retries)
        return false;
    QList<int> again;
    // Candidates are judged by their last outcome; a target with no outcome has no FLast entry and
    // is not retried. The map iterates in key order, so the sort below restores plan order.
    for (const auto &[key, index] : FEntryOf) {
        const auto last = FLast.find(key);
        if (last != FLast.end() && FlashRetryable(last->second))
            again << index;
    }
    if (again.isEmpty())
        return false;
    std::sort(again.begin(), again.end());
    // The threshold counts each target once: those tried again count anew if they fail again.
    int kept = 0;
    for (const auto &[key, index] : FEntryOf) {
        const auto r = FResults.find(key);
        kept += !again.contains(index) && r != FResults.end()
                && (r->second == TFlashResult::Failed || r->second == TFlashResult::NoAnswer);
    }
    FGate->Failures.store(kept);
    // Retry batches are never canary, carry the next attempt number, and are split by the version
    // each target is already at.
    FBatches = batchesOf(again, false, FAttempt + 1);
    // The total grows by each retry's transfer, so progress spans every attempt.
    for (const int i : std::as_const(again))
        FTotalBytes += bytesOf(FPlan[i]);
    emit Log(QStringLiteral("Повтор %1 через %2 с: %3 из %4")
                 .arg(FAttempt)
                 .arg(FOptions.RetryPauseMs / 1000.0)
                 .arg(again.size())
                 .arg(FFlashTargets));
    // FPausing makes sure only the first of the timer and the stop callback starts the next run;
    // finish also clears it, so a resume that comes late does nothing.
    FPausing = true;
    const auto resume = [this] {
        if (!FPausing)
            return;
        FPausing = false;
        FPauseWake = TStopWake{};
        startNext();
    };
    // A stop ends the pause at once (the next start sees it).
    FPauseWake = FBase.Stop.OnStop([this, resume] { QMetaObject::invokeMethod(this, resume, Qt::QueuedConnection); });
    // A negative pause is treated as 0.
    QTimer::singleShot(std::max(FOptions.RetryPauseMs, 0), this, resume);
    return true;
}

void TFlashCampaign::hold(THold why)
{
    // The first reason given wins; the gate's Hold flag makes the workers start no further
    // transfer.
    if (FHeld != THold::None)
        return;
    FHeld = why;
    FGate->Hold.store(true);
}

bool TFlashCampaign::held()
{
    // The workers may set the gate's Hold themselves when the threshold is reached; that hold is
    // adopted here as Threshold.
    if (FHeld == THold::None && FGate->Hold.load())
        FHeld = THold::Threshold;
    return FHeld != THold::None;
}

void TFlashCampaign::endNotBegun()
{
    const QString text = QString::fromUtf8(FHeld == THold::Canary ? zv::status::NotStartedCanary
                                                                   : zv::status::NotStartedThreshold);
    for (const TBatch &batch : std::as_const(FBatches)) {
        for (const int i : batch.Entries) {
            const TPlanEntry &e = FPlan[i];
            const TKey key = keyOf(e.Target, e.Chan);
            if (FResults.contains(key))
                continue;  // a retry not begun: its last attempt stands
            // After a plain stop, the target only gets a NotStarted event and no result, so Tally
            // and Failures count it as stopped.
            if (FHeld == THold::None) {
                emit Event(FlashEvent(e.Target, e.Chan, TFlashEvent::State::NotStarted));
                continue;  // stopped before its turn
            }
            // A held-back target ends as skipped with attempt 0 and the hold text, and its record
            // is journaled.
            TFlashOutcome o{.Target = e.Target, .Chan = e.Chan, .Result = TFlashResult::Skipped, .Text = text,
                            .Before = e.Before, .Attempt = 0};
            FResults[key] = o.Result;
            emit Event(TFlashEvent{.Target = e.Target, .Chan = e.Chan, .Status = TFlashEvent::State::NotStarted,
                                   .Text = text});
            emit Outcome(o, journalOf(FlashJournalRecord(o, JournalImage(QFileInfo(e.Image->File).fileName(),
                                                                         e.Image->Bytes))));
        }
    }
    FBatches.clear();
}

void TFlashCampaign::finish()
{
    // Repeated calls do nothing. Ending also cancels a pending retry pause.
    if (FFinished)
        return;
    FFinished = true;
    FPausing = false;
    FPauseWake = TStopWake{};
    const qint64 elapsed = FClock.elapsed();
    // The summary text and record are fixed here, with the elapsed time at the moment the campaign
    // ended.
    FSummary = RunSummaryText(Tally(), elapsed);
    FSummaryRecord = FlashSummaryRecord(Tally(), FBase.Readers, FSummary, elapsed);
    if (FBase.Journal.Enabled()) {
        QString error;
        if (!FBase.Journal.Append(FSummaryRecord, &error))
            emit Log(error);
    }
    emit Ended();
}

QString TFlashCampaign::groupOf(const TPlanEntry &e) const
{
    // Only where nothing else says what the image brings: a controller of a known model,
    // verified, flashed with an image of unknown version.
    if (FBase.Readers || !FBase.Verify || e.Model.isEmpty() || !e.Image || !e.Image->Version.isEmpty())
        return {};
    // The group key joins model and file with a newline; an empty key means the target is not
    // grouped.
    return e.Model + u'\n' + e.Image->File;
}

void TFlashCampaign::take(const TFlashOutcome &o, const QJsonObject &record)
{
    const auto entry = FEntryOf.find(keyOf(o.Target, o.Chan));
    const QString group = entry == FEntryOf.end() ? QString() : groupOf(FPlan[entry->second]);
    // A change needs a known earlier version; an Ok outcome with an empty Before never counts as
    // changed.
    const bool changed = o.Result == TFlashResult::Ok && !o.Before.isEmpty() && o.Before != o.After;
    if (!group.isEmpty() && (changed || o.Result == TFlashResult::Unchanged)) {
        const QString version = FChangedTo.value(group);
        // A version is known for the group and this controller reports another one. For group G
        // changed to 1.2, a controller reporting 1.0 fails as "1.0 instead of 1.2".
        if (!version.isEmpty() && o.After != version) {
            failInstead(o, version);
            return;
        }
        // The first change sets the group's version. This outcome ends first, then every unchanged
        // outcome parked for the group is turned into a failure against the new version.
        if (changed && version.isEmpty()) {
            // The first of its model to change: those that kept their version failed after all.
            FChangedTo.insert(group, o.After);
            ended(o, record);
            for (const TFlashOutcome &kept : FUnchanged.take(group))
                failInstead(kept, o.After);
            return;
        }
        // An unchanged outcome still ends as Unchanged now; it is parked only so a later change in
        // its group can fail it.
        if (o.Result == TFlashResult::Unchanged)
            FUnchanged[group] << o;
    }
    ended(o, record);
}

void TFlashCampaign::ended(const TFlashOutcome &o, const QJsonObject &record)
{
    const TKey key = keyOf(o.Target, o.Chan);
    // A later outcome of the same target (a retry or a failInstead) overwrites the earlier result
    // and last outcome.
    FResults[key] = o.Result;
    FLast[key] = o;
    emit Outcome(o, record);
}

void TFlashCampaign::failInstead(const TFlashOutcome &o, const QString &expected)
{
    TFlashOutcome failed = o;
    failed.Result = TFlashResult::Failed;
    // The gate counts one more failure, because the workers had counted this target as a success.
    FGate->Failed();  // the workers counted it as verified
    failed.Text = QString::fromUtf8(zv::status::VersionInstead).arg(o.After, expected);
    emit Event(FlashEvent(o.Target, o.Chan, TFlashEvent::State::Failed, failed.Text));
    // The key must be in FEntryOf; take only gets here for targets that have a group, and a group
    // needs an entry.
    const TPlanEntry &e = FPlan[FEntryOf.at(keyOf(o.Target, o.Chan))];
    ended(failed,
          journalOf(FlashJournalRecord(failed, JournalImage(QFileInfo(e.Image->File).fileName(), e.Image->Bytes))));
}

TRunTally TFlashCampaign::Tally() const
{
    TRunTally t;
    // Every plan entry is counted, the left-alone ones included; a target with no result counts as
    // stopped.
    for (const TPlanEntry &e : FPlan) {
        const auto it = FResults.find(keyOf(e.Target, e.Chan));
        t.add(it == FResults.end() ? TFlashResult::Stopped : it->second);
    }
    return t;
}

int TFlashCampaign::Failures() const
{
    int n = 0;
    for (const TPlanEntry &e : FPlan) {
        const TKey key = keyOf(e.Target, e.Chan);
        const auto it = FResults.find(key);
        const TFlashResult r = it == FResults.end() ? TFlashResult::Stopped : it->second;
        // Held back by the threshold or the canary: skipped, but not flashed as asked.
        const bool heldBack = r == TFlashResult::Skipped && FEntryOf.contains(key);
        n += r == TFlashResult::Failed || r == TFlashResult::NoAnswer || r == TFlashResult::Stopped || heldBack;
    }
    return n;
}

QString TFlashCampaign::Summary() const
{
    // Before the end the summary is recomputed on every call from the current results and clock.
    return FFinished ? FSummary : RunSummaryText(Tally(), FClock.elapsed());
}

TRunProgress TFlashCampaign::Progress() const
{
    int ended = 0;
    for (const auto &[key, index] : FEntryOf) {
        Q_UNUSED(index);
        // Counts the targets to flash that have a result, whether final or from a retry awaiting
        // its turn.
        ended += FResults.contains(key);
    }
    TRunProgress p{.Ended = ended,
                   .Targets = FFlashTargets,
                   .Acked = FDoneAcked,
                   .Total = FTotalBytes,
                   .Unsent = FDoneUnsent,
                   .ElapsedMs = FClock.elapsed()};
    // The live meter of the run in progress is added on top of the totals of the runs already
    // done.
    if (FRun && FRun->Running()) {
        p.Acked += FRun->Meter()->AckedBytes();
        p.Unsent += FRun->Meter()->UnsentBytes();
    }
    if (FFinished) {
        p.Ended = p.Targets;
        // Once finished, all targets count as ended and any bytes never acknowledged count as
        // unsent: a total of 1000 with 600 acknowledged gives 400.
        p.Unsent = std::max<qint64>(p.Total - p.Acked, 0);
    }
    return p;
}

QString FlashStateName(TFlashEvent::State s)
{
    using S = TFlashEvent::State;
    switch (s) {
    case S::Waiting:
        return QStringLiteral("waiting");
    case S::Boot:
        return QStringLiteral("boot");
    case S::Progress:
        return QStringLiteral("progress");
    case S::Done:
        return QStringLiteral("done");
    case S::Failed:
        return QStringLiteral("failed");
    case S::BootFailed:
        return QStringLiteral("boot-failed");
    case S::Stopped:
        return QStringLiteral("stopped");
    case S::Verified:
        return QStringLiteral("verified");
    case S::NoAnswer:
        return QStringLiteral("no-answer");
    case S::Info:
        return QStringLiteral("info");
    case S::Skipped:
        return QStringLiteral("skipped");
    case S::NotStarted:
        // NotStarted, and any value outside the switch, gives "not-started".
        break;
    }
    return QStringLiteral("not-started");
}

namespace {

QJsonObject streamHead(const char *type, const TTarget &t, int chan, const QString &run)
{
    return QJsonObject{{"type", QLatin1String(type)},
                       {"time", JournalTime()},
                       {"run", run},
                       {"target", t.Text()},
                       {"channel", chan < 0 ? QJsonValue() : QJsonValue(chan)}};
}

}  // namespace

QJsonObject FlashEventJson(const TFlashEvent &e, int attempt, const QString &run)
{
    QJsonObject o = streamHead("event", e.Target, e.Chan, run);
    o.insert("state", FlashStateName(e.Status));
    o.insert("percent", e.Status == TFlashEvent::State::Progress ? QJsonValue(e.Percent) : QJsonValue());
    o.insert("text", e.Text);
    // Events carry the same members as outcomes, with before and after set to null, so every line
    // of the stream has the same keys.
    o.insert("before", QJsonValue());
    o.insert("after", QJsonValue());
    o.insert("attempt", attempt);
    return o;
}

QJsonObject FlashOutcomeJson(const TFlashOutcome &o, const QString &run)
{
    QJsonObject j = streamHead("outcome", o.Target, o.Chan, run);
    j.insert("result", FlashResultName(o.Result));
    j.insert("percent", QJsonValue());
    j.insert("text", o.Text);
    // An empty version is written as null, not as an empty string.
    j.insert("before", o.Before.isEmpty() ? QJsonValue() : QJsonValue(o.Before));
    j.insert("after", o.After.isEmpty() ? QJsonValue() : QJsonValue(o.After));
    j.insert("attempt", o.Attempt);
    return j;
}

QJsonObject FlashSummaryJson(const QJsonObject &summaryRecord, const QString &run)
{
    // Counts, text and elapsed_ms are copied from the campaign's summary record; only type, time
    // and run are set here.
    return QJsonObject{{"type", QLatin1String("summary")},
                       {"time", JournalTime()},
                       {"run", run},
                       {"counts", summaryRecord.value("counts")},
                       {"text", summaryRecord.value("text")},
                       {"elapsed_ms", summaryRecord.value("elapsed_ms")}};
}
