/*
 * Counts holds per LAN device address and bus address, so workers that share a controller keep it
 * held until the last of them releases it. Release is ignored for targets that were never held.
 */
#include "HeldTargets.h"

void THeldTargets::Hold(const QList<TTarget> &targets)
{
    for (const TTarget &t : targets)
        ++FByAddress[t.Ip][t.Bus];
}

void THeldTargets::Release(const QList<TTarget> &targets)
{
    for (const TTarget &t : targets) {
        auto address = FByAddress.find(t.Ip);
        if (address == FByAddress.end())
            continue;
        auto bus = address->find(t.Bus);
        if (bus == address->end())
            continue;
        // A bus is dropped when its count reaches zero, and an address is dropped when its last
        // bus goes, so HoldsAddress and IsEmpty stay exact.
        if (--*bus <= 0)
            address->erase(bus);
        if (address->isEmpty())
            FByAddress.erase(address);
    }
}

bool THeldTargets::Holds(const TTarget &target) const
{
    const auto address = FByAddress.constFind(target.Ip);
    if (address == FByAddress.cend())
        return false;
    // A LAN-side target counts as held whenever any bus behind its address is held, whatever its
    // own bus.
    return target.LanSide || address->contains(target.Bus);
}

bool THeldTargets::HoldsAddress(TIpv4 ip) const
{
    return FByAddress.contains(ip);
}
