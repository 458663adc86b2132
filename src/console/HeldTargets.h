// The controllers that running flashing runs hold: every command of the window that
// sends to a controller asks here first, so a reboot, a query or a second transfer never
// lands in the middle of a flash.
#pragma once

#include "BusTarget.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>

class THeldTargets {
public:
    // A worker's targets, held from its start until it ends.
    void Hold(const QList<TTarget> &targets);
    void Release(const QList<TTarget> &targets);

    // Whether a command to this controller would reach one that is being flashed: the
    // controller itself is held, or it is the LAN-side controller of an address through
    // which others are flashed (its reboot would take their link down).
    bool Holds(const TTarget &target) const;
    // Whether some controller behind this LAN device address is held: no second
    // transfer may go through it.
    bool HoldsAddress(TIpv4 ip) const;
    bool IsEmpty() const { return FByAddress.isEmpty(); }

private:
    // Per LAN device address: how many holds each bus address has there.
    QHash<TIpv4, QHash<uint8_t, int>> FByAddress;
};
