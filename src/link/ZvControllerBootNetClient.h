// The engine's UDP endpoint: one unconnected UDP socket behind the transport interface.
#pragma once

#include "Transport.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <netinet/in.h>

class TNetClient final : public TTransport {
public:
    TNetClient() = default;
    ~TNetClient() override;
    TNetClient(const TNetClient &) = delete;
    TNetClient &operator=(const TNetClient &) = delete;

    // A fresh socket bound to any local address and a port the system picks.
    void Open() override;
    void Close() override;
    bool IsOpen() const override { return FSocket >= 0; }

    // Sends Count bytes to DestIP:DestPort; "255.255.255.255" is sent as a broadcast.
    // A non-empty BoundIP first re-binds the socket to that local address (new port);
    // a broadcast then leaves through the interface that owns the address. The binding
    // lasts until the next Open. Returns 1 on success, 0 on any error.
    int SendBuf(const QString &DestIP, int DestPort, const uint8_t *buf_tx, int Count,
                const QString &BoundIP = QString()) override;
    int SendTo(const TNetPeer &Dest, const uint8_t *buf_tx, int Count) override;

    // Waits at most FTimeOut ms (0: only a look) for one datagram. Returns its length
    // (its real length, even when longer than BufLen), or NoDatagram when none came.
    // BufLen bytes of buf_rx are always written. Socket errors throw std::system_error.
    // From, when given, receives the sender of a datagram.
    int ReadBuf(uint8_t *buf_rx, int BufLen, int FTimeOut, TNetPeer *From = nullptr) override;

    // The address that SendBuf sends DestIP to (dotted decimal or host name); false when
    // the text names no IPv4 address.
    static bool PeerOf(const QString &DestIP, int DestPort, TNetPeer &peer);

    // The local IPv4 addresses, dotted decimal, in the network stack's order.
    static QStringList GetLocalAddress();

    // Local port of the open socket (0 when closed); for diagnostics and tests.
    uint16_t LocalPort() const override;

    // Ends every wait of this endpoint at once, from any thread: a receive in progress
    // returns, and every later one (also after a new Open) finds nothing at once. Sends
    // still go out. For the owner of a worker that must stop now.
    void Interrupt() override;
    bool Interrupted() const override { return FInterrupted.load(); }
    void Resume() override;

private:
    bool bindTo(in_addr_t addr);
    bool setRcvTimeOut(std::chrono::microseconds wait);
    // Hands a copy of a datagram sent or received to the packet trace when one runs.
    void trace(bool outgoing, const uint8_t *bytes, int count, int wireLength, const sockaddr_in &peer);

    int FSocket = -1;
    unsigned FBoundIfIndex = 0;  // interface of the bound address, 0 when bound to any
    in_addr_t FBoundAddr = INADDR_ANY;
    std::chrono::microseconds FRcvTimeOut{-1};  // receive timeout set on the socket, -1 none yet
    uint16_t FTracePort = 0; // local port as the trace names it, 0 until first asked
    // Guards the socket's replacement against Interrupt from another thread.
    mutable std::mutex FSocketLock;
    std::atomic<bool> FInterrupted{false};
};
