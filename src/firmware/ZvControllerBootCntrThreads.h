// The firmware worker: flashes a list of controllers (or their readers) one after another
// on its own thread, with its own engine and socket.
#pragma once

#include "ControllerRecords.h"

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QThread>

#include <functional>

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
    int FConQual = 3;

    const QStringList &ContrList() const { return FContrList; }

    // The engine's log callback: hands the line to the creating thread and waits for it.
    void SyncLog(const QString &text);

protected:
    void run() override;

private:
    void DoLog();

    QStringList FContrList;
    QString FlastLog;
};

// What one flashing command gives every worker.
struct TBootJob {
    QByteArray Firmware;
    bool Readers = false;               // flash readers on the chosen channels, not controllers
    bool RbChan[3] = {false, false, false};
    bool NeedLog = false;
    int ConQual = 3;
    TLogProc Log;                       // the owner thread's log callback
    std::function<void()> Finished;     // on the owner thread, once per worker that ended
};

// Splits the selection over up to maxWorkers workers (see SplitBootWork), marks every line
// as waiting through job.Log and starts the workers. Each worker deletes itself when it
// ends, after job.Finished was called for it (wired before the start, so a worker that
// ends at once is not missed). Returns the number of workers started: none for reader
// flashing without a channel.
int StartBootCntr(const QStringList &all, const QStringList &lanSide, int maxWorkers, const TBootJob &job);
