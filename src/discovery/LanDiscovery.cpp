// Finding LAN devices by broadcast or by address, and the controllers behind them.
#include "LanDiscovery.h"

#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <chrono>
#include <thread>

using namespace zv;

namespace {

QString octets(const uint8_t *p)
{
    return QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

}  // namespace

QString HexPair(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

int SumBytes(const uint8_t *buf, int n)
{
    int sum = 0;
    for (int i = 0; i < n; ++i)
        sum += buf[i];
    return sum;
}

bool IsLanReply(const uint8_t *buf, int n)
{
    return (n == DiscoveryShortReplySize || n == DiscoveryLongReplySize) && (SumBytes(buf, n) & 0xFF) == 0;
}

TControllerData ParseLanReply(const uint8_t *buf, int n)
{
    TControllerData rec;
    rec.Ip = octets(buf + 0);
    rec.MASK = octets(buf + 4);
    rec.GW = octets(buf + 8);
    rec.Port = QString::number(buf[16] | (buf[17] << 8));
    QStringList pairs;
    for (int i = 23; i >= 18; --i)
        pairs << HexPair(buf[i]);
    rec.Sid = pairs.join(u'-');
    rec.Hw = QString::number(buf[25]);
    rec.Fw = QStringLiteral("%1.%2").arg(buf[26]).arg(buf[27]);
    if (n == DiscoveryLongReplySize) {
        rec.IP1 = octets(buf + 28);
        rec.IP2 = octets(buf + 32);
        rec.IP3 = octets(buf + 36);
        rec.IP4 = octets(buf + 40);
    }
    rec.IsConv = true;
    return rec;
}

QString LanReplyKey(const uint8_t *buf)
{
    return HexPair(buf[20]) + HexPair(buf[19]) + HexPair(buf[18]);
}

QString SerialKey(const TContrSid &sid)
{
    return HexPair(sid[3]) + HexPair(sid[4]) + HexPair(sid[5]);
}

bool TZvControllerBoot::GetDataFromLan(TControllerDict &Data)
{
    StopAll = false;
    FNet.Open();
    const QStringList locals = TNetClient::GetLocalAddress();
    const uint8_t request[] = {'Z', 'V'};
    uint8_t buf[RxBufSize];
    for (int i = 0; i < locals.size() && !StopAll.load(); ++i) {
        const QString &local = locals[i];
        SetPrg(i + 1, QStringLiteral("Ищем на интерфейсе: ") + local, static_cast<int>(locals.size()));
        FNet.SendBuf(QLatin1String(BroadcastAddress), DevicePort, request, sizeof request, local);
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(BroadcastListenMs);
        while (!StopAll.load() && std::chrono::steady_clock::now() < end) {
            // A short wait instead of a bare look: the same polling, without spinning a core.
            const int n = FNet.ReadBuf(buf, RxBufSize, PollSliceMs);
            if (!IsLanReply(buf, n))
                continue;
            TControllerData rec = ParseLanReply(buf, n);
            rec.Adapter = local + u'\\' + rec.Ip;
            Data[LanReplyKey(buf)] = rec;
        }
    }
    FNet.Close();
    SetPrg(0, QString(), 0);
    return true;
}

bool TZvControllerBoot::GetDataFromIP(const QString &Ip, TControllerDict &Data)
{
    StopAll = false;
    FNet.Open();
    const uint8_t request[] = {'Z', 'V'};
    // The reply counts only from the address asked, port 5001; a broadcast takes any.
    TNetPeer device;
    const bool anySender = Ip == QLatin1String(BroadcastAddress);
    if (anySender || TNetClient::PeerOf(Ip, DevicePort, device)) {
        FNet.SendBuf(Ip, DevicePort, request, sizeof request);
        const TDeadline deadline = DeadlineIn(UnicastDiscoveryWaitMs);
        uint8_t buf[RxBufSize];
        for (;;) {
            const int n = ReadFrom(anySender ? nullptr : &device, buf, RxBufSize, deadline);
            if (n == 0)
                break;
            if (n != DiscoveryShortReplySize && n != DiscoveryLongReplySize)
                continue;
            if (IsLanReply(buf, n)) {
                TControllerData rec = ParseLanReply(buf, n);
                rec.Adapter = u'\\' + rec.Ip;
                Data[LanReplyKey(buf)] = rec;
            }
            break;
        }
    }
    FNet.Close();
    return true;
}

bool TZvControllerBoot::GetControllers(TControllerDict &Data)
{
    FNet.Open();
    SetPrg(1, QString(), static_cast<int>(Data.size()));
    TControllerDict result;
    int k = 0;
    for (const auto &[lanKey, lan] : Data) {
        SetPrg(++k, QString(), -1);
        FContr_SidList.clear();
        TCanReply reply;
        CanReadWrite(lan.Ip, 0, can::ClassEnum, nullptr, 0, can::CmdEnumerate, 0, false, reply);
        const std::vector<TContrSid> serials = FContr_SidList;
        for (const TContrSid &sid : serials) {
            FContr_data = TContrdata{};
            const uint8_t ident[] = {sid[5], sid[4], sid[3], 0, 0, 0};
            CanReadWrite(lan.Ip, 0, can::ClassEnum, ident, sizeof ident, can::CmdEnumerate, 0, false, reply);
            if (FContr_data.BusAdr == 0)
                continue;
            TControllerData rec;
            rec.Ip = lan.Ip;
            rec.BusAdr = QString::number(FContr_data.BusAdr);
            rec.Sid = QLatin1String(ControllerSidPrefix) + HexPair(sid[3]) + u'-' + HexPair(sid[4]) + u'-'
                      + HexPair(sid[5]);
            rec.TypeAp = ShortTextToString(FContr_data.TypeAp);
            rec.Fw = ShortTextToString(FContr_data.VerFw);
            const QString key = SerialKey(sid);
            rec.IsConv = key == lanKey;
            result[key] = rec;
        }
    }
    Data = std::move(result);
    FNet.Close();
    return true;
}
