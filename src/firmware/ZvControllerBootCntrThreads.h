// The firmware worker: flashes a list of controllers (or their readers) one after another
// on its own thread, with its own engine and socket.
#pragma once

#include "BusTarget.h"
#include "ControllerRecords.h"
#include "FlashEvent.h"
#include "FlashOutcome.h"
#include "Journal.h"
#include "StopToken.h"
#include "ZvEngineCore.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QThread>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>
#include <variant>

class TZvFirmwareEngine;
class TRunMeter;

// Shared by the workers of a campaign: its failures, counted by each worker as a target
// ends (before the next one starts), and its hold: once set, no further target starts.
struct TRunGate {
    std::atomic<bool> Hold{false};
    std::atomic<int> Failures{0};
    int Limit = 0;  // failures that set the hold; 0: none
    void Failed()
    {
        if (Limit > 0 && Failures.fetch_add(1) + 1 >= Limit)
            Hold.store(true);
    }
};

class TBootCntr : public QThread {
    Q_OBJECT
public:
    // The targets, in order; the LAN-side target of an address is flashed after the others
    // of that address. The list is copied. Not suspended: starts at once.
    TBootCntr(bool CreateSuspennded, const QList<TTarget> &ContrList, QObject *parent = nullptr);
    ~TBootCntr() override;

    // Set before the thread starts.
    bool FRbChan0 = false;
    bool FRbChan1 = false;
    bool FRbChan2 = false;
    // The engine's options, copied whole into the worker's engine (its endpoint is made
    // by their transport factory).
    TEngineOptions FEngineOptions;
    // The firmware file. Every worker of one command shares the same bytes; nothing
    // writes them, so no worker disturbs another (a null array: nothing to flash).
    QByteArray Fstr;
    TSetPrgProc FSetPrgProc;  // not read by the worker
    // Called on the thread that created the worker, which must run an event loop: the
    // plain log lines, and the events of the targets (without FEventProc each event goes
    // to FLogProc as its status line). They are queued, never waited for, in the order
    // the worker made them; a burst of progress of one target reaches them as its latest.
    // Whatever the worker made is delivered before its finished signal is served.
    TLogProc FLogProc;
    TFlashEventProc FEventProc;
    // The run this worker belongs to: its stop ends the worker (set before the start).
    TStopToken FStop;
    // Verification after each transfer (see TBootJob).
    bool FVerify = false;
    QString FExpectVersion;
    // See TBootJob.
    QString FAlreadyAt;
    int FAttempt = 1;
    std::shared_ptr<TRunGate> FGate;
    // One journal record per target as its transfer begins, one as it ends; FImage
    // describes the file for them.
    TJournal FJournal;
    QJsonObject FImage;
    // Called on the creating thread with each target's final state, after its last event.
    std::function<void(const TFlashOutcome &)> FOutcomeProc;
    // The run's byte count, shared by its workers (none: not counted).
    std::shared_ptr<TRunMeter> FMeter;

    const QList<TTarget> &ContrList() const { return FContrList; }

protected:
    void run() override;

private:
    // What the worker hands to the creating thread, in the order it came.
    using TMail = std::variant<QString, TFlashEvent, TFlashOutcome>;
    // Queues one piece for the creating thread; a progress event replaces the progress of
    // its target that is still waiting there.
    void post(TMail mail);
    // On the creating thread: hands over what is queued, one piece at a time, so that a
    // callback that serves events meanwhile never sees a later piece before an earlier one.
    void deliver();
    // False when the controller was verified without a transfer (the image not handed to the engine).
    bool flashController(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms);
    void flashReaders(TZvFirmwareEngine &engine, const TTarget &target, const QByteArray *ms);
    // The journal record of a target whose transfer begins (o without After).
    void started(const TFlashOutcome &o);
    // Journal record and hand-off of one target's final state.
    void finish(const TFlashOutcome &o);
    void engineLog(const QString &line);
    // An event of the target being flashed: remembered as its last, then queued for the
    // creating thread.
    void engineEvent(TFlashEvent e);
    // The last event of the current target's channel (none yet: a Waiting one).
    TFlashEvent lastEvent(int chan) const;

    QList<TTarget> FContrList;
    TTarget FCurrent;
    std::mutex FMailLock;
    QList<TMail> FMail;          // not yet handed over
    bool FMailPosted = false;    // a delivery is on its way to the creating thread
    QHash<int, TFlashEvent> FLastEvent;  // of the current target, by channel
    qint64 FTargetAcked = 0;             // bytes the current target (channel) acknowledged
    bool FJournalFailed = false;
};

// What one flashing command gives every worker.
struct TBootJob {
    QByteArray Firmware;
    bool Readers = false;               // flash readers on the chosen channels, not controllers
    bool RbChan[zv::rbus::Channels] = {false, false, false};
    // Every worker's engine gets these whole: the log, the relay quality, the reply waits
    // of the blocks (FwDataWaitMs, FwEndWaitMs) and how long a controller may take to
    // come back after its image (VerifyWaitMs), the endpoint factory.
    TEngineOptions Engine;
    // After each transfer the target is checked (controllers: version before and after;
    // readers: their information again); a controller reporting another version than
    // ExpectVersion (when set) failed.
    bool Verify = true;
    QString ExpectVersion;
    // A controller whose version read before the transfer is this one already took the
    // image (its final acknowledgement was lost): it is verified, not flashed again.
    QString AlreadyAt;
    int Attempt = 1;                    // of every target of the job, for the journal
    // Counts the failures; once held, the workers start no further target (those under way finish).
    std::shared_ptr<TRunGate> Gate;
    TJournal Journal;                   // records per target (no path: none)
    QString ImageName;                  // the firmware file's name, for the journal
    std::function<void(const TFlashOutcome &)> Outcome;  // on the owner thread, per target
    TLogProc Log;                       // the owner thread's log callback (plain lines)
    TFlashEventProc Event;              // on the owner thread, every event of every target
    TStopToken Stop;                    // the run's stop, shared by its workers
    std::shared_ptr<TRunMeter> Meter;   // the run's byte count (TFlashRun::Meter), if kept
    std::function<void()> Finished;     // on the owner thread, once per worker that ended
};

// Splits the selection over up to maxWorkers workers (see SplitBootWork), marks every
// target as waiting through job.Event (job.Log without it) and starts the workers. Each
// worker deletes itself when it ends, after job.Finished was called for it (wired before
// the start, so a worker that ends at once is not missed). Returns the number of workers
// started: none for reader flashing without a channel. Targets that the target parser
// would refuse (bus address 0, a bad address) get no waiting event; their worker ends
// there with a line saying why.
int StartBootCntr(const QList<TTarget> &all, int maxWorkers, const TBootJob &job);
