// Reading type, serial, firmware and key counts of the controllers in a dictionary.
#include "LanDiscovery.h"
#include "SearchWorkers.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

using namespace zv;

void TZvControllerBoot::QueryControllerInfo(TControllerData &entry)
{
    bool ok = false;
    const int bus = entry.BusAdr.toInt(&ok);
    if (!ok || bus < 0 || bus > MaxBusAdr) {
        WriteLog(QStringLiteral("Неверный адрес на шине \"%1\" у %2").arg(entry.BusAdr, entry.Ip));
        return;
    }
    const auto busAdr = static_cast<uint8_t>(bus);
    FContr_data = TContrdata{};
    TCanReply reply;
    // A command counts only when answered with its own reply, not a status reply.
    const QString ip = entry.Ip;
    auto ask = [&](uint8_t cmd, uint8_t kind) {
        return CanReadWrite(ip, busAdr, can::ClassInfo, nullptr, 0, cmd, 0, true, reply)
               && reply.Cls == can::ClassInfo && reply.Cmd == cmd && reply.Kind == kind;
    };
    if (!ask(can::CmdAddressAndVersion, can::KindAddressAndVersion))
        return;
    if (!ask(can::CmdTypeAndSerial, can::KindTypeAndSerial))
        return;

    TControllerData rec = entry;
    const TContrSid &sid = FContr_data.Sid;
    const QString serialKey = SerialKey(sid[2], sid[1], sid[0]);
    rec.Hw = ShortTextToString(FContr_data.TypeCntr);
    rec.Sid = ControllerSid(sid[2], sid[1], sid[0]);
    rec.TypeAp = ShortTextToString(FContr_data.TypeAp);
    rec.Fw = ShortTextToString(FContr_data.VerFw);
    if (rec.ConvId == serialKey)
        rec.IsConv = true;
    if (FEnKeyColl && ask(can::CmdKeyStatistics, can::KindNone)) {
        rec.Nkey = ShortTextToString(FContr_data.Nkey);
        rec.Nrasp = ShortTextToString(FContr_data.Nrasp);
        rec.Nintr = ShortTextToString(FContr_data.Nintr);
    }
    entry = rec;
}

bool TZvControllerBoot::GetControllersInfo(TControllerDict &Data)
{
    StopAll = false;
    std::vector<TControllerData *> entries;
    QStringList addresses;
    for (auto &[key, entry] : Data) {
        entries.push_back(&entry);
        addresses << entry.Ip;
    }
    const std::vector<std::vector<int>> groups = GroupByAddress(addresses);
    if (FSearchWorkers > 1 && groups.size() > 1) {
        // The controllers behind one LAN device, in dictionary order, on one worker; each
        // entry is written only by its own worker.
        SetPrg(0, QString(), static_cast<int>(groups.size()));
        RunLanWorkers(
            *this, static_cast<int>(groups.size()),
            [&](TZvControllerBoot &engine, int g) {
                for (const int i : groups[static_cast<size_t>(g)])
                    engine.QueryControllerInfo(*entries[static_cast<size_t>(i)]);
            },
            [this](int done) { SetPrg(done, QString(), -1); });
        SetPrg(0, QString(), 0);
        return true;
    }

    SetPrg(0, QString(), static_cast<int>(Data.size()));
    FNet.Open();
    int k = 0;
    for (auto &[key, entry] : Data) {
        SetPrg(++k, QString(), -1);
        QueryControllerInfo(entry);
    }
    SetPrg(0, QString(), 0);
    FNet.Close();
    return true;
}
