// Discovery and controller settings: the engine's operations of discovery/.
#pragma once

#include "ControllerRecords.h"
#include "NetSetOutcome.h"
#include "ZvEngineCore.h"
#include "ZvProtocol.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

class TZvDiscoveryEngine : public virtual TZvEngineCore {
public:
    TZvDiscoveryEngine() = default;
    // An engine on another endpoint than its own UDP socket (a worker's, see MakeTransport).
    explicit TZvDiscoveryEngine(std::unique_ptr<TTransport> transport) : TZvEngineCore(std::move(transport)) {}

    bool EnKeyColl() const { return FEnKeyColl; }
    void setEnKeyColl(bool on) { FEnKeyColl = on; }

    bool GetDataFromLan(TControllerDict &Data);
    bool GetDataFromIP(const QString &Ip, TControllerDict &Data);
    bool GetControllers(TControllerDict &Data);
    bool GetControllersInfo(TControllerDict &Data);
    // Discovery at many addresses at once (a range typed by the operator): every address
    // is asked, at most RangeRequestsPerMs requests a millisecond, and replies are taken until
    // UnicastDiscoveryWaitMs after the last request. One address is GetDataFromIP. An
    // address that is no target is skipped with a log line; a reply whose payload names
    // another address than its sender's is dropped with a log line.
    // OnReply, when given, sees each reply taken as it comes (a device that answers twice:
    // twice), on the calling thread, so that work on a device can start meanwhile.
    bool GetDataFromIPRange(const QStringList &Ips, TControllerDict &Data,
                            const std::function<void(const QString &key, const TControllerData &rec)> &OnReply = {});
    // The pieces that a search repeats for each LAN device.
    // GetDataFromIP without clearing the stop: one discovery request to Ip, its reply.
    // A reply whose payload names another address than Ip is dropped with a log line
    // unless keepForeign is set (a probe, which asks only whether anyone answers there).
    // An address that is no target (IsTargetIp) is refused with a log line.
    bool QueryLanDevice(TIpv4 Ip, TControllerDict &Data, bool keepForeign = false);
    // Enumeration and identification behind one LAN device (key lanKey, record lan);
    // the controllers found are added to (or replace) records of Found. The endpoint
    // must be open. True when the LAN device acknowledged the enumeration: its CAN side
    // answers, so its bus should carry controllers.
    bool EnumerateLanDevice(const QString &lanKey, const TControllerData &lan, TControllerDict &Found);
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

    bool FEnKeyColl = false;
    // LAN devices that a search (enumeration, controller information, the import's
    // converter queries) serves at once, each on a thread with an engine of its own;
    // 1 serves them one after another on this engine. Not the flashing workers' count.
    int FSearchWorkers = zv::search::MaxWorkers;
};
