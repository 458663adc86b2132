/*
 * Parses and prints the value types declared in NetValues.h. An IPv4 text must pass IsBadIPv4 and
 * is read as a host-order number with the first octet highest. TMac and TSerial both parse through
 * TSixBytes::ParseSix and differ only in type. TSixBytes writes its text and its key with
 * appendHexPair, one character at a time.
 */
#include "NetValues.h"

#include "IPFunctionLib.h"
#include "Messages.h"

#include <cstdio>

namespace {

// Texts of values are made for every record shown or saved (thousands at a site): written
// character by character rather than through a format.
void appendHexPair(QString &out, uint8_t b)
{
    static constexpr char Digits[] = "0123456789ABCDEF";
    out += QLatin1Char(Digits[b >> 4]);
    out += QLatin1Char(Digits[b & 0xF]);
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
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%u.%u.%u.%u", Value >> 24, (Value >> 16) & 0xFF,
                                (Value >> 8) & 0xFF, Value & 0xFF);
    return QString::fromLatin1(text, n);
}

std::optional<TSixBytes> TSixBytes::ParseSix(const QString &text)
{
    // Six pairs and five dashes make 17 characters. Pair i starts at 3i, and the dash before it
    // sits at 3i - 1, that is at 2, 5, 8, 11 and 14.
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
            // Two hexadecimal digits reach at most 255, so the byte never wraps.
            value = static_cast<uint8_t>(value * 16 + d);
        }
        out[static_cast<size_t>(i)] = value;
    }
    return out;
}

QString TSixBytes::Text() const
{
    QString out;
    // Six pairs and five dashes: 17 characters.
    out.reserve(3 * static_cast<qsizetype>(size()) - 1);
    for (size_t i = 0; i < size(); ++i) {
        if (i)
            out += u'-';
        appendHexPair(out, (*this)[i]);
    }
    return out;
}

QString TSixBytes::Key() const
{
    QString out;
    // Only bytes 3 to 5 are used: "00-03-FF-1A-2B-3C" has the key "1A2B3C".
    for (size_t i = 3; i < 6; ++i)
        appendHexPair(out, (*this)[i]);
    return out;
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
