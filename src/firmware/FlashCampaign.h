// An update campaign: a plan turned into flashing runs, one after another, shown as one.
// Each image goes in a run of its own (controllers: the LAN-side controllers of every
// address after all the others; readers: one run per channel and image); the targets the
// plan leaves alone end with their plan text and are journaled; one summary closes it.
// Both front ends start it and show its signals; neither turns a plan into runs itself.
#pragma once

#include "FlashPlan.h"
#include "FlashRun.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvProtocol.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <tuple>

struct TCampaignOptions {
    int MaxWorkers = zv::worker::DefaultCount;  // most workers of each run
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
    // of base.Stop ends the run in progress and starts no other.
    void Start();
    bool Running() const { return FStarted && !FFinished; }
    const QList<TPlanEntry> &Plan() const { return FPlan; }

    // Every target by its final state so far; one never reached counts as stopped.
    TRunTally Tally() const;
    // Targets that did not end flashed: failed, without an answer, stopped (one already
    // current, without a fitting image or without a reader is none).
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
    // A target ended; record: its journal record as written, stamped.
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
    // Plan entries flashed in one run, by index.
    using TBatch = QList<int>;

    QList<TBatch> batchesOf(const QList<int> &entries) const;
    TBootJob jobOf(const TBatch &batch) const;
    qint64 bytesOf(const TPlanEntry &e) const;
    void leaveAlone(const TPlanEntry &e);
    void startNext();
    void runEnded();
    // A controller of the run ended: held against the version its model changed to with
    // the same image in this campaign (the image's version unknown), then handed on.
    void take(const TFlashOutcome &o, const QJsonObject &record);
    // Ends o failed, as reporting another version than expected: its event, its journal
    // record, its outcome again.
    void failInstead(const TFlashOutcome &o, const QString &expected);
    QString groupOf(const TPlanEntry &e) const;
    void finish();

    QList<TPlanEntry> FPlan;
    TBootJob FBase;
    TCampaignOptions FOptions;
    QElapsedTimer FClock;
    bool FStarted = false;
    bool FFinished = false;

    QList<TBatch> FBatches;  // runs still to start, in order
    std::unique_ptr<TFlashRun> FRun;  // the run in progress
    TBatch FRunBatch;
    std::map<TKey, TFlashResult> FResults;  // final state of every target that ended
    std::map<TKey, int> FEntryOf;           // plan index of every target to flash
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
