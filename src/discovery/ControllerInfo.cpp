// Reading type, serial, firmware and key counts of the controllers in a dictionary.
#include "LanDiscovery.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

using namespace zv;

bool TZvControllerBoot::GetControllersInfo(TControllerDict &Data)
{
    StopAll = false;
    SetPrg(0, QString(), static_cast<int>(Data.size()));
    FNet.Open();
    int k = 0;
    for (auto &[key, entry] : Data) {
        SetPrg(++k, QString(), -1);
        bool ok = false;
        const int bus = entry.BusAdr.toInt(&ok);
        if (!ok) {
            WriteLog(QStringLiteral("Неверный адрес на шине \"%1\" у %2").arg(entry.BusAdr, entry.Ip));
            continue;
        }
        const auto busAdr = static_cast<uint8_t>(bus & 0xFF);
        FContr_data = TContrdata{};
        TCanReply reply;
        if (!CanReadWrite(entry.Ip, busAdr, can::ClassInfo, nullptr, 0, can::CmdAddressAndVersion, 0, true, reply))
            continue;
        if (!CanReadWrite(entry.Ip, busAdr, can::ClassInfo, nullptr, 0, can::CmdTypeAndSerial, 0, true, reply))
            continue;

        TControllerData rec = entry;
        const TContrSid &sid = FContr_data.Sid;
        const QString serialKey = HexPair(sid[2]) + HexPair(sid[1]) + HexPair(sid[0]);
        rec.Hw = ShortTextToString(FContr_data.TypeCntr);
        rec.Sid = QLatin1String(ControllerSidPrefix) + HexPair(sid[2]) + u'-' + HexPair(sid[1]) + u'-'
                  + HexPair(sid[0]);
        rec.TypeAp = ShortTextToString(FContr_data.TypeAp);
        rec.Fw = ShortTextToString(FContr_data.VerFw);
        if (rec.ConvId == serialKey)
            rec.IsConv = true;
        if (FEnKeyColl
            && CanReadWrite(entry.Ip, busAdr, can::ClassInfo, nullptr, 0, can::CmdKeyStatistics, 0, true, reply)) {
            rec.Nkey = ShortTextToString(FContr_data.Nkey);
            rec.Nrasp = ShortTextToString(FContr_data.Nrasp);
            rec.Nintr = ShortTextToString(FContr_data.Nintr);
        }
        entry = rec;
    }
    SetPrg(0, QString(), 0);
    FNet.Close();
    return true;
}
