// The protocol engine: one class whose methods are every operation on the equipment.
// Its core (fields, the CAN exchange and the receive routine) lives in link/; each
// subsystem folder defines its own operations of it.
#pragma once

#include "CanFrame.h"
#include "ControllerRecords.h"
#include "NetSetOutcome.h"
#include "ZvControllerBootNetClient.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

// Controller firmware image buffer.
using TArrHex = std::array<uint8_t, zv::ArrHexSize>;
// One datagram of the RBus-over-LAN relay to readers.
using TRBusOverLanBuf = std::array<uint8_t, zv::RBusDatagramSize>;

class TZvControllerBoot {
public:
    TZvControllerBoot();
    ~TZvControllerBoot();
    TZvControllerBoot(const TZvControllerBoot &) = delete;
    TZvControllerBoot &operator=(const TZvControllerBoot &) = delete;

    // Properties.
    int ConQual() const { return FConQual; }
    void setConQual(int q) { FConQual = q; }
    bool NeedLog() const { return FNeedLog; }
    void setNeedLog(bool on) { FNeedLog = on; }
    const TLogProc &logPrc() const { return FLogProc; }
    void setLogPrc(TLogProc proc) { FLogProc = std::move(proc); }
    bool EnKeyColl() const { return FEnKeyColl; }
    void setEnKeyColl(bool on) { FEnKeyColl = on; }
    const TSetPrgProc &SetPrgProc() const { return FSetPrgProc; }
    void setSetPrgProc(TSetPrgProc proc) { FSetPrgProc = std::move(proc); }

    // Core (link/).
    void WriteLog(const QString &log) const;
    void SetPrg(int cnt, const QString &Text, int total) const;
    static bool GetBit(uint8_t value, int bit);
    static void SetBit(bool on, int &value, int bit);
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
    // it starts. ReadFrom returns the length of the next datagram from Dev (any sender when
    // Dev is null) that arrives before deadline, or 0 once the deadline has passed; every
    // other datagram, and every empty one, is dropped (a diagnostic line with NeedLog on)
    // and leaves the deadline where it is.
    using TDeadline = std::chrono::steady_clock::time_point;
    static TDeadline DeadlineIn(int ms);
    int ReadFrom(const TNetPeer *Dev, uint8_t *buf, int BufLen, TDeadline deadline);
    // Drops what is already queued on the endpoint (left over from an earlier exchange).
    void DropStale();

    // Discovery and controller settings (discovery/).
    bool GetDataFromLan(TControllerDict &Data);
    bool GetDataFromIP(const QString &Ip, TControllerDict &Data);
    bool GetControllers(TControllerDict &Data);
    bool GetControllersInfo(TControllerDict &Data);
    // Discovery at many addresses at once (a range typed by the operator): every address
    // is asked, at most one request per millisecond, and replies are taken until
    // UnicastDiscoveryWaitMs after the last request. One address is GetDataFromIP.
    bool GetDataFromIPRange(const QStringList &Ips, TControllerDict &Data);
    // The pieces that a search repeats for each LAN device; they leave StopAll alone.
    // GetDataFromIP without clearing the stop: one discovery request to Ip, its reply.
    bool QueryLanDevice(const QString &Ip, TControllerDict &Data);
    // Enumeration and identification behind one LAN device (key lanKey, record lan);
    // the controllers found are added to (or replace) records of Found. The endpoint
    // must be open.
    void EnumerateLanDevice(const QString &lanKey, const TControllerData &lan, TControllerDict &Found);
    // Controller information of one record, written into it when the controller answers.
    // The endpoint must be open.
    void QueryControllerInfo(TControllerData &entry);
    // Sends each record's settings after checking them (and, as the fields below ask,
    // after a probe of the new address), then waits for the devices at their new
    // addresses. True when every record was sent and, where asked, confirmed.
    bool SetNetSettings(const TControllerDict &Data);
    // The same with one outcome per record, in dictionary order; records under the keys
    // of gatewayAccepted may have a gateway outside their subnet (the operator said so).
    // Records without a device part in Adapter are skipped without an outcome.
    std::vector<TNetSetOutcome> ApplyNetSettings(const TControllerDict &Data,
                                                 const QStringList &gatewayAccepted = {});
    static int MakeNetPacket(const TControllerData &rec, uint8_t *packet42);
    // Before sending a new address, ask who answers there (another device: not sent).
    bool FProbeNewAddress = true;
    // After sending, wait until the device answers at its new address with its new settings.
    bool FConfirmNewSettings = true;
    int FConfirmTimeOut = zv::ConfirmTimeOutMs;

    // Firmware and service operations (firmware/).
    // Flashes the controller BusAdr behind Ip with the firmware file Ms (4-byte head, then
    // the image); Ms null flashes the image this engine loaded before.
    bool ContrFwUpdate(const QString &Ip, uint8_t BusAdr, const QByteArray *Ms);
    // With every channel flag false the call above; otherwise the readers on the chosen
    // RBus channels of the LAN controller Ip are flashed with Ms (null: the file loaded before).
    bool ContrFwUpdate(const QString &Ip, uint8_t BusAdr, const QByteArray *Ms, bool RbChan0, bool RbChan1,
                       bool RbChan2);
    bool RdrUpdateFw(const QString &Ip, uint8_t BusAdr, uint8_t RbChan);
    static uint8_t RdrUpdCRC(uint8_t C, uint8_t oldCRC);
    static uint8_t RdrCheckCRC(TRBusOverLanBuf ar, int len, int pos);
    int LanReadWrite(const QString &Ip, uint8_t RbChan, TRBusOverLanBuf bfTx, int TxN, TRBusOverLanBuf &bfRx);
    bool GetRdrData(const QString &Ip, uint8_t RbusChan, QString &ReadersData);
    static QString RdrInfoToStr(uint32_t V);
    bool ContrReboot(const QString &Ip, uint8_t BusAdr, uint8_t PwrChan);
    // Throws std::invalid_argument for a key text without digits or beyond 64 bits.
    bool SendKey(const QString &Ip, uint8_t BusAdr, bool IsExit, bool IsFace, const QString &Key);

    // Reply waits of the controller firmware transfer; tests of other things lower them.
    int FFwDataTimeOut = zv::fw::DataTimeOutMs;
    int FFwEndTimeOut = zv::fw::EndTimeOutMs;
    // After an accepted image: how long the controller may take to answer again.
    int FVerifyTimeOut = zv::fw::VerifyTimeOutMs;

    // Verification of a flash (firmware/): the controller's firmware version, as the
    // search writes Fw, by one information query; false when it does not answer.
    bool ReadContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw);
    // Repeats that query every VerifyIntervalMs until the controller answers or
    // FVerifyTimeOut ends (or a stop); true with Fw when it answered.
    bool AwaitContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw);
    // One reader channel of the reader branch of ContrFwUpdate: the transfer between the
    // channel pauses, then the reader's information. Without verify the channel's line
    // ends with that text, as ever; with verify it ends "Проверено: " + text or
    // "Нет ответа после прошивки" after a transfer that ended "Завершено", and a failed
    // transfer keeps its own status. Returns whether the transfer ended "Завершено";
    // Info gets the reader text (empty: no answer).
    bool FlashReaderChannel(const QString &Ip, uint8_t BusAdr, uint8_t RbChan, bool verify, QString &Info);

    // Server import (server/).
    // Imports the converters and controllers of the server's device tree; one record per
    // controller keyed by its driver Id. Throws ESoapError when a call after the
    // connection test fails.
    bool GetDataFromServer_All(const QString &Ip, const QString &login, const QString &pass, TControllerDict &Data);
    // Certificate trust of the import: the pin file ("" = the default beside the settings
    // file) and fingerprints this engine trusts without storing them. After a run refused
    // for the server's certificate, FRefusedCert holds its SHA-256 fingerprint, for the
    // operator to inspect and pin; the log then ends with "Сертификат сервера не доверен",
    // and the caller says "Ошибка подключения" when it gives the import up.
    QString FCertPinFile;
    QStringList FTrustedCerts;
    QString FRefusedCert;
    int FSoapConnectTimeOut = zv::SoapConnectTimeoutMs;
    int FSoapReceiveTimeOut = zv::SoapReceiveTimeoutMs;

    // Engine state that the operations share; public for the subsystem folders and tests.
    bool FNeedLog = false;
    TNetClient FNet;
    TLogProc FLogProc;
    TSetPrgProc FSetPrgProc;
    std::unique_ptr<TArrHex> FArrHex;
    int FEndHex = 0;
    int FIpTxRxTimeOut = zv::DefaultIpTxRxTimeOutMs;
    uint16_t FlastNNudp = 0;
    QByteArray FMsRdr;
    int FConQual = zv::worker::DefaultConQual;
    bool FEnKeyColl = false;
    // Datagrams sent again (CAN retransmissions, relay requests repeated byte for byte)
    // since the engine was made; callers take differences.
    quint64 FRetransmissions = 0;
    QByteArray FLastRelayRequest;
    // LAN devices that a search (enumeration, controller information, the import's
    // converter queries) serves at once, each on a thread with an engine of its own;
    // 1 serves them one after another on this engine.
    int FSearchWorkers = zv::worker::DefaultCount;

private:
    // One wait of an exchange: 4 for this exchange's acknowledgement, 16 for a frame that
    // answers what was asked, 0 when the wait is over.
    int CanRead(uint8_t BusAdr, TCanResult &Result);
    void DropDatagram(const TNetPeer &from, int n, const char *why) const;

    // The exchange in progress: its device, what it asked, and whether the device has
    // acknowledged it (replies that come before the acknowledgement are not its replies).
    TNetPeer FExDevice;
    bool FExAnySender = false;
    TCanAsked FExAsked;
    bool FExAckSeen = false;
};
