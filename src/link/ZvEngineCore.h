// The core of the protocol engine: the endpoint, the log and progress callbacks, the CAN
// exchange and the receive routine, and the options every operation shares. Each
// subsystem folder derives its operations from it, virtually, so that the complete
// engine above them all has one core.
#pragma once

#include "BusTarget.h"
#include "CanFrame.h"
#include "ControllerRecords.h"
#include "RttEstimator.h"
#include "StopToken.h"
#include "Transport.h"
#include "ZvControllerBootNetClient.h"
#include "ZvProtocol.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// What an engine is set to, as one value: a worker's engine takes its owner's whole.
struct TEngineOptions {
    bool NeedLog = false;
    // The reply wait of an exchange that is given none (queries, keys, reboots, search).
    int ReplyWaitMs = zv::DefaultIpTxRxTimeOutMs;
    int ConQual = zv::worker::DefaultConQual;
    // Controller firmware: the reply waits of data blocks and of page and image ends, and
    // how long a controller may take to answer after an accepted image.
    int FwDataWaitMs = zv::fw::DataTimeOutMs;
    int FwEndWaitMs = zv::fw::EndTimeOutMs;
    int VerifyWaitMs = zv::fw::VerifyTimeOutMs;
    // Endpoints of the engines made for workers and broadcasts (none: UDP sockets).
    TTransportFactory Transport;
    // Round trips learnt per LAN device, shared with the process's other engines (none:
    // the process's table).
    std::shared_ptr<TRttTable> Rtt;
};

// The waits of one exchange: each transmission waits at most WaitMs for its answer, and
// the exchange fails once Transmissions such waits have passed without one.
struct TExchangeWait {
    int WaitMs = zv::DefaultIpTxRxTimeOutMs;
    int Transmissions = zv::MaxTransmissions;
};

class TZvEngineCore {
public:
    // The engine reaches the network only through transport (opened here); without one
    // it makes its own UDP endpoint (TNetClient). Engines of workers take theirs from
    // their owner's MakeTransport.
    explicit TZvEngineCore(std::unique_ptr<TTransport> transport = nullptr);
    ~TZvEngineCore();
    TZvEngineCore(const TZvEngineCore &) = delete;
    TZvEngineCore &operator=(const TZvEngineCore &) = delete;

    // The options, taken whole (between operations, never during one).
    const TEngineOptions &Options() const { return FOptions; }
    void SetOptions(const TEngineOptions &options);
    // A fresh endpoint as the options make them (a worker's, a broadcast's).
    std::unique_ptr<TTransport> MakeTransport() const;

    // Properties.
    int ConQual() const { return FOptions.ConQual; }
    void setConQual(int q) { FOptions.ConQual = q; }
    bool NeedLog() const { return FOptions.NeedLog; }
    void setNeedLog(bool on) { FOptions.NeedLog = on; }
    int ReplyWaitMs() const { return FOptions.ReplyWaitMs; }
    void setReplyWaitMs(int ms) { FOptions.ReplyWaitMs = ms; }
    const TLogProc &logPrc() const { return FLogProc; }
    void setLogPrc(TLogProc proc) { FLogProc = std::move(proc); }
    const TSetPrgProc &SetPrgProc() const { return FSetPrgProc; }
    void setSetPrgProc(TSetPrgProc proc) { FSetPrgProc = std::move(proc); }

    // The engine's endpoint, for the parts of an operation written outside the engine.
    TTransport &Endpoint() { return FNet; }
    // The run this engine works for (SetStop).
    const TStopToken &RunStop() const { return FStop; }
    // Datagrams sent again (CAN retransmissions, relay requests repeated byte for byte)
    // since the engine was made; callers take differences.
    quint64 Retransmissions() const { return FRetransmissions; }
    // The sequence number of the last CAN datagram; the next one follows it.
    uint16_t LastSequence() const { return FlastNNudp; }
    void setLastSequence(uint16_t seq) { FlastNNudp = seq; }

    void WriteLog(const QString &log) const;
    void SetPrg(int cnt, const QString &Text, int total) const;
    static void CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16);
    // Sends one command to the controller To and waits for its completion, each
    // transmission at most Wait (none: the options' reply wait, four transmissions); the
    // endpoint must be open.
    bool CanReadWrite(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen, uint8_t Cmd,
                      uint8_t Flags, bool Ext, TCanReply &Reply);
    // The same exchange with everything it decoded: the controller's report and, for an
    // enumeration, the serials announced (each once, in the order of arrival).
    TCanResult CanExchange(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen, uint8_t Cmd,
                           uint8_t Flags, bool Ext);
    TCanResult CanExchange(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen, uint8_t Cmd,
                           uint8_t Flags, bool Ext, TExchangeWait Wait);

    // The LAN device of a target as the endpoint sends to it; false (and a log line) for
    // an address that names no single device.
    bool ResolveDevice(const TTarget &To, TNetPeer &Device);

    // Replies are taken only from the device asked, within a wait whose end is fixed when
    // it starts. ReadFrom returns the length of the next datagram from Dev (any sender but
    // one from port 0 when Dev is null) that arrives before deadline, or 0 once the
    // deadline has passed; every other datagram, and every empty one, is dropped (a
    // diagnostic line with NeedLog on) and leaves the deadline where it is.
    using TDeadline = std::chrono::steady_clock::time_point;
    static TDeadline DeadlineIn(int ms);
    int ReadFrom(const TNetPeer *Dev, uint8_t *buf, int BufLen, TDeadline deadline);
    // Drops what is already queued on the endpoint (left over from an earlier exchange).
    void DropStale();
    // Gives the engine the run it works for (between operations, never during one): the
    // run's stop interrupts the endpoint's waits, and an interrupt of the run before is
    // taken back.
    void SetStop(const TStopToken &run);

private:
    // The engine's endpoint; FNet below is the operations' way to it.
    std::unique_ptr<TTransport> FTransport;
    TStopToken FRun;  // FStop
    TEngineOptions FOptions;
    TLogProc FLogProc;
    TSetPrgProc FSetPrgProc;
    uint16_t FlastNNudp = 0;
    quint64 FRetransmissions = 0;

protected:
    // Engine state that the operations of the subsystem folders share.
    TTransport &FNet;
    // The run this engine works for (SetStop): every wait ends when it is stopped. A
    // caller gives each run a token of its own before starting it.
    const TStopToken &FStop;

    // The exchange itself, with a device already resolved.
    TCanResult CanExchange(const TNetPeer &Device, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data,
                           uint8_t DataLen, uint8_t Cmd, uint8_t Flags, bool Ext, TExchangeWait Wait);
    // The wait the options give an exchange that names none.
    TExchangeWait DefaultWait() const { return TExchangeWait{FOptions.ReplyWaitMs, zv::MaxTransmissions}; }
    // Steps the sequence number for a new datagram and returns it.
    uint16_t NextSequence();
    void CountRetransmission() { ++FRetransmissions; }
    // A diagnostic line (NeedLog on) for a datagram that a wait dropped.
    void DropDatagram(const TNetPeer &from, int n, const char *why) const;

private:
    // One wait of an exchange, until deadline: until this exchange's acknowledgement, a
    // frame that answers what was asked, or the wait's end. An enumeration waits waitMs
    // more after each new announcement.
    TCanHeard CanRead(uint8_t BusAdr, TCanResult &Result, TDeadline deadline, int waitMs);
    // The shared round-trip estimate of a device (looked up when the device changes).
    TRttTable::TEntry &RttOf(const TNetPeer &device);

    // The exchange in progress: its device, what it asked, and whether the device has
    // acknowledged it (replies that come before the acknowledgement are not its replies).
    TNetPeer FExDevice;
    TCanAsked FExAsked;
    bool FExAckSeen = false;
    // The estimate of the last device exchanged with.
    TNetPeer FRttDevice;
    std::shared_ptr<TRttTable::TEntry> FRtt;
    // The endpoint's interrupt on FStop; released before the endpoint goes.
    TStopWake FStopWake;
};
