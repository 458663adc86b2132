// A flashing run as both front ends show it: its targets, how each ended, the bytes the
// devices acknowledged, its progress line and its summary. The owner of the run (the
// window, zvcli) keeps one per run on its own thread; the workers see only its meter.
#pragma once

#include "BusTarget.h"
#include "FlashEvent.h"
#include "FlashOutcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>
#include <optional>

struct TBootJob;

// The image bytes of a run, counted by its workers as the devices acknowledge them and
// read by the owner at any time.
class TRunMeter {
public:
    void Acked(qint64 bytes) { FAcked.fetch_add(bytes, std::memory_order_relaxed); }
    // Bytes a target will never send: it ended short (failed, nothing there, stopped).
    void Unsent(qint64 bytes) { FUnsent.fetch_add(bytes, std::memory_order_relaxed); }
    qint64 AckedBytes() const { return FAcked.load(std::memory_order_relaxed); }
    qint64 UnsentBytes() const { return FUnsent.load(std::memory_order_relaxed); }

private:
    std::atomic<qint64> FAcked{0};
    std::atomic<qint64> FUnsent{0};
};

// Where a run (or several side by side) stands.
struct TRunProgress {
    int Ended = 0;         // targets that ended
    int Targets = 0;       // targets in the run
    qint64 Acked = 0;      // bytes the devices acknowledged
    qint64 Total = 0;      // bytes of every target's transfer
    qint64 Unsent = 0;     // bytes that targets which ended short will never send
    qint64 ElapsedMs = 0;  // since the run began

    // Runs side by side: their counts add up, the time is the longest.
    TRunProgress &operator+=(const TRunProgress &o);
    // Bytes acknowledged of the run's total, 0..100.
    int Percent() const;
    // Time left at the pace of the bytes acknowledged so far; none before the first.
    std::optional<qint64> RemainingMs() const;
};

// "Прошивка: K из N, P %, осталось ~MM:SS" ("~--:--" while nothing was acknowledged yet).
QString RunProgressText(const TRunProgress &p);

// One target of a run: a controller (Chan -1) or one reader channel of it.
struct TFlashKey {
    TTarget Target;
    int Chan = -1;
};

class TFlashRun {
public:
    // The run of job over targets: each controller, or each reader channel the job chose
    // of it. The clock starts here.
    TFlashRun(const QList<TTarget> &targets, const TBootJob &job);

    // For the job's workers: they count the run's bytes into it.
    std::shared_ptr<TRunMeter> Meter() const { return FMeter; }
    const QList<TFlashKey> &Keys() const { return FKeys; }

    // A target ended.
    void Take(const TFlashOutcome &o);
    // The targets whose turn never came (the run was stopped before), as events.
    QList<TFlashEvent> NotStarted() const;
    // The run's last worker ended: the targets never reached count as ended from now on
    // (with nothing left to send), and come back as events.
    QList<TFlashEvent> Finish();
    // Every target by its final state; one that never started counts as stopped.
    TRunTally Tally() const;
    // The summary line of the run (RunSummaryText).
    QString Summary() const;
    TRunProgress Progress() const;
    qint64 ElapsedMs() const { return FClock.elapsed(); }

private:
    int indexOf(const TTarget &t, int chan) const;

    QList<TFlashKey> FKeys;
    QList<std::optional<TFlashResult>> FResults;  // by key
    QHash<QString, int> FIndex;                   // key of each target and channel
    int FEnded = 0;
    bool FFinished = false;
    qint64 FBytesEach = 0;
    std::shared_ptr<TRunMeter> FMeter = std::make_shared<TRunMeter>();
    QElapsedTimer FClock;
};
