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
    // Never below this: a repeat sooner than that would mostly catch answers on their way
    // from a loaded host. Repeats are harmless to the device (it answers a repeated
    // sequence number from its memory, the bus sees the command once), so the floor is
    // kept low: on a link of a few milliseconds a lost datagram costs a few round trips.
    static constexpr double MinRtoMs = 10.0;
    // Before the first sample.
    static constexpr double InitialRtoMs = 250.0;

    explicit TRttEstimator(double floorMs = MinRtoMs) : FFloorMs(floorMs) {}

    // A round trip of an exchange that was sent once (a repeated one gives none: its
    // answer could belong to any of its transmissions).
    void Sample(double ms);

    // When to send an unanswered datagram again: SRTT + 4 * RTTVAR, never below the
    // floor and never above ceilingMs (the exchange's own wait).
    int RtoMs(int ceilingMs) const;

    bool HasSample() const { return FHasSample; }
    double Srtt() const { return FSrtt; }
    double RttVar() const { return FRttVar; }

private:
    double FFloorMs;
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

        // A page written by a controller: the time from the device's acknowledgement to
        // the controller's reply, and after how long without that reply the block is sent
        // again (the device answers the repeat from its memory). Never below
        // MinAnswerWaitMs: the controller is writing.
        void SampleAnswer(double ms);
        int AnswerWaitMs(int ceilingMs) const;

        static constexpr double MinAnswerWaitMs = 50.0;

    private:
        mutable std::mutex FLock;
        TRttEstimator FEstimator;
        TRttEstimator FAnswer{MinAnswerWaitMs};
    };

    // The entry of a device (made on first use).
    std::shared_ptr<TEntry> Of(const TNetPeer &device);

    // The table every engine of the process uses unless given another.
    static const std::shared_ptr<TRttTable> &Shared();

private:
    std::mutex FLock;
    std::map<std::pair<in_addr_t, uint16_t>, std::shared_ptr<TEntry>> FEntries;
};
