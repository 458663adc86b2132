// The core of the protocol engine: the endpoint, the log and progress callbacks, the CAN
// exchange and the receive routine, and the options every operation shares. Each
// subsystem folder derives its operations from it, virtually, so that the complete
// engine above them all has one core.
#pragma once

#include "CanFrame.h"
#include "ControllerRecords.h"
#include "StopToken.h"
#include "Transport.h"
#include "ZvControllerBootNetClient.h"
#include "ZvProtocol.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class TZvEngineCore {
public:
    // The engine reaches the network only through transport (opened here); without one
    // it makes its own UDP endpoint (TNetClient).
    explicit TZvEngineCore(std::unique_ptr<TTransport> transport = nullptr);
    ~TZvEngineCore();
    TZvEngineCore(const TZvEngineCore &) = delete;
    TZvEngineCore &operator=(const TZvEngineCore &) = delete;

    // Properties.
    int ConQual() const { return FConQual; }
    void setConQual(int q) { FConQual = q; }
    bool NeedLog() const { return FNeedLog; }
    void setNeedLog(bool on) { FNeedLog = on; }
    const TLogProc &logPrc() const { return FLogProc; }
    void setLogPrc(TLogProc proc) { FLogProc = std::move(proc); }
    const TSetPrgProc &SetPrgProc() const { return FSetPrgProc; }
    void setSetPrgProc(TSetPrgProc proc) { FSetPrgProc = std::move(proc); }

    void WriteLog(const QString &log) const;
    void SetPrg(int cnt, const QString &Text, int total) const;
    static void CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16);
    // Sends one command to the controller at BusAdr behind the LAN device Ip and waits
    // for its completion; the endpoint must be open.
    bool CanReadWrite(const QString &Ip, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data, uint8_t DataLen,
                      uint8_t Cmd, uint8_t Flags, bool Ext, TCanReply &Reply);
    // The same exchange with everything it decoded: the controller's report and, for an
    // enumeration, the serials announced (each once, in the order of arrival).
    TCanResult CanExchange(const QString &Ip, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data, uint8_t DataLen,
                           uint8_t Cmd, uint8_t Flags, bool Ext);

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

public:
    // Engine state that the operations share; public for the subsystem folders and tests.
    bool FNeedLog = false;
    TTransport &FNet;
    TLogProc FLogProc;
    TSetPrgProc FSetPrgProc;
    // The run this engine works for (SetStop): every wait ends when it is stopped. A
    // caller gives each run a token of its own before starting it.
    const TStopToken &FStop;
    int FIpTxRxTimeOut = zv::DefaultIpTxRxTimeOutMs;
    uint16_t FlastNNudp = 0;
    int FConQual = zv::worker::DefaultConQual;
    // Datagrams sent again (CAN retransmissions, relay requests repeated byte for byte)
    // since the engine was made; callers take differences.
    quint64 FRetransmissions = 0;

protected:
    // A diagnostic line (NeedLog on) for a datagram that a wait dropped.
    void DropDatagram(const TNetPeer &from, int n, const char *why) const;

private:
    // One wait of an exchange: until this exchange's acknowledgement, a frame that
    // answers what was asked, or the wait's end.
    TCanHeard CanRead(uint8_t BusAdr, TCanResult &Result);

    // The exchange in progress: its device, what it asked, and whether the device has
    // acknowledged it (replies that come before the acknowledgement are not its replies).
    TNetPeer FExDevice;
    TCanAsked FExAsked;
    bool FExAckSeen = false;
    // The endpoint's interrupt on FStop; released before the endpoint goes.
    TStopWake FStopWake;
};
