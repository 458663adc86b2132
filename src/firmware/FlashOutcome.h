// How one flashed target (a controller, or one reader channel of it) ended, and the
// summary of a whole flashing run.
#pragma once

#include "BusTarget.h"
#include "FlashEvent.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Skipped: nothing there to flash (a reader channel without a reader). Unchanged: the
// controller took the image and answers with the version it had before.
enum class TFlashResult { Ok, Failed, NoAnswer, Stopped, Skipped, Unchanged };

// How a controller transfer ended: the image taken ("Завершено"), broken off after the
// controller had answered (an exchange failure), refused by the controller (its error
// status) or by the tool (an image too large), never answered at all, or cut short by a stop.
enum class TTransferEnd { Accepted, Failed, Refused, NoAnswer, Stopped };

struct TFlashOutcome {
    TTarget Target;        // LanSide: the controller whose own LAN port is Target.Ip
    int Chan = -1;         // -1: the controller itself, else the reader's RBus channel
    TFlashResult Result = TFlashResult::Failed;
    QString Text;          // the target's last status text
    QString Before;        // version before the transfer; empty when unknown
    QString After;         // version (reader text) after it; empty when unknown
    qint64 ElapsedMs = 0;
    quint64 Retransmissions = 0;
    TTransferEnd Transfer = TTransferEnd::Failed;  // of a controller
    int Attempt = 1;       // 1 the first; 0: never tried (left alone by the plan)

};

// Whether another attempt may help: no answer, or an exchange broken off (not refused, not
// a version found wrong, which a second transfer of the same image would not change).
bool FlashRetryable(const TFlashOutcome &o);

// The journal's name of a result: "ok", "failed", "no-answer", "stopped", "skipped",
// "unchanged".
QString FlashResultName(TFlashResult r);


// The final state of a controller flash from its transfer and its verification. verify
// off: "Завершено" is the end. Otherwise answered/after say how the controller came back;
// expected (non-empty) must then equal after. A controller answering with the version it had
// before is unchanged, not updated.
struct TFlashVerdict {
    TFlashResult Result;
    TFlashEvent::State State;  // of the target's last event
    QString Text;
};
TFlashVerdict ControllerVerdict(TTransferEnd transfer, bool verify, bool answered, const QString &before,
                                const QString &after, const QString &expected, bool stopDuringWait);

// Counts of a run's targets by their final state.
struct TRunTally {
    int Ok = 0, Failed = 0, NoAnswer = 0, Stopped = 0, Skipped = 0, Unchanged = 0;
    void add(TFlashResult r);
};
// "Итог: успешно N, с ошибкой M, без ответа K, прервано S, время MM:SS", and
// ", пропущено P" after it when targets were skipped, ", без изменений U" when targets
// were flashed and kept their version.
QString RunSummaryText(const TRunTally &tally, qint64 elapsedMs);
// A duration as minutes and seconds, "MM:SS" (more minutes than 99 as they are).
QString MinutesSeconds(qint64 ms);
