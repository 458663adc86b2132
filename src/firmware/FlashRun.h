// A flashing run as both front ends show it: its selection, its workers, its targets' events
// and how each ended, the bytes the devices acknowledged, its progress line, its summary and
// its journal records. The owner of the run (the window, zvcli) keeps one per run on its own
// thread, starts it and shows its signals; the workers see only its meter.
#pragma once

#include "BusTarget.h"
#include "FlashEvent.h"
#include "FlashOutcome.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "ZvControllerBootCntrThreads.h"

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

// The journal's record of a target that ended, and of one whose transfer begins (without
// "after"); the same for every front end. image: JournalImage of the file.
QJsonObject FlashJournalRecord(const TFlashOutcome &o, const QJsonObject &image);
QJsonObject FlashStartedRecord(const TFlashOutcome &o, const QJsonObject &image);

// The journal's summary record of a run of controllers or readers: its counts by result,
// its summary text and its time.
QJsonObject FlashSummaryRecord(const TRunTally &tally, bool readers, const QString &text, qint64 elapsedMs);

// The targets of a run from a selection: each controller once (an address and bus address
// given twice is one target, the controller of the address's own port when either says so),
// in the order given; held(ip), when given, leaves out the controllers behind an address
// that another run flashes (two transfers through one device would spoil both), and names
// each of them in *left.
QList<TTarget> SelectFlashTargets(const QList<TTarget> &given, const std::function<bool(TIpv4)> &held = {},
                                  QList<TTarget> *left = nullptr);

class TFlashRun : public QObject {
    Q_OBJECT
public:
    // The run of job over targets: each controller, or each reader channel the job chose
    // of it. The clock starts here.
    TFlashRun(const QList<TTarget> &targets, const TBootJob &job, QObject *parent = nullptr);

    // Splits the targets over up to maxWorkers workers (the LAN-side controller of an
    // address last within its worker) and starts them; every target waits at once. Its
    // signals come on this thread; Ended comes once after the last worker ended (also
    // within Start, when no worker could start). Returns the number of workers started.
    int Start(int maxWorkers);
    bool Running() const { return FRunning > 0; }
    // Off: the run's summary record is not journaled (a campaign writes one of its own).
    void SetSummaryJournaled(bool on) { FSummaryJournaled = on; }
    const TBootJob &Job() const { return FJob; }

    // For the job's workers: they count the run's bytes into it.
    std::shared_ptr<TRunMeter> Meter() const { return FMeter; }
    const QList<TFlashKey> &Keys() const { return FKeys; }

    // A target ended.
    void Take(const TFlashOutcome &o);
    // The targets whose turn never came (the run was stopped before), as events.
    QList<TFlashEvent> NotStarted() const;
    // The run's last worker ended: the targets never reached count as ended from now on
    // (with nothing left to send), and come back as events; the summary is fixed and its
    // record goes to the journal (once).
    QList<TFlashEvent> Finish();
    // Every target by its final state; one that never started counts as stopped.
    TRunTally Tally() const;
    // The summary line of the run (RunSummaryText); fixed once the run finished.
    QString Summary() const;
    // The journal's summary record of the run, from the same tally and time as Summary().
    QJsonObject SummaryRecord() const;
    TRunProgress Progress() const;
    qint64 ElapsedMs() const { return FClock.elapsed(); }

signals:
    // A worker of these targets is about to start, or ended.
    void WorkerStarting(const QList<TTarget> &targets);
    void WorkerEnded(const QList<TTarget> &targets);
    // Every event of every target, in each target's order; a burst of progress of one
    // target comes as its latest.
    void Event(const TFlashEvent &e);
    // The workers' plain log lines.
    void Log(const QString &line);
    // A target ended, after its last event; record: its journal record as written, stamped.
    void Outcome(const TFlashOutcome &o, const QJsonObject &record);
    // The run ended: every target has its final event, Summary() is fixed. Its last
    // worker's WorkerEnded follows. A receiver may delete the run later, never within.
    void Ended();

private:
    int indexOf(const TTarget &t, int chan) const;
    void workerEnded(const QList<TTarget> &targets);

    TBootJob FJob;
    QList<TTarget> FTargets;
    QJsonObject FImage;
    int FRunning = 0;
    QString FSummary;
    QJsonObject FSummaryRecord;
    bool FSummaryJournaled = true;

    QList<TFlashKey> FKeys;
    QList<std::optional<TFlashResult>> FResults;  // by key
    QHash<quint64, int> FIndex;                   // key of each target and channel
    int FEnded = 0;
    bool FFinished = false;
    qint64 FBytesEach = 0;
    std::shared_ptr<TRunMeter> FMeter = std::make_shared<TRunMeter>();
    QElapsedTimer FClock;
};
