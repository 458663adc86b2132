// The round trip of a LAN device as TCP keeps it: a smoothed round trip and its variation,
// and from them the time after which an unanswered datagram is sent again. Every engine of
// the process that talks to a device shares that device's estimate (TRttTable), so that a
// worker that starts late starts with what the others learnt.
#pragma once

#include "Transport.h"

#include <map>
#include <memory>
#include <mutex>

class TRttEstimator {
public:
    // Before any sample, and never below this: the repeat of a datagram waits at least
    // this long (a loaded controller or host may take it).
    static constexpr double MinRtoMs = 50.0;
    // Before the first sample.
    static constexpr double InitialRtoMs = 1000.0;

    // A round trip of an exchange that was sent once (a repeated one gives none: its
    // answer could belong to any of its transmissions).
    void Sample(double ms);

    // When to send an unanswered datagram again: SRTT + 4 * RTTVAR, never below
    // MinRtoMs and never above ceilingMs (the exchange's own wait).
    int RtoMs(int ceilingMs) const;

    bool HasSample() const { return FHasSample; }
    double Srtt() const { return FSrtt; }
    double RttVar() const { return FRttVar; }

private:
    bool FHasSample = false;
    double FSrtt = 0;
    double FRttVar = 0;
};

// The estimates of the LAN devices of one process, keyed by the device's address and port.
// Thread-safe; an entry, once made, lives as long as the table.
class TRttTable {
public:
    class TEntry {
    public:
        void Sample(double ms);
        int RtoMs(int ceilingMs) const;

    private:
        mutable std::mutex FLock;
        TRttEstimator FEstimator;
    };

    // The entry of a device (made on first use).
    std::shared_ptr<TEntry> Of(const TNetPeer &device);

    // The table every engine of the process uses unless given another.
    static const std::shared_ptr<TRttTable> &Shared();

private:
    std::mutex FLock;
    std::map<std::pair<in_addr_t, uint16_t>, std::shared_ptr<TEntry>> FEntries;
};
