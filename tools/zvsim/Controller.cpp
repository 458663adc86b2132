#include "Controller.h"

#include <QJsonArray>

namespace {

constexpr uint8_t ClassEnum = 3;
constexpr uint8_t ClassInfo = 6;
constexpr uint8_t CmdStatus = 31;
constexpr uint8_t StatusBadCommand = 4;

QString serialText(const std::array<uint8_t, 6> &s)
{
    QStringList parts;
    for (uint8_t b : s)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u'-');
}

}  // namespace

QVector<BusFrame> Controller::onFrame(const BusFrame &f)
{
    if (cfg_.silent)
        return {};
    const auto &s = cfg_.serial;
    if (!f.ext) {
        if (f.id != ClassEnum * 256u)
            return {};
        if (f.len == 0) {
            // Announce: the low serial bytes, then the high ones.
            return {BusFrame::extended(ClassEnum, s[3], 0, s[4], s[5]),
                    BusFrame::extended(ClassEnum, s[0], 1, s[1], s[2])};
        }
        // Identification by low serial bytes, lowest first.
        if (f.len >= 3 && f.data[0] == s[5] && f.data[1] == s[4] && f.data[2] == s[3]) {
            BusFrame r = BusFrame::extended(ClassEnum, cfg_.identBusAdr.value_or(cfg_.busAdr), 2, cfg_.typeAp, 0);
            r.len = 3;
            r.data[1] = cfg_.fwMajor;
            r.data[2] = cfg_.fwMinor;
            return {r};
        }
        return {};
    }
    if (f.bus() != cfg_.busAdr)
        return {};
    if (f.cls() == ClassInfo)
        return answerInfo(f);
    return {};
}

QVector<BusFrame> Controller::answerInfo(const BusFrame &f)
{
    if (cfg_.silentCommands.contains(f.cmd()))
        return {};
    const auto &s = cfg_.serial;
    switch (f.cmd()) {
    case 4: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, cfg_.busAdr, 4);
        r.len = 7;
        r.data[1] = cfg_.typeAp & 0x0F;
        r.data[5] = cfg_.fwMajor;
        r.data[6] = cfg_.fwMinor;
        return {r};
    }
    case 3: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, cfg_.typeCode, 3);
        r.len = 7;
        for (int i = 0; i < 6; ++i)
            r.data[1 + i] = s[5 - i];  // lowest serial byte first
        return {r};
    }
    case 9: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, 0, 9);
        r.len = cfg_.keyLen7 ? 7 : 8;
        r.data[1] = cfg_.keys & 0xFF;
        r.data[2] = (cfg_.keys >> 8) & 0xFF;
        r.data[3] = cfg_.nrasp;
        r.data[4] = cfg_.nintr;
        r.data[7] = cfg_.keyLen7 ? 0 : (cfg_.keys >> 16) & 0xFF;
        return {r};
    }
    default:
        return {BusFrame::extended(ClassInfo, cfg_.busAdr, 0, StatusBadCommand, CmdStatus)};
    }
}

QJsonObject Controller::state() const
{
    QJsonObject o;
    o["serial"] = serialText(cfg_.serial);
    o["bus"] = cfg_.busAdr;
    return o;
}
