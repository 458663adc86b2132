// An update campaign: a plan turned into flashing runs, one after another, shown as one.
// Each image goes in a run of its own (controllers: the LAN-side controllers of every
// address after all the others; readers: one run per channel and image); the targets the
// plan leaves alone end with their plan text and are journaled; one summary closes it.
// Optionally a few targets go first (the canary), a failure threshold holds back what has
// not started, and targets that ended without an answer or with an exchange failure are
// tried again after the rest. Both front ends start it and show its signals; neither turns
// a plan into runs itself.
#pragma once

#include "FlashPlan.h"
#include "FlashRun.h"
#include "StopToken.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvProtocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <tuple>

struct TCampaignOptions {
    int MaxWorkers = zv::worker::DefaultCount;  // most workers of each run
    // Targets flashed and verified first, one of each model before a second of any; the rest
    // start only when every one of them ended verified. 0: none.
    int Canary = 0;
    // Failures (failed or without an answer) at which no further transfer starts: a count,
    // or a share in per cent of the targets to flash. 0: no threshold.
    int MaxFail = 0;
    int MaxFailPercent = 0;
    // Further attempts of a target that ended without an answer or with an exchange failure,
    // made after the rest of the campaign and a pause.
    int Retries = zv::worker::DefaultRetries;
    int RetryPauseMs = zv::worker::RetryPauseMs;
};

class TFlashCampaign : public QObject {
    Q_OBJECT
public:
    // The campaign of plan (controllers, or reader channels when base.Readers) with the
    // workers' options of base; each run gets the image of its entries. The clock starts here.
    TFlashCampaign(const QList<TPlanEntry> &plan, const TBootJob &base, const TCampaignOptions &options,
                   QObject *parent = nullptr);
    ~TFlashCampaign() override;

    // Ends the entries the plan leaves alone, then starts the first run. Ended comes once
    // after the last run ended (also within Start, when nothing is to be flashed). A stop
    // of base.Stop ends the run in progress (or the pause before a retry) and starts no other.
    void Start();
    bool Running() const { return FStarted && !FFinished; }
    const QList<TPlanEntry> &Plan() const { return FPlan; }
    // The threshold as a count of failures (0: none).
    int FailLimit() const { return FFailLimit; }
    // The attempt a target is at (0: none yet, or left alone).
    int AttemptOf(const TTarget &t, int chan) const;

    // Every target by its final state so far; one never reached counts as stopped.
    TRunTally Tally() const;
    // Targets that did not end flashed: failed, without an answer, stopped, held back (one
    // already current, without a fitting image, without a reader, or unchanged is none).
    int Failures() const;
    // "Итог: …" over the whole campaign; fixed once it ended.
    QString Summary() const;
    // The journal's summary record of the campaign (written once, as it ends).
    QJsonObject SummaryRecord() const { return FSummaryRecord; }
    // The bytes and targets of every run to flash, the time since the campaign began.
    TRunProgress Progress() const;

signals:
    void WorkerStarting(const QList<TTarget> &targets);
    void WorkerEnded(const QList<TTarget> &targets);
    // Every event of every target; an entry left alone comes as one event with its plan text.
    void Event(const TFlashEvent &e);
    void Log(const QString &line);
    // A target ended (again, after a retry or a version found wrong); record: its journal
    // record as written, stamped.
    void Outcome(const TFlashOutcome &o, const QJsonObject &record);
    // The campaign ended: Summary() is fixed. A receiver may delete it later, never within.
    void Ended();

private:
    struct TKey {
        TIpv4 Ip;
        int Bus = 0;
        int Chan = -1;
        bool operator<(const TKey &o) const { return std::tie(Ip, Bus, Chan) < std::tie(o.Ip, o.Bus, o.Chan); }
    };
    static TKey keyOf(const TTarget &t, int chan) { return TKey{t.Ip, t.Bus, chan}; }
    // Plan entries flashed in one run, by index, and how.
    struct TBatch {
        QList<int> Entries;
        bool Canary = false;
        int Attempt = 1;
        QString AlreadyAt;  // see TBootJob::AlreadyAt
    };
    enum class THold { None, Threshold, Canary };

    QList<TBatch> batchesOf(const QList<int> &entries, bool canary, int attempt) const;
    QList<int> canaryOf(const QList<int> &entries) const;
    TBootJob jobOf(const TBatch &batch) const;
    qint64 bytesOf(const TPlanEntry &e) const;
    void leaveAlone(const TPlanEntry &e);
    void startNext();
    void runEnded();
    // After every batch: the retries' turn, after a pause.
    bool startRetries();
    void hold(THold why);
    // Whether the campaign holds back what has not started (the workers may have set it).
    bool held();
    // Ends the targets of the batches not begun: held back (skipped, journaled) or stopped.
    void endNotBegun();
    void finish();
    // A controller of the run ended: held against the version its model changed to with
    // the same image in this campaign (the image's version unknown), then handed on.
    void take(const TFlashOutcome &o, const QJsonObject &record);
    // Records a target's outcome and hands it on; counts it against the threshold.
    void ended(const TFlashOutcome &o, const QJsonObject &record);
    // Ends o failed, as reporting another version than expected: its event, its journal
    // record, its outcome again.
    void failInstead(const TFlashOutcome &o, const QString &expected);
    QJsonObject journalOf(const QJsonObject &record);
    QString groupOf(const TPlanEntry &e) const;

    QList<TPlanEntry> FPlan;
    TBootJob FBase;
    TCampaignOptions FOptions;
    QElapsedTimer FClock;
    bool FStarted = false;
    bool FFinished = false;
    int FFailLimit = 0;
    THold FHeld = THold::None;
    std::shared_ptr<TRunGate> FGate = std::make_shared<TRunGate>();
    int FAttempt = 1;      // of the batches under way
    bool FPausing = false;
    TStopWake FPauseWake;

    QList<int> FCanary;      // entries flashed first
    QList<TBatch> FBatches;  // runs still to start, in order
    std::unique_ptr<TFlashRun> FRun;  // the run in progress
    TBatch FRunBatch;
    std::map<TKey, TFlashResult> FResults;  // final state of every target that ended
    std::map<TKey, TFlashOutcome> FLast;    // last outcome of every target flashed
    std::map<TKey, int> FEntryOf;           // plan index of every target to flash
    std::map<TKey, int> FAttempts;          // attempt of every target begun
    // By model and image: the version a controller changed to, and those that kept theirs.
    QHash<QString, QString> FChangedTo;
    QHash<QString, QList<TFlashOutcome>> FUnchanged;
    int FFlashTargets = 0;   // targets to flash
    qint64 FTotalBytes = 0;  // of every transfer planned
    qint64 FDoneAcked = 0;   // of the runs that ended
    qint64 FDoneUnsent = 0;

    QString FSummary;
    QJsonObject FSummaryRecord;
};

// A campaign's event stream, one object per line: every event of a target, every outcome,
// the summary last. Members: type ("event", "outcome", "summary"), time, run, target
// ("IP=BUS", "+IP=BUS" for the LAN side), channel (null: the controller), state, percent
// (null outside a transfer), text, before, after, attempt; an outcome adds result, a summary
// its counts, text and elapsed_ms.
QJsonObject FlashEventJson(const TFlashEvent &e, int attempt, const QString &run);
QJsonObject FlashOutcomeJson(const TFlashOutcome &o, const QString &run);
QJsonObject FlashSummaryJson(const QJsonObject &summaryRecord, const QString &run);
// "waiting", "boot", "progress", "done", "failed", "boot-failed", "stopped", "verified",
// "no-answer", "info", "skipped", "not-started".
QString FlashStateName(TFlashEvent::State s);
