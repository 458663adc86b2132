// Reading type, serial, firmware and key counts of the controllers in a dictionary.
#include "LanDiscovery.h"
#include "SearchWorkers.h"
#include "DiscoveryEngine.h"
#include "SiteSearch.h"
#include "ZvControllerBootDeff.h"
#include "BusTarget.h"
#include "Messages.h"

using namespace zv;

void TZvDiscoveryEngine::QueryControllerInfo(TControllerData &entry)
{
    // The record's values were read where they entered; without both it is no target.
    if (!entry.Ip) {
        WriteLog(zv::msg::BadTargetIp(QString()));
        return;
    }
    if (!IsBusAddress(entry.BusAdr)) {
        WriteLog(entry.IpText() + QStringLiteral(": ") + BusAddressFault(entry.BusText()));
        return;
    }
    const TTarget target{*entry.Ip, entry.BusAdr};
    // A command counts only when answered with its own reply, not a status reply.
    auto ask = [&](uint8_t cmd, TCanReplyKind kind) -> std::optional<TContrdata> {
        const TCanResult r = CanExchange(target, can::ClassInfo, nullptr, 0, cmd, 0, true);
        if (r.Ok && r.Reply.Cls == can::ClassInfo && r.Reply.Cmd == cmd && r.Reply.Kind == kind)
            return r.Contr;
        return std::nullopt;
    };
    const std::optional<TContrdata> version = ask(can::CmdAddressAndVersion, TCanReplyKind::AddressAndVersion);
    if (!version)
        return;
    const std::optional<TContrdata> serial = ask(can::CmdTypeAndSerial, TCanReplyKind::TypeAndSerial);
    if (!serial)
        return;

    TControllerData rec = entry;
    const TContrSid &sid = serial->Sid;
    rec.Hw = TContrdata::Decimal(serial->TypeCntr);
    rec.Sid = ControllerSerial(sid[2], sid[1], sid[0]);
    rec.TypeAp = version->TypeApText();
    rec.Fw = version->VerFwText();
    if (rec.ConvId == SerialKey(sid[2], sid[1], sid[0]))
        rec.IsConv = true;
    if (FEnKeyColl) {
        if (const std::optional<TContrdata> keys = ask(can::CmdKeyStatistics, TCanReplyKind::None)) {
            rec.Nkey = keys->Nkey;
            rec.Nrasp = keys->Nrasp;
            rec.Nintr = keys->Nintr;
        }
    }
    entry = rec;
}

bool TZvDiscoveryEngine::GetControllersInfo(TControllerDict &Data)
{
    ReadControllersInfo(*this, Data);
    return true;
}

void ReadControllersInfo(TZvDiscoveryEngine &engine, TControllerDict &Data)
{
    std::vector<TControllerData *> entries;
    std::vector<std::optional<TIpv4>> addresses;
    for (auto &[key, entry] : Data) {
        entries.push_back(&entry);
        addresses.push_back(entry.Ip);
    }
    const std::vector<std::vector<int>> groups = GroupByAddress(addresses);
    if (engine.FSearchWorkers > 1 && groups.size() > 1) {
        // The controllers behind one LAN device, in dictionary order, on one worker; each
        // entry is written only by its own worker.
        engine.SetPrg(0, QString(), static_cast<int>(groups.size()));
        RunLanWorkers(
            engine, static_cast<int>(groups.size()),
            [&](TZvDiscoveryEngine &worker, int g) {
                for (const int i : groups[static_cast<size_t>(g)])
                    if (!worker.RunStop().Stopped())
                        worker.QueryControllerInfo(*entries[static_cast<size_t>(i)]);
            },
            [&engine](int done) { engine.SetPrg(done, QString(), -1); });
        engine.SetPrg(0, QString(), 0);
        return;
    }

    engine.SetPrg(0, QString(), static_cast<int>(Data.size()));
    engine.Endpoint().Open();
    int k = 0;
    for (auto &[key, entry] : Data) {
        // After a stop nothing more goes out; the entries not reached stay as given.
        if (engine.RunStop().Stopped())
            break;
        engine.SetPrg(++k, QString(), -1);
        engine.QueryControllerInfo(entry);
    }
    engine.SetPrg(0, QString(), 0);
    engine.Endpoint().Close();
}
