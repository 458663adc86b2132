// What happened to one flashed target: a controller, or one reader channel of it. The
// workers hand these to the front ends, which show them by target; the status line is
// one rendering of an event (see StatusLine in firmware/).
#pragma once

#include "BusTarget.h"

#include <QString>

#include <functional>

struct TFlashEvent {
    enum class State {
        Waiting,     // in the queue of its worker
        Boot,        // a reader entered its boot loader
        Progress,    // Percent of the transfer sent
        Done,        // the transfer ended and the device took it
        Failed,      // the transfer failed, or the device reported another version
        BootFailed,  // a reader did not enter its boot loader
        Stopped,     // the run was stopped
        Verified,    // the device answered after the transfer (Text names what it said)
        NoAnswer,    // the device did not answer after the transfer
        Info,        // a reader's information after the transfer (empty: no answer)
        Skipped,     // nothing to flash there: no reader on the channel
        NotStarted,  // the run ended (was stopped) before the target's turn came
    };

    TTarget Target;
    int Chan = -1;  // -1: the controller itself, else the reader's RBus channel
    State Status = State::Failed;
    int Percent = -1;  // Progress only
    QString Text;      // the status text shown for it ("40%", "Завершено", ...)

    bool operator==(const TFlashEvent &) const = default;
};

using TFlashEventProc = std::function<void(const TFlashEvent &)>;
