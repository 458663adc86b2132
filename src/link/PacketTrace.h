// Packet trace: every datagram the engine's UDP endpoints send or receive, written to a
// pcapng file (raw IPv4 with IPv4/UDP headers made up from the addresses) that Wireshark
// and tshark open. Endpoints only queue a copy; one writer thread does the disk work, so
// an endpoint never waits on the disk and a failing disk never fails an operation.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// One datagram as an endpoint saw it. Addresses and ports in host order; a local address
// of 0 (socket bound to any address) is filled in by the writer from the routing table.
struct TTracedDatagram {
    int64_t timeUs = 0;  // microseconds since 1970-01-01 UTC
    bool outgoing = false;
    uint32_t localAddr = 0;
    uint16_t localPort = 0;
    uint32_t peerAddr = 0;
    uint16_t peerPort = 0;
    uint32_t originalLength = 0;  // length on the wire; the bytes may be fewer
    QByteArray bytes;
};

class TPacketTrace {
public:
    TPacketTrace() = default;
    ~TPacketTrace();
    TPacketTrace(const TPacketTrace &) = delete;
    TPacketTrace &operator=(const TPacketTrace &) = delete;

    // The trace that every engine's endpoint writes to.
    static TPacketTrace &Global()
    {
        static TPacketTrace trace;
        return trace;
    }

    // Creates the file and starts the writer; a trace already running is stopped first.
    // False with the reason in error when the file cannot be created.
    bool Start(const QString &path, QString &error);
    // Writes what is queued, closes the file and ends the writer thread.
    void Stop();
    bool IsOn() const { return FOn.load(std::memory_order_relaxed); }
    QString Path() const;

    // Queues one datagram; returns at once. Does nothing when the trace is off.
    void Record(TTracedDatagram d);
    // Receives a log line, on the writer thread, when writing fails (the trace then ends)
    // and once when datagrams had to be dropped because the queue was full.
    void setErrorProc(std::function<void(const QString &)> proc);

    // Datagrams the file holds: after a failed write the file is cut back to its last
    // whole block and this counts exactly the packets left in it.
    int64_t Written() const { return FWritten.load(); }
    int64_t Dropped() const { return FDropped.load(); }

    // Longest queue before datagrams are dropped rather than memory taken without end.
    static constexpr size_t MaxQueued = 200000;
    // The writer writes what is queued every WriterPeriodMs, or at once when WakeBatch
    // datagrams wait.
    static constexpr int WriterPeriodMs = 20;
    static constexpr size_t WakeBatch = 4096;

    // The bytes of the file's head (section and interface blocks) and of one packet block;
    // pure functions, for the writer and for tests.
    static QByteArray FileHead();
    static QByteArray PacketBlock(const TTracedDatagram &d, uint16_t ipId);

    // Timestamp for a datagram seen now.
    static int64_t NowUs();

private:
    void writerLoop();
    uint32_t localAddressFor(uint32_t peer);
    void fail(const QString &why);

    mutable std::mutex FLock;
    std::condition_variable FWake;
    std::deque<TTracedDatagram> FQueue;
    bool FStopping = false;
    std::atomic<bool> FOn{false};
    std::thread FWriter;
    int FFd = -1;
    QString FPath;
    std::function<void(const QString &)> FErrorProc;
    std::atomic<int64_t> FWritten{0};
    std::atomic<int64_t> FDropped{0};
    bool FDropReported = false;
    std::map<uint32_t, uint32_t> FRouteCache;  // writer thread only
    uint16_t FIpId = 0;                        // writer thread only
    int64_t FCommitted = 0;                    // writer thread only: the file's length in whole blocks
};
