// Writing new network settings into LAN devices.
#include "ZvControllerBoot.h"
#include "IPFunctionLib.h"

#include <cstring>

using namespace zv;

namespace {

void putAddress(uint8_t *p, const QString &text)
{
    const uint32_t a = HostToAddr(text);  // first octet in the lowest byte
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(a >> (8 * i));
}

// What a settings record needs before a packet can be built from it; empty when complete.
QString missingPart(const TControllerData &rec)
{
    if (rec.Ip.isEmpty())
        return QStringLiteral("не задан адрес");
    if (rec.MASK.isEmpty())
        return QStringLiteral("не задана маска");
    if (rec.GW.isEmpty())
        return QStringLiteral("не задан шлюз");
    if (rec.Sid.size() < 17)
        return QStringLiteral("неполный MAC-адрес");
    return QString();
}

}  // namespace

int TZvControllerBoot::MakeNetPacket(const TControllerData &rec, uint8_t *packet42)
{
    uint8_t *p = packet42;
    std::memset(p, 0xFF, NetPacketSize);
    putAddress(p + 0, rec.Ip);
    putAddress(p + 4, rec.MASK);
    putAddress(p + 8, rec.GW);
    p[16] = static_cast<uint8_t>(DevicePort & 0xFF);
    p[17] = static_cast<uint8_t>(DevicePort >> 8);
    // The MAC goes last octet first: byte 18 is the sixth pair of the text.
    for (int pair = 0; pair < 6; ++pair) {
        const int v = HexToInt(rec.Sid.mid(pair * 3, 2));
        p[23 - pair] = v < 0 ? 0xFF : static_cast<uint8_t>(v);
    }
    const QString *extra[] = {&rec.IP1, &rec.IP2, &rec.IP3, &rec.IP4};
    for (int i = 0; i < 4; ++i)
        if (!extra[i]->isEmpty())
            putAddress(p + 24 + 4 * i, *extra[i]);
    unsigned sum = 0;
    for (int i = 0; i < NetPacketSize - 1; ++i)
        sum += p[i];
    p[NetPacketSize - 1] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return NetPacketSize;
}

bool TZvControllerBoot::SetNetSettings(const TControllerDict &Data)
{
    FNet.Open();
    bool allSent = true;
    for (const auto &[key, rec] : Data) {
        const int slash = rec.Adapter.indexOf(u'\\');
        const QString local = slash < 0 ? QString() : rec.Adapter.left(slash);
        const QString device = slash < 0 ? QString() : rec.Adapter.mid(slash + 1);
        if (device.isEmpty())
            continue;
        // A half-built packet could give a device a broken address; never send one.
        if (const QString missing = missingPart(rec); !missing.isEmpty()) {
            WriteLog(QStringLiteral("Настройки для %1 не отправлены: %2").arg(device, missing));
            allSent = false;
            continue;
        }
        uint8_t packet[NetPacketSize];
        MakeNetPacket(rec, packet);
        int sent;
        if (local.isEmpty())
            sent = FNet.SendBuf(device, DevicePort, packet, NetPacketSize);
        else
            sent = FNet.SendBuf(QLatin1String(BroadcastAddress), DevicePort, packet, NetPacketSize, local);
        allSent = allSent && sent == 1;
    }
    FNet.Close();
    return allSent;
}
