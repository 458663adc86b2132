// What became of one record of a network-settings change: a typed value that each
// front end renders (grid row, memo, command-line output, exit code).
#pragma once

#include "ControllerRecords.h"

#include <QString>

enum class TNetSetStatus {
    Refused,    // failed a check before sending; text is the reason
    Taken,      // another LAN device already answers at the new address
    NotSent,    // the packet could not be sent, or the run was stopped before it
    Sent,       // sent; no confirmation was asked for
    Confirmed,  // the device answered at its new address with the new mask and gateway
    NoAnswer,   // sent, but the device did not answer at its new address in time
};

struct TNetSetOutcome {
    QString key;            // the record's key in the dictionary that was applied
    TControllerData record; // the settings as they were asked for
    TNetSetStatus status = TNetSetStatus::NotSent;
    QString text;           // the status for the operator ("Подтверждено", a reason, ...)

    // The device took the settings as far as this run can tell.
    bool succeeded() const { return status == TNetSetStatus::Confirmed || status == TNetSetStatus::Sent; }
    // Nothing was sent for this record.
    bool refused() const
    {
        return status == TNetSetStatus::Refused || status == TNetSetStatus::Taken || status == TNetSetStatus::NotSent;
    }
};
