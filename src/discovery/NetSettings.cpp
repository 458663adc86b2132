// Writing new network settings into LAN devices.
#include "DiscoveryEngine.h"
#include "IPFunctionLib.h"
#include "LanDiscovery.h"
#include "NetSettingsCheck.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <algorithm>
#include <chrono>
#include <cstring>

using namespace zv;

namespace {

void putAddress(uint8_t *p, TIpv4 address)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(address.Value >> (24 - 8 * i));
}

// What a settings record needs before a packet can be built from it; empty when complete.
QString missingPart(const TControllerData &rec)
{
    if (!rec.Ip)
        return QStringLiteral("не задан адрес");
    if (!rec.Lan->MASK)
        return QStringLiteral("не задана маска");
    if (!rec.Lan->GW)
        return QStringLiteral("не задан шлюз");
    if (!rec.Sid)
        return QStringLiteral("неполный MAC-адрес");
    return QString();
}

}  // namespace

int TZvDiscoveryEngine::MakeNetPacket(const TControllerData &rec, uint8_t *packet42)
{
    uint8_t *p = packet42;
    std::memset(p, 0xFF, NetPacketSize);
    putAddress(p + 0, rec.Ip.value_or(TIpv4{}));
    putAddress(p + 4, rec.Lan->MASK.value_or(TIpv4{}));
    putAddress(p + 8, rec.Lan->GW.value_or(TIpv4{}));
    p[16] = static_cast<uint8_t>(DevicePort & 0xFF);
    p[17] = static_cast<uint8_t>(DevicePort >> 8);
    // The MAC goes last octet first: byte 18 is the sixth pair of the text.
    if (rec.Sid)
        for (size_t pair = 0; pair < 6; ++pair)
            p[23 - pair] = (*rec.Sid)[pair];
    const std::optional<TIpv4> *extra[] = {&rec.Lan->IP1, &rec.Lan->IP2, &rec.Lan->IP3, &rec.Lan->IP4};
    for (int i = 0; i < 4; ++i)
        if (*extra[i])
            putAddress(p + 24 + 4 * i, **extra[i]);
    p[NetPacketSize - 1] = ZeroSumByte(ByteSum(p, NetPacketSize - 1));
    return NetPacketSize;
}

namespace {

using Clock = std::chrono::steady_clock;

// Who the memo names: the device's MAC, or its address when the record has none.
QString deviceName(const TControllerData &rec, const QString &device)
{
    return rec.Sid ? rec.Sid->Text() : device;
}

// A record sent and awaited at its new address.
struct Awaited {
    size_t outcome;   // index into the outcomes
    TNetPeer device;  // the new address and port 5001, where the requests go: the only sender that confirms
    uint32_t ip = 0, mask = 0, gw = 0;
    std::optional<TMac> mac;  // none when the record's MAC text is not one: nothing answers
};

// The reply of the awaited device, from its new address, with the settings it was sent.
// The settings packet may have gone out by broadcast, so anyone could forge the payload;
// only the sender tells that the device itself took the address.
bool answersWithNewSettings(const TLanReply &reply, const TNetPeer &from, const Awaited &w)
{
    return from.Port != 0 && from == w.device && w.mac && reply.Mac == *w.mac && reply.Ip == w.ip && reply.Mask == w.mask
           && reply.Gw == w.gw;
}

// Repeats a discovery request to every awaited new address each ConfirmRepeatMs until
// each device has answered there with its new settings, the engine's confirmation time
// has passed, or the operator stopped the run.
void awaitNewSettings(TZvDiscoveryEngine &engine, std::vector<TNetSetOutcome> &outcomes, std::vector<Awaited> awaited)
{
    engine.SetPrg(0, QStringLiteral("Ждём ответа по новому адресу"), 0);
    engine.Endpoint().Open();
    const auto &request = DiscoveryRequest;
    uint8_t buf[RxBufSize];
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(engine.FConfirmTimeOut, 0));
    while (!awaited.empty() && !engine.RunStop().Stopped() && Clock::now() < deadline) {
        for (const Awaited &w : awaited)
            engine.Endpoint().SendTo(w.device, request, sizeof request);
        const Clock::time_point repeat = std::min(deadline, Clock::now() + std::chrono::milliseconds(ConfirmRepeatMs));
        for (Clock::time_point now = Clock::now(); !awaited.empty() && !engine.RunStop().Stopped() && now < repeat;
             now = Clock::now()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(repeat - now).count();
            // A stop interrupts the endpoint: the wait need not be cut short.
            TNetPeer from;
            const int n = engine.Endpoint().ReadBuf(buf, RxBufSize, static_cast<int>(std::max<long long>(left, 1)), &from);
            if (!IsLanReply(buf, n))
                continue;
            const TLanReply reply = DecodeLanReply(buf, n);
            const auto it = std::find_if(awaited.begin(), awaited.end(),
                                         [&](const Awaited &w) { return answersWithNewSettings(reply, from, w); });
            if (it == awaited.end())
                continue;
            TNetSetOutcome &o = outcomes[it->outcome];
            o.status = TNetSetStatus::Confirmed;
            o.text = QStringLiteral("Подтверждено");
            engine.WriteLog(QStringLiteral("Настройки для %1: %2").arg(o.record.SidText(), o.text));
            awaited.erase(it);
        }
    }
    engine.Endpoint().Close();
    if (awaited.empty())
        return;
    const QList<TLocalNet> locals = LocalNetworks();
    const bool stopped = engine.RunStop().Stopped();
    for (const Awaited &w : awaited) {
        TNetSetOutcome &o = outcomes[w.outcome];
        o.status = TNetSetStatus::NoAnswer;
        o.text = QStringLiteral("Нет ответа по новому адресу");
        if (!LocalInSubnet(locals, w.ip, w.mask))
            o.text += QStringLiteral(" (компьютер не в подсети нового адреса)");
        if (stopped)
            o.text += QStringLiteral(" (ожидание остановлено)");
        engine.WriteLog(QStringLiteral("Настройки для %1: %2").arg(o.record.SidText(), o.text));
    }
}

}  // namespace

bool TZvDiscoveryEngine::SetNetSettings(const TControllerDict &Data)
{
    const std::vector<TNetSetOutcome> outcomes = ApplyNetSettings(Data);
    return std::all_of(outcomes.begin(), outcomes.end(), [](const TNetSetOutcome &o) { return o.succeeded(); });
}

std::vector<TNetSetOutcome> TZvDiscoveryEngine::ApplyNetSettings(const TControllerDict &Data,
                                                                 const QStringList &gatewayAccepted)
{
    std::vector<TNetSetOutcome> outcomes;
    std::vector<Awaited> awaited;
    auto refuse = [&](TNetSetOutcome &o, TNetSetStatus status, const QString &device, const QString &reason) {
        o.status = status;
        o.text = reason;
        WriteLog(status == TNetSetStatus::Taken
                     ? reason
                     : zv::msg::SettingsNotSent(deviceName(o.record, device), reason));
    };

    for (const auto &[key, rec] : Data) {
        const QString &local = rec.Lan->Adapter.Local;
        const QString &device = rec.Lan->Adapter.Device;
        if (device.isEmpty())
            continue;
        TNetSetOutcome &o = outcomes.emplace_back(TNetSetOutcome{key, rec});
        // A half-built packet could give a device a broken address; never send one.
        if (const QString missing = missingPart(rec); !missing.isEmpty()) {
            refuse(o, TNetSetStatus::Refused, device, missing);
            continue;
        }
        const TNetCheck check = CheckNetSettings(*rec.Ip, *rec.Lan->MASK, *rec.Lan->GW);
        if (!check.ok() && !(check.overridable() && gatewayAccepted.contains(key))) {
            refuse(o, TNetSetStatus::Refused, device, check.reason);
            continue;
        }
        if (FStop.Stopped()) {
            refuse(o, TNetSetStatus::NotSent, device, QStringLiteral("остановлено"));
            continue;
        }
        // Another device already holding the new address would lose it, or take the
        // answers meant for this one. Only the devices of this system answer the request.
        const TIpv4 address = *rec.Ip;
        if (FProbeNewAddress && address.Text() != device) {
            SetPrg(0, QStringLiteral("Проверяем адрес ") + address.Text(), 0);
            TControllerDict there;
            // Whoever answers there holds the address, whatever its reply names.
            QueryLanDevice(address, there, true);
            const auto other = std::find_if(there.begin(), there.end(),
                                            [sid = rec.Sid](const auto &entry) { return entry.second.Sid != sid; });
            if (other != there.end()) {
                refuse(o, TNetSetStatus::Taken, device,
                       QStringLiteral("Адрес %1 уже занят устройством %2").arg(address.Text(), other->second.SidText()));
                continue;
            }
            if (FStop.Stopped()) {
                refuse(o, TNetSetStatus::NotSent, device, QStringLiteral("остановлено"));
                continue;
            }
        }
        uint8_t packet[NetPacketSize];
        MakeNetPacket(rec, packet);
        FNet.Open();
        int sent;
        if (local.isEmpty())
            sent = FNet.SendBuf(device, DevicePort, packet, NetPacketSize);
        else
            sent = FNet.SendBuf(QLatin1String(BroadcastAddress), DevicePort, packet, NetPacketSize, local);
        FNet.Close();
        if (sent != 1) {
            refuse(o, TNetSetStatus::NotSent, device, QStringLiteral("не удалось отправить пакет"));
            continue;
        }
        o.status = TNetSetStatus::Sent;
        o.text = QStringLiteral("Отправлено");
        if (FConfirmNewSettings) {
            Awaited w{outcomes.size() - 1, TNetPeer::Of(address, DevicePort)};
            w.ip = address.Value;
            w.mask = rec.Lan->MASK->Value;
            w.gw = rec.Lan->GW->Value;
            w.mac = TMac{*rec.Sid};
            awaited.push_back(w);
        }
    }

    if (!awaited.empty())
        awaitNewSettings(*this, outcomes, std::move(awaited));
    SetPrg(0, QString(), 0);
    return outcomes;
}
