#include "NetValues.h"

#include "IPFunctionLib.h"
#include "Messages.h"

namespace {

QString hexPair(uint8_t b)
{
    return QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
}

}  // namespace

std::optional<TIpv4> TIpv4::Parse(const QString &text)
{
    if (IsBadIPv4(text))
        return std::nullopt;
    uint32_t value = 0;
    for (const QStringView part : QStringView(text).split(u'.'))
        value = (value << 8) | (part.toUInt() & 0xFF);
    return TIpv4{value};
}

QString TIpv4::FaultText(const QString &text)
{
    return Parse(text) ? QString() : QString::fromUtf8(zv::msg::BadIpFormat);
}

QString TIpv4::Text() const
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(Value >> 24)
        .arg((Value >> 16) & 0xFF)
        .arg((Value >> 8) & 0xFF)
        .arg(Value & 0xFF);
}

std::optional<TSixBytes> TSixBytes::ParseSix(const QString &text)
{
    if (text.size() != 17)
        return std::nullopt;
    TSixBytes out{};
    for (int i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != u'-')
            return std::nullopt;
        const QStringView pair = QStringView(text).mid(3 * i, 2);
        uint8_t value = 0;
        for (const QChar c : pair) {
            const int d = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                          : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                          : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                                                   : -1;
            if (d < 0)
                return std::nullopt;
            value = static_cast<uint8_t>(value * 16 + d);
        }
        out[static_cast<size_t>(i)] = value;
    }
    return out;
}

QString TSixBytes::Text() const
{
    QString out;
    for (size_t i = 0; i < size(); ++i)
        out += (i ? QStringLiteral("-") : QString()) + hexPair((*this)[i]);
    return out;
}

QString TSixBytes::Key() const
{
    return hexPair((*this)[3]) + hexPair((*this)[4]) + hexPair((*this)[5]);
}

std::optional<TMac> TMac::Parse(const QString &text)
{
    const std::optional<TSixBytes> b = ParseSix(text);
    return b ? std::optional<TMac>(TMac{*b}) : std::nullopt;
}

std::optional<TSerial> TSerial::Parse(const QString &text)
{
    const std::optional<TSixBytes> b = ParseSix(text);
    return b ? std::optional<TSerial>(TSerial{*b}) : std::nullopt;
}
