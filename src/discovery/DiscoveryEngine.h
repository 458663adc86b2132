// Discovery and controller settings: the engine's operations of discovery/.
#pragma once

#include "ControllerRecords.h"
#include "NetSetOutcome.h"
#include "ZvEngineCore.h"
#include "ZvProtocol.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

class TZvDiscoveryEngine : public virtual TZvEngineCore {
public:
    bool EnKeyColl() const { return FEnKeyColl; }
    void setEnKeyColl(bool on) { FEnKeyColl = on; }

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

    bool FEnKeyColl = false;
    // LAN devices that a search (enumeration, controller information, the import's
    // converter queries) serves at once, each on a thread with an engine of its own;
    // 1 serves them one after another on this engine.
    int FSearchWorkers = zv::worker::DefaultCount;
};
