// The firmware worker: flashes a list of controllers (or their readers) one after another
// on its own thread, with its own engine and socket.
#pragma once

#include "ControllerRecords.h"
#include "FlashOutcome.h"
#include "Journal.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QJsonObject>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QThread>

#include <functional>

class TZvFirmwareEngine;

class TBootCntr : public QThread {
    Q_OBJECT
public:
    // Lines are address + "=" + bus address, a leading "+" marking the controller whose own
    // LAN interface carries the address. The list is copied. Not suspended: starts at once.
    TBootCntr(bool CreateSuspennded, const QStringList &ContrList, QObject *parent = nullptr);
    ~TBootCntr() override;

    // Set before the thread starts.
    bool FRbChan0 = false;
    bool FRbChan1 = false;
    bool FRbChan2 = false;
    bool Fneedlog = false;
    // The firmware file. Every worker of one command shares the same bytes; nothing
    // writes them, so no worker disturbs another (a null array: nothing to flash).
    QByteArray Fstr;
    TSetPrgProc FSetPrgProc;  // not read by the worker
    // Called on the thread that created the worker, which must run an event loop.
    TLogProc FLogProc;
    int FConQual = zv::worker::DefaultConQual;
    // Verification after each transfer (see TBootJob).
    bool FVerify = false;
    int FVerifyTimeOut = zv::fw::VerifyTimeOutMs;
    QString FExpectVersion;
    // One journal record per target; FImage describes the file for it.
    TJournal FJournal;
    QJsonObject FImage;
    // Called on the creating thread with each target's final state.
    std::function<void(const TFlashOutcome &)> FOutcomeProc;

    const QStringList &ContrList() const { return FContrList; }

    // The engine's log callback: hands the line to the creating thread and waits for it.
    void SyncLog(const QString &text);

protected:
    void run() override;

private:
    void DoLog();
    void flashController(TZvFirmwareEngine &engine, const QString &ip, uint8_t bus, bool lan, const QByteArray *ms);
    void flashReaders(TZvFirmwareEngine &engine, const QString &ip, uint8_t bus, bool lan, const QByteArray *ms);
    // Journal record and hand-off of one target's final state.
    void finish(const TFlashOutcome &o);
    // The engine's log: remembers each target's last status text, then SyncLog.
    void engineLog(const QString &line);
    QString lastText(const QString &ip, uint8_t bus, int chan) const;

    QStringList FContrList;
    QString FlastLog;
    QHash<QString, QString> FLastStatus;  // "ip&bus&chan" -> last status text
    bool FJournalFailed = false;
};

// What one flashing command gives every worker.
struct TBootJob {
    QByteArray Firmware;
    bool Readers = false;               // flash readers on the chosen channels, not controllers
    bool RbChan[zv::rbus::Channels] = {false, false, false};
    bool NeedLog = false;
    int ConQual = zv::worker::DefaultConQual;
    // After each transfer the target is checked (controllers: version before and after;
    // readers: their information again), waiting up to VerifyTimeOutMs for a controller
    // to come back; a controller reporting another version than ExpectVersion (when set)
    // failed.
    bool Verify = true;
    int VerifyTimeOutMs = zv::fw::VerifyTimeOutMs;
    QString ExpectVersion;
    TJournal Journal;                   // one record per target (no path: none)
    QString ImageName;                  // the firmware file's name, for the journal
    std::function<void(const TFlashOutcome &)> Outcome;  // on the owner thread, per target
    TLogProc Log;                       // the owner thread's log callback
    std::function<void()> Finished;     // on the owner thread, once per worker that ended
};

// Splits the selection over up to maxWorkers workers (see SplitBootWork), marks every line
// as waiting through job.Log and starts the workers. Each worker deletes itself when it
// ends, after job.Finished was called for it (wired before the start, so a worker that
// ends at once is not missed). Returns the number of workers started: none for reader
// flashing without a channel.
int StartBootCntr(const QStringList &all, const QStringList &lanSide, int maxWorkers, const TBootJob &job);
