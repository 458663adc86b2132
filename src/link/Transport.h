// The engine's door to the network: a datagram endpoint. TNetClient is the UDP one and
// the engine's default; a test may put an in-process one in its place.
#pragma once

#include "NetValues.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <arpa/inet.h>
#include <netinet/in.h>

// The sender of a received datagram: IPv4 address in network order and port. Port 0 is
// a real source port (a raw socket can send from it), never a sign of silence.
struct TNetPeer {
    in_addr_t Addr = INADDR_ANY;
    uint16_t Port = 0;
    bool operator==(const TNetPeer &) const = default;

    // The port of an address: a conversion, nothing to look up.
    static TNetPeer Of(TIpv4 ip, uint16_t port) { return TNetPeer{htonl(ip.Value), port}; }
};

class TTransport {
public:
    // What ReadBuf returns when no datagram came: a datagram, even an empty one from
    // port 0, always has a length of 0 or more.
    static constexpr int NoDatagram = -1;

    virtual ~TTransport() = default;

    // A fresh endpoint (any local address, a port of its own); Close gives it up.
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;

    // Sends Count bytes to DestIP:DestPort; "255.255.255.255" is a broadcast. A non-empty
    // BoundIP first binds the endpoint to that local address (a new port), until the
    // next Open. Returns 1 on success, 0 on any error.
    virtual int SendBuf(const QString &DestIP, int DestPort, const uint8_t *buf_tx, int Count,
                        const QString &BoundIP = QString()) = 0;
    // Sends Count bytes to a peer already resolved (never a broadcast): the path of every
    // exchange with a device, which resolves its address once. Returns 1 or 0 as SendBuf.
    virtual int SendTo(const TNetPeer &Dest, const uint8_t *buf_tx, int Count) = 0;

    // Waits at most FTimeOut ms (0: only a look) for one datagram. Returns its length
    // (its real length, even when longer than BufLen; 0 for an empty datagram), or
    // NoDatagram when none came or the endpoint was interrupted; BufLen bytes of buf_rx
    // are always written. From, when given, receives the sender of a datagram (and is
    // left meaningless when none came). Errors of the endpoint throw std::system_error.
    virtual int ReadBuf(uint8_t *buf_rx, int BufLen, int FTimeOut, TNetPeer *From = nullptr) = 0;

    // Ends every wait of this endpoint at once, from any thread: a receive in progress
    // returns, and every later one (also after a new Open) finds nothing at once. Sends
    // still go out.
    virtual void Interrupt() = 0;
    virtual bool Interrupted() const = 0;
    // Takes back an interrupt for a new run: the endpoint waits again (a fresh one when
    // it was open).
    virtual void Resume() = 0;

    // Local port of the open endpoint (0 when closed); for diagnostics and tests.
    virtual uint16_t LocalPort() const = 0;
};

// Makes the endpoint of an engine (a worker's, a broadcast's); none given means UDP.
using TTransportFactory = std::function<std::unique_ptr<TTransport>()>;

// A peer as "a.b.c.d", for log lines.
QString PeerText(const TNetPeer &peer);
