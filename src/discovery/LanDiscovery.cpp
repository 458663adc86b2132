// Finding LAN devices by broadcast or by address, and the controllers behind them.
#include "LanDiscovery.h"

#include "IPFunctionLib.h"
#include "NetSettingsCheck.h"
#include "SearchWorkers.h"
#include "DiscoveryEngine.h"
#include "Messages.h"
#include "ZvControllerBootDeff.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>
#include <set>

using namespace zv;

namespace {

// Four octets in written order, the first one highest.
uint32_t octets(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

QString HexPair(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

int SumBytes(const uint8_t *buf, int n)
{
    return n <= 0 ? 0 : static_cast<int>(ByteSum(buf, static_cast<std::size_t>(n)));
}

bool IsLanReply(const uint8_t *buf, int n)
{
    return (n == DiscoveryShortReplySize || n == DiscoveryLongReplySize) && SumsToZero(buf, static_cast<std::size_t>(n));
}

QString MacText(const TMac &mac)
{
    return mac.Text();
}

std::optional<TMac> ParseMacText(const QString &text)
{
    return TMac::Parse(text);
}

TLanReply DecodeLanReply(const uint8_t *buf, int n)
{
    TLanReply r;
    r.Ip = octets(buf + 0);
    r.Mask = octets(buf + 4);
    r.Gw = octets(buf + 8);
    r.Port = static_cast<uint16_t>(buf[16] | (buf[17] << 8));
    // The MAC goes last octet first: byte 23 is the first pair of its text.
    for (int i = 0; i < 6; ++i)
        r.Mac[static_cast<size_t>(i)] = buf[23 - i];
    r.Hw = buf[25];
    r.Fw = TFwVersion{buf[26], buf[27]};
    if (n == DiscoveryLongReplySize)
        r.Extra = std::array<uint32_t, 4>{octets(buf + 28), octets(buf + 32), octets(buf + 36), octets(buf + 40)};
    return r;
}

TControllerData LanReplyRecord(const TLanReply &reply)
{
    TControllerData rec;
    rec.Ip = TIpv4{reply.Ip};
    rec.Lan->MASK = TIpv4{reply.Mask};
    rec.Lan->GW = TIpv4{reply.Gw};
    rec.Lan->Port = QString::number(reply.Port);
    rec.Sid = TSerial{reply.Mac};
    rec.Hw = QString::number(reply.Hw);
    rec.Fw = reply.Fw.Text();
    if (reply.Extra) {
        rec.Lan->IP1 = TIpv4{(*reply.Extra)[0]};
        rec.Lan->IP2 = TIpv4{(*reply.Extra)[1]};
        rec.Lan->IP3 = TIpv4{(*reply.Extra)[2]};
        rec.Lan->IP4 = TIpv4{(*reply.Extra)[3]};
    }
    rec.IsConv = true;
    return rec;
}

QString LanKey(const TLanReply &reply)
{
    return reply.Mac.Key();
}

TControllerData ParseLanReply(const uint8_t *buf, int n)
{
    return LanReplyRecord(DecodeLanReply(buf, n));
}

QString SerialKey(uint8_t first, uint8_t second, uint8_t third)
{
    return HexPair(first) + HexPair(second) + HexPair(third);
}

TSerial ControllerSerial(uint8_t first, uint8_t second, uint8_t third)
{
    // The prefix is the same for every controller: its text is read once.
    static const TSerial prefix = *TSerial::Parse(QLatin1String(ControllerSidPrefix) + QStringLiteral("00-00-00"));
    TSerial s = prefix;
    s[3] = first;
    s[4] = second;
    s[5] = third;
    return s;
}

QString LanReplyKey(const uint8_t *buf)
{
    return SerialKey(buf[20], buf[19], buf[18]);
}

QString SerialKey(const TContrSid &sid)
{
    return SerialKey(sid[3], sid[4], sid[5]);
}

bool TZvDiscoveryEngine::GetDataFromLan(TControllerDict &Data)
{
    const QStringList locals = TNetClient::GetLocalAddress();
    const auto &request = DiscoveryRequest;
    const int count = static_cast<int>(locals.size());
    // Every interface is asked at once, each through an endpoint bound to its address,
    // and all of them listen through one window of BroadcastListenMs.
    // An interface whose address cannot be bound (it went away meanwhile) hears nothing.
    std::vector<std::unique_ptr<TTransport>> ends;
    std::vector<TStopWake> wakes;  // after ends: released before them
    QStringList bound;
    for (int i = 0; i < count && !FStop.Stopped(); ++i) {
        SetPrg(i + 1, QStringLiteral("Ищем на интерфейсе: ") + locals[i], count);
        std::unique_ptr<TTransport> end = MakeTransport();
        end->Open();
        end->SendBuf(QLatin1String(BroadcastAddress), DevicePort, request, sizeof request, locals[i]);
        if (!end->IsOpen())
            continue;
        wakes.push_back(FStop.OnStop([net = end.get()] { net->Interrupt(); }));
        ends.push_back(std::move(end));
        bound << locals[i];
    }
    // What each interface heard, in arrival order; merged in the interfaces' order so that
    // a device heard on two interfaces keeps the Adapter of the later one.
    std::vector<std::vector<std::pair<QString, TControllerData>>> heard(ends.size());
    uint8_t buf[RxBufSize];
    // A short wait on each endpoint in turn: the same polling, without spinning a core.
    const int slice = ends.empty() ? 0 : std::max(1, PollSliceMs / static_cast<int>(ends.size()));
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(BroadcastListenMs);
    while (!ends.empty() && !FStop.Stopped() && std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < ends.size() && !FStop.Stopped(); ++i) {
            const int n = ends[i]->ReadBuf(buf, RxBufSize, slice);
            if (!IsLanReply(buf, n))
                continue;
            const TLanReply reply = DecodeLanReply(buf, n);
            TControllerData rec = LanReplyRecord(reply);
            rec.Lan->Adapter = TAdapter{bound[static_cast<int>(i)], rec.IpText()};
            heard[i].emplace_back(LanKey(reply), rec);
        }
    }
    wakes.clear();
    ends.clear();
    for (const auto &list : heard)
        for (const auto &[key, rec] : list)
            Data[key] = rec;
    SetPrg(0, QString(), 0);
    return true;
}

bool TZvDiscoveryEngine::GetDataFromIP(const QString &Ip, TControllerDict &Data)
{
    // The operator's text, read here once.
    const std::optional<TIpv4> address = TIpv4::Parse(Ip);
    if (!address) {
        WriteLog(zv::msg::BadTargetIp(Ip));
        return true;
    }
    return QueryLanDevice(*address, Data);
}

namespace {

// A discovery reply from sender whose payload names another address: listed under that
// address, it would send the next requests where nobody asked.
bool namesAnotherAddress(const TLanReply &reply, const TNetPeer &sender)
{
    return reply.Ip != ntohl(sender.Addr);
}

QString senderText(const TNetPeer &sender)
{
    return DottedIPv4(ntohl(sender.Addr));
}

}  // namespace

bool TZvDiscoveryEngine::QueryLanDevice(TIpv4 Ip, TControllerDict &Data, bool keepForeign)
{
    // The reply counts only from the address asked, port 5001; an address that asks no
    // one device (a broadcast) is refused.
    if (!IsTargetIp(Ip)) {
        WriteLog(zv::msg::BadTargetIp(Ip.Text()));
        return true;
    }
    const TNetPeer device = TNetPeer::Of(Ip, DevicePort);
    if (FStop.Stopped())
        return true;
    FNet.Open();
    const auto &request = DiscoveryRequest;
    FNet.SendTo(device, request, sizeof request);
    const TDeadline deadline = DeadlineIn(UnicastDiscoveryWaitMs);
    uint8_t buf[RxBufSize];
    for (;;) {
        const int n = ReadFrom(&device, buf, RxBufSize, deadline);
        if (n == 0)
            break;
        if (n != DiscoveryShortReplySize && n != DiscoveryLongReplySize)
            continue;
        if (IsLanReply(buf, n)) {
            const TLanReply reply = DecodeLanReply(buf, n);
            if (!keepForeign && namesAnotherAddress(reply, device)) {
                WriteLog(zv::msg::ForeignAddressReply(senderText(device), DottedIPv4(reply.Ip)));
                break;
            }
            TControllerData rec = LanReplyRecord(reply);
            rec.Lan->Adapter = TAdapter{QString(), rec.IpText()};
            Data[LanKey(reply)] = rec;
        }
        break;
    }
    FNet.Close();
    return true;
}

bool TZvDiscoveryEngine::GetDataFromIPRange(const QStringList &Ips, TControllerDict &Data,
                                            const std::function<void(const QString &, const TControllerData &)> &OnReply)
{
    if (Ips.size() == 1) {
        // One address: its reply ends the wait, so it is seen once it is in.
        TControllerDict one;
        GetDataFromIP(Ips.front(), one);
        for (const auto &[key, rec] : one) {
            Data[key] = rec;
            if (OnReply)
                OnReply(key, rec);
        }
        return true;
    }
    if (Ips.isEmpty())
        return true;
    FNet.Open();
    using Clock = std::chrono::steady_clock;
    const auto &request = DiscoveryRequest;
    uint8_t buf[RxBufSize];
    // Replies count only from an address that was asked, port 5001; an address that
    // asks no one device is never asked.
    std::set<in_addr_t> asked;
    std::vector<TNetPeer> targets;
    for (const QString &ip : Ips) {
        // The operator's texts, each read here once.
        const std::optional<TIpv4> address = TIpv4::Parse(ip);
        if (!address || !IsTargetIp(*address)) {
            WriteLog(zv::msg::AddressSkipped(ip));
            continue;
        }
        const TNetPeer peer = TNetPeer::Of(*address, DevicePort);
        asked.insert(peer.Addr);
        targets.push_back(peer);
    }
    if (targets.empty()) {
        FNet.Close();
        return true;
    }
    const auto take = [&](int waitMs) {
        TNetPeer from;
        const int n = FNet.ReadBuf(buf, RxBufSize, waitMs, &from);
        if (n == TTransport::NoDatagram)
            return;
        if (from.Port != DevicePort || asked.count(from.Addr) == 0) {
            DropDatagram(from, n, "не от опрашиваемого устройства");
            return;
        }
        if (!IsLanReply(buf, n))
            return;
        const TLanReply reply = DecodeLanReply(buf, n);
        if (namesAnotherAddress(reply, from)) {
            WriteLog(zv::msg::ForeignAddressReply(senderText(from), DottedIPv4(reply.Ip)));
            return;
        }
        TControllerData rec = LanReplyRecord(reply);
        rec.Lan->Adapter = TAdapter{QString(), rec.IpText()};
        const QString key = LanKey(reply);
        Data[key] = rec;
        if (OnReply)
            OnReply(key, rec);
    };
    const auto msUntil = [](Clock::time_point t) {
        return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count());
    };
    const auto start = Clock::now();
    auto last = start;
    for (size_t i = 0; i < targets.size() && !FStop.Stopped(); ++i) {
        // A few requests each millisecond (a /23 is asked in about 130 ms); replies are
        // read while the pace waits.
        const auto due = start + std::chrono::milliseconds(static_cast<long>(i) / RangeRequestsPerMs);
        for (int left = msUntil(due); left > 0 && !FStop.Stopped(); left = msUntil(due))
            take(left);
        if (FStop.Stopped())
            break;
        FNet.SendTo(targets[i], request, sizeof request);
        last = Clock::now();
    }
    const auto until = last + std::chrono::milliseconds(UnicastDiscoveryWaitMs);
    for (int left = msUntil(until); left > 0 && !FStop.Stopped(); left = msUntil(until))
        take(left);
    FNet.Close();
    return true;
}

bool TZvDiscoveryEngine::EnumerateLanDevice(const QString &lanKey, const TControllerData &lan, TControllerDict &Found)
{
    if (!lan.Ip)
        return false;
    const TTarget device{*lan.Ip, 0};
    const TCanResult enumeration = CanExchange(device, can::ClassEnum, nullptr, 0, can::CmdEnumerate, 0, false);
    const std::vector<TContrSid> &serials = enumeration.SidList;
    for (const TContrSid &sid : serials) {
        const uint8_t ident[] = {sid[5], sid[4], sid[3], 0, 0, 0};
        // Its result is not consulted: what the controller reported counts.
        const TContrdata contr =
            CanExchange(device, can::ClassEnum, ident, sizeof ident, can::CmdEnumerate, 0, false).Contr;
        if (contr.BusAdr == 0)
            continue;
        TControllerData rec;
        rec.Ip = lan.Ip;
        rec.BusAdr = contr.BusAdr;
        rec.Sid = ControllerSerial(sid[3], sid[4], sid[5]);
        rec.TypeAp = contr.TypeApText();
        rec.Fw = contr.VerFwText();
        const QString key = SerialKey(sid);
        rec.IsConv = key == lanKey;
        Found[key] = rec;
    }
    return enumeration.Acknowledged;
}

bool TZvDiscoveryEngine::GetControllers(TControllerDict &Data)
{
    std::vector<const TControllerDict::value_type *> lans;
    std::vector<std::optional<TIpv4>> addresses;
    for (const auto &entry : Data) {
        lans.push_back(&entry);
        addresses.push_back(entry.second.Ip);
    }
    const std::vector<std::vector<int>> groups = GroupByAddress(addresses);
    if (FSearchWorkers > 1 && groups.size() > 1) {
        // Each LAN device on a worker of its own; the dictionaries found are merged in the
        // order of the LAN devices, which is the order the one-at-a-time walk adds them.
        SetPrg(1, QString(), static_cast<int>(groups.size()));
        std::vector<TControllerDict> found(lans.size());
        RunLanWorkers(
            *this, static_cast<int>(groups.size()),
            [&](TZvDiscoveryEngine &engine, int g) {
                for (const int i : groups[static_cast<size_t>(g)])
                    engine.EnumerateLanDevice(lans[static_cast<size_t>(i)]->first,
                                              lans[static_cast<size_t>(i)]->second, found[static_cast<size_t>(i)]);
            },
            [this](int done) { SetPrg(done, QString(), -1); });
        TControllerDict result;
        for (const TControllerDict &f : found)
            for (const auto &[key, rec] : f)
                result[key] = rec;
        Data = std::move(result);
        return true;
    }

    FNet.Open();
    SetPrg(1, QString(), static_cast<int>(Data.size()));
    TControllerDict result;
    int k = 0;
    for (const auto &[lanKey, lan] : Data) {
        SetPrg(++k, QString(), -1);
        EnumerateLanDevice(lanKey, lan, result);
    }
    Data = std::move(result);
    FNet.Close();
    return true;
}
