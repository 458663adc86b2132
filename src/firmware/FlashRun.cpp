/*
 * Tracks one flashing run. The constructor expands targets into keys, one per controller or one
 * per chosen reader channel, indexes them by a packed number and sizes the per-key results. Start
 * splits the targets over workers, routes the job's callbacks to the run's signals and counts the
 * running workers. Each worker's end goes to workerEnded, and the last one calls Finish, which
 * fixes the summary and journals it once. Take records each target's first outcome, and Tally,
 * Summary and Progress read those results, the shared meter and the clock; free functions build
 * progress text, journal records and the deduplicated target selection.
 */
#include "FlashRun.h"

#include "BootSplit.h"
#include "FirmwareStatus.h"
#include "Journal.h"
#include "StatusTexts.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvProtocol.h"

#include <algorithm>

namespace {

// A target's channel as one number: address, bus address, channel (-1..2) + 1. No text
// is made for it: a run of thousands of targets looks them up for every outcome.
quint64 keyOf(const TTarget &t, int chan)
{
    // The address sits above bit 16, the bus address in bits 8..15 and the channel plus one in the
    // low byte, so -1 becomes 0; bus 5, channel 1 gives low bits 0x0502.
    return (quint64(t.Ip.Value) << 16) | (quint64(t.Bus) << 8) | quint64(quint8(chan + 1));
}

}  // namespace

TRunProgress &TRunProgress::operator+=(const TRunProgress &o)
{
    Ended += o.Ended;
    Targets += o.Targets;
    Acked += o.Acked;
    Total += o.Total;
    Unsent += o.Unsent;
    ElapsedMs = std::max(ElapsedMs, o.ElapsedMs);
    return *this;
}

int TRunProgress::Percent() const
{
    if (Total <= 0)
        return 0;
    // Integer percent, e.g. 1500 of 4000 bytes gives 37, held to 0..100 whatever the counts.
    return static_cast<int>(std::clamp<qint64>(Acked * 100 / Total, 0, 100));
}

std::optional<qint64> TRunProgress::RemainingMs() const
{
    // Bytes still to go leave out those of targets that ended short, floored at 0.
    const qint64 left = std::max<qint64>(Total - Acked - Unsent, 0);
    // Nothing left, or every target ended, means no time remains even when nothing was
    // acknowledged.
    if (left == 0 || Ended >= Targets)
        return 0;
    // Without an acknowledged byte there is no pace to scale; 60000 ms for 1000 bytes with 3000
    // left gives 180000 ms.
    if (Acked <= 0)
        return std::nullopt;
    // The pace so far: the bytes still to go take as long per byte as those acknowledged.
    return static_cast<qint64>(static_cast<double>(ElapsedMs) * static_cast<double>(left) / static_cast<double>(Acked));
}

QString RunProgressText(const TRunProgress &p)
{
    const std::optional<qint64> left = p.RemainingMs();
    return QStringLiteral("Прошивка: %1 из %2, %3 %, осталось ~%4")
        .arg(p.Ended)
        .arg(p.Targets)
        .arg(p.Percent())
        .arg(left ? MinutesSeconds(*left) : QStringLiteral("--:--"));
}

QJsonObject FlashJournalRecord(const TFlashOutcome &o, const QJsonObject &image)
{
    // Controller and reader flashes get different op names, chosen by whether a channel is set.
    QJsonObject rec{
        {"op", QLatin1String(o.Chan < 0 ? zv::journal::OpFlash : zv::journal::OpReaderFlash)},
        {"ip", o.Target.Ip.Text()},
        {"bus", static_cast<int>(o.Target.Bus)},
        {"lan", o.Target.LanSide},
        {"image", image},
        {"before", o.Before},
        {"after", o.After},
        {"result", FlashResultName(o.Result)},
        {"text", o.Text},
        {"elapsed_ms", o.ElapsedMs},
        {"retransmissions", static_cast<qint64>(o.Retransmissions)},
    };
    if (o.Chan >= 0)
        rec.insert("chan", o.Chan);
    // A plan outcome (Attempt 0) has no attempt field.
    if (o.Attempt > 0)
        rec.insert("attempt", o.Attempt);
    return rec;
}

QJsonObject FlashStartedRecord(const TFlashOutcome &o, const QJsonObject &image)
{
    // Built from the full record so both share every other field; then "after" is dropped and
    // result and text are replaced.
    QJsonObject rec = FlashJournalRecord(o, image);
    rec.remove("after");
    rec.insert("result", QLatin1String(zv::journal::ResultStarted));
    rec.insert("text", QString::fromUtf8(zv::status::TransferStarted));
    return rec;
}

QJsonObject FlashSummaryRecord(const TRunTally &tally, bool readers, const QString &text, qint64 elapsedMs)
{
    QJsonObject counts;
    // One count per result, keyed by the same names the per-target records use for their result.
    for (const auto &[r, n] : {std::pair{TFlashResult::Ok, tally.Ok}, std::pair{TFlashResult::Failed, tally.Failed},
                               std::pair{TFlashResult::NoAnswer, tally.NoAnswer},
                               std::pair{TFlashResult::Stopped, tally.Stopped},
                               std::pair{TFlashResult::Skipped, tally.Skipped},
                               std::pair{TFlashResult::Unchanged, tally.Unchanged}})
        counts.insert(FlashResultName(r), n);
    return QJsonObject{{"op", QLatin1String(zv::journal::OpSummary)},
                       {"of", QLatin1String(readers ? zv::journal::OpReaderFlash : zv::journal::OpFlash)},
                       {"counts", counts},
                       {"text", text},
                       {"elapsed_ms", elapsedMs}};
}

QList<TTarget> SelectFlashTargets(const QList<TTarget> &given, const std::function<bool(TIpv4)> &held,
                                  QList<TTarget> *left)
{
    QList<TTarget> targets;
    for (const TTarget &t : given) {
        // Held targets are set aside before any merging, so each held entry, duplicates included,
        // is listed in left.
        if (held && held(t.Ip)) {
            if (left)
                *left << t;
            continue;
        }
        // A linear search keeps the first occurrence's place; a later entry with the same address
        // and bus address only widens LanSide, so (A, 0, off) then (A, 0, on) gives one target
        // with LanSide on.
        const auto same = std::find_if(targets.begin(), targets.end(), [&](const TTarget &o) {
            return o.Ip == t.Ip && o.Bus == t.Bus;
        });
        if (same == targets.end())
            targets << t;
        else
            same->LanSide = same->LanSide || t.LanSide;
    }
    return targets;
}

TFlashRun::TFlashRun(const QList<TTarget> &targets, const TBootJob &job, QObject *parent)
    : QObject(parent), FJob(job), FTargets(targets)
{
    FClock.start();
    // The job the workers get carries the run's meter, so their acknowledged and unsent bytes
    // reach Progress.
    FJob.Meter = FMeter;
    FImage = JournalImage(job.ImageName, job.Firmware);
    for (const TTarget &t : targets) {
        // A controller run has one key per target with channel -1; a reader run has one per chosen
        // RBus channel, and none for a target when no channel is chosen.
        if (!job.Readers) {
            FKeys << TFlashKey{t, -1};
            continue;
        }
        for (int c = 0; c < zv::rbus::Channels; ++c)
            if (job.RbChan[c])
                FKeys << TFlashKey{t, c};
    }
    // Results start empty, one per key; FIndex gives Take each key's position.
    FResults.resize(FKeys.size());
    for (qsizetype i = 0; i < FKeys.size(); ++i)
        FIndex.insert(keyOf(FKeys[i].Target, FKeys[i].Chan), static_cast<int>(i));
    // A controller file's head is never sent; a reader file goes whole.
    FBytesEach = job.Readers ? job.Firmware.size() : std::max<qint64>(job.Firmware.size() - zv::fw::FileHeadSize, 0);
}

int TFlashRun::indexOf(const TTarget &t, int chan) const
{
    return FIndex.value(keyOf(t, chan), -1);
}

void TFlashRun::Take(const TFlashOutcome &o)
{
    const int i = indexOf(o.Target, o.Chan);
    // Only a target's first outcome counts, so FEnded never counts it twice; outcomes for keys
    // outside the run are ignored.
    if (i < 0 || FResults[i])
        return;
    FResults[i] = o.Result;
    ++FEnded;
}

QList<TFlashEvent> TFlashRun::NotStarted() const
{
    QList<TFlashEvent> events;
    for (qsizetype i = 0; i < FKeys.size(); ++i)
        if (!FResults[i])
            events << FlashEvent(FKeys[i].Target, FKeys[i].Chan, TFlashEvent::State::NotStarted);
    return events;
}

int TFlashRun::Start(int maxWorkers)
{
    TBootJob job = FJob;
    job.Event = [this](const TFlashEvent &e) { emit Event(e); };
    job.Log = [this](const QString &line) { emit Log(line); };
    // The result is recorded before the signal, so Tally and Progress already include it when
    // receivers react.
    job.Outcome = [this](const TFlashOutcome &o) {
        Take(o);
        emit Outcome(o, FJob.Journal.Stamp(FlashJournalRecord(o, FImage)));
    };
    const QList<QList<TTarget>> lists = SplitBootWork(FTargets, maxWorkers);
    // Counted before any starts: a worker that ends at once must not end the run early.
    FRunning = static_cast<int>(lists.size());
    // Every worker is announced before the first one starts.
    for (const QList<TTarget> &list : lists)
        emit WorkerStarting(list);
    int started = 0;
    for (const QList<TTarget> &list : lists) {
        TBootJob one = job;
        one.Finished = [this, list] { workerEnded(list); };
        // A worker that could not start is ended at once, so FRunning still reaches 0.
        if (::StartBootCntr(list, 1, one) == 0)
            workerEnded(list);
        else
            ++started;
    }
    // With no targets there is no worker; counting one and ending it emits Ended within Start, and
    // no WorkerEnded since the list is empty.
    if (lists.isEmpty()) {
        FRunning = 1;
        workerEnded({});
    }
    return started;
}

void TFlashRun::workerEnded(const QList<TTarget> &targets)
{
    if (--FRunning == 0) {
        // Targets a stop kept from their turn say so, rather than still waiting.
        for (const TFlashEvent &e : Finish())
            emit Event(e);
        emit Ended();
    }
    // After the run's end: whoever waits for every worker finds the summary made.
    if (!targets.isEmpty())
        emit WorkerEnded(targets);
}

QList<TFlashEvent> TFlashRun::Finish()
{
    const QList<TFlashEvent> notStarted = NotStarted();
    // Later calls only return the current not-started events, without recomputing or journaling
    // the summary again.
    if (FFinished)
        return notStarted;
    FFinished = true;
    // Text and record come from one tally and one clock reading, so they agree.
    const TRunTally tally = Tally();
    const qint64 elapsed = FClock.elapsed();
    FSummary = RunSummaryText(tally, elapsed);
    FSummaryRecord = FlashSummaryRecord(tally, FJob.Readers, FSummary, elapsed);
    // A journal that cannot be written was reported by the workers already.
    if (FSummaryJournaled && FJob.Journal.Enabled())
        FJob.Journal.Append(FSummaryRecord);
    return notStarted;
}

QJsonObject TFlashRun::SummaryRecord() const
{
    return FSummaryRecord;
}

TRunTally TFlashRun::Tally() const
{
    TRunTally t;
    for (const std::optional<TFlashResult> &r : FResults)
        t.add(r.value_or(TFlashResult::Stopped));
    return t;
}

QString TFlashRun::Summary() const
{
    // Before Finish the line is recomputed from the current results and clock.
    return FFinished ? FSummary : RunSummaryText(Tally(), FClock.elapsed());
}

TRunProgress TFlashRun::Progress() const
{
    // Total is the per-target bytes times the key count, e.g. 3 keys of 10000 bytes give 30000.
    TRunProgress p{.Ended = FEnded,
                   .Targets = static_cast<int>(FKeys.size()),
                   .Acked = FMeter->AckedBytes(),
                   .Total = FBytesEach * FKeys.size(),
                   .Unsent = FMeter->UnsentBytes(),
                   .ElapsedMs = FClock.elapsed()};
    if (FFinished) {
        // Nothing is ahead of a run that ended: what was not sent never will be.
        p.Ended = p.Targets;
        // Counting everything not acknowledged as unsent makes RemainingMs return 0 once the run
        // finished.
        p.Unsent = std::max<qint64>(p.Total - p.Acked, 0);
    }
    return p;
}
