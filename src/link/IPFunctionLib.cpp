/*
 * Checks, converts and expands IPv4 texts that an operator types or that name a host. IsBadIPv4 is
 * the one syntax rule: addressValue, ParseAddressRange and IsTargetIp (through TIpv4::Parse)
 * refuse whatever it refuses. They then read the dotted parts as a host-order number with the
 * first octet highest. ParseAddressRange expands one address, a range or a block into a list of
 * dotted texts, and RangeFaultText gives the operator's words for why it returned none. Only
 * HostToAddr works in network order, as inet_addr and getaddrinfo give it.
 */
#include "IPFunctionLib.h"

#include "Messages.h"
#include "ZvProtocol.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <vector>

bool IsBadIPv4(const QString &text)
{
    // 1. Only digits and at most three dots; remember the dot positions (from 1).
    std::vector<int> dots;
    // Any character other than a digit or a dot ends the check at once, and so does a fourth dot:
    // "1.2.3.4.5" fails on reaching its last dot. Later steps can then read the parts as decimal
    // digits without checking again.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.') {
            if (dots.size() == 3)
                return true;
            dots.push_back(i + 1);
        } else if (c < u'0' || c > u'9') {
            return true;
        }
    }
    // 2. Exactly three dots, none first, none last.
    if (dots.size() != 3 || dots[0] == 1 || text.endsWith(u'.'))
        return true;

    const QString parts[4] = {
        text.left(dots[0] - 1),
        text.mid(dots[0], dots[1] - dots[0] - 1),
        text.mid(dots[1], dots[2] - dots[1] - 1),
        text.mid(dots[2]),
    };
    // 3. Part lengths: first at most 3, second and third 1 to 3.
    if (parts[0].size() > 3)
        return true;
    for (int i = 1; i <= 2; ++i)
        if (parts[i].isEmpty() || parts[i].size() > 3)
            return true;

    // Value of a part; anything past 255 (however many digits) counts as too large.
    auto value = [](const QString &part) {
        // Stopping at 256 keeps v inside int however long the part is. This matters for the last
        // part, whose length no step limits.
        int v = 0;
        for (const QChar c : part) {
            v = v * 10 + (c.unicode() - u'0');
            if (v > 255)
                return 256;
        }
        return v;
    };
    // 4. First part: at most 255, not starting with 0.
    if (value(parts[0]) > 255 || parts[0].startsWith(u'0'))
        return true;
    // 5. Other parts: at most 255; a non-zero part must not start with 0.
    for (int i = 1; i < 4; ++i) {
        const int v = value(parts[i]);
        if (v > 255 || (v != 0 && parts[i].startsWith(u'0')))
            return true;
    }
    return false;
}

int HexToInt(const QString &text)
{
    // A 32-bit integer holds at most 8 hexadecimal digits.
    if (text.isEmpty() || text.size() > 8)
        return -1;
    bool ok = false;
    // Eight digits always fit in a uint, so ok fails only on characters toUInt refuses. The loop
    // below then refuses what toUInt lets through, such as a blank or an "x".
    const uint v = text.toUInt(&ok, 16);
    // toUInt accepts a "0x" prefix and surrounding blanks; this conversion does not.
    for (const QChar c : text)
        if (!c.isDigit() && !((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return -1;
    return ok ? static_cast<int>(v) : -1;
}

uint32_t HostToAddr(const QString &text)
{
    constexpr uint32_t none = 0xFFFFFFFFu;
    const QByteArray local = text.toLocal8Bit();
    // inet_addr already yields network order: the first octet in the lowest byte.
    const in_addr_t direct = inet_addr(local.constData());
    if (direct != INADDR_NONE)
        return direct;
    if (local.isEmpty())
        return none;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo *res = nullptr;
    if (getaddrinfo(local.constData(), nullptr, &hints, &res) != 0 || res == nullptr)
        return none;
    const uint32_t addr = reinterpret_cast<const sockaddr_in *>(res->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(res);
    return addr;
}

namespace {

// A dotted address as the operator types it, as a host-order number.
bool addressValue(const QString &text, uint32_t &value)
{
    const QString &t = text;
    if (IsBadIPv4(t))
        return false;
    value = 0;
    for (const QString &part : t.split(u'.'))
        value = (value << 8) | (part.toUInt() & 0xFF);
    return true;
}

QString addressText(uint32_t v)
{
    return QStringLiteral("%1.%2.%3.%4").arg(v >> 24).arg((v >> 16) & 0xFF).arg((v >> 8) & 0xFF).arg(v & 0xFF);
}

}  // namespace

QStringList ParseAddressRange(const QString &text, TRangeFault *fault)
{
    const auto refuse = [fault](TRangeFault f) {
        if (fault)
            *fault = f;
        return QStringList();
    };
    uint32_t first = 0;
    uint32_t last = 0;
    const qsizetype dash = text.indexOf(u'-');
    const qsizetype slash = text.indexOf(u'/');
    if (dash >= 0 && slash >= 0)
        return refuse(TRangeFault::Format);
    if (dash >= 0) {
        if (!addressValue(text.left(dash), first) || !addressValue(text.mid(dash + 1), last))
            return refuse(TRangeFault::Format);
        if (last < first)
            return refuse(TRangeFault::Reversed);
    } else if (slash >= 0) {
        const QString prefixText = text.mid(slash + 1);
        // Only one or two digits are accepted, so signs, blanks and forms such as "032" are
        // refused before toInt reads them.
        bool ok = !prefixText.isEmpty() && prefixText.size() <= 2;
        for (const QChar c : prefixText)
            ok = ok && c.isDigit();
        const int prefix = ok ? prefixText.toInt() : -1;
        uint32_t base = 0;
        if (prefix < 0 || prefix > 32 || !addressValue(text.left(slash), base))
            return refuse(TRangeFault::Format);
        const uint32_t mask = prefix == 0 ? 0 : ~uint32_t{0} << (32 - prefix);
        first = base & mask;
        last = first | ~mask;
    } else {
        if (!addressValue(text, first))
            return refuse(TRangeFault::Format);
        last = first;
    }
    // The count is done in 64 bits because a /0 block holds 2^32 addresses, one more than uint32_t
    // holds. The loop below also counts in 64 bits so that it ends when last is 255.255.255.255.
    // fault is set to None only when a list is returned.
    if (static_cast<uint64_t>(last) - first + 1 > static_cast<uint64_t>(zv::MaxRangeAddresses))
        return refuse(TRangeFault::TooLarge);
    if (fault)
        *fault = TRangeFault::None;
    QStringList list;
    for (uint64_t v = first; v <= last; ++v)
        list << addressText(static_cast<uint32_t>(v));
    return list;
}

QString RangeFaultText(TRangeFault fault)
{
    switch (fault) {
    case TRangeFault::None:
        return QString();
    case TRangeFault::TooLarge:
        return zv::msg::RangeTooLarge(zv::MaxRangeAddresses);
    case TRangeFault::Reversed:
        return QString::fromUtf8(zv::msg::RangeReversed);
    case TRangeFault::Format:
        break;
    }
    return QString::fromUtf8(zv::msg::BadIpFormat);
}

bool IsTargetIp(const QString &text)
{
    const std::optional<TIpv4> address = TIpv4::Parse(text);
    return address && IsTargetIp(*address);
}

bool IsTargetIp(TIpv4 address)
{
    const uint32_t v = address.Value;
    const bool unspecified = v == 0;
    const bool limitedBroadcast = v == 0xFFFFFFFFu;
    const bool multicast = (v >> 28) == 0xE;
    return !unspecified && !limitedBroadcast && !multicast;
}
