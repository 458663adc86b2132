// Addresses and serials as values: read once from text where they enter (a typed cell,
// a command-line argument, a file, a server's reply) or from bytes, compared and hashed
// as numbers, and written as text again only where a person or a file reads them.
#pragma once

#include <QHashFunctions>
#include <QString>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>

// An IPv4 address, the first octet highest.
struct TIpv4 {
    uint32_t Value = 0;

    // Dotted decimal as an operator types it (the rule of IsBadIPv4); nothing for any other text.
    static std::optional<TIpv4> Parse(const QString &text);
    // Why an address text is refused, in the operator's words (empty when it is not).
    static QString FaultText(const QString &text);
    // "a.b.c.d" without leading zeros.
    QString Text() const;

    auto operator<=>(const TIpv4 &) const = default;
};

// The text of an address a record may lack: empty for none.
inline QString TextOf(const std::optional<TIpv4> &ip)
{
    return ip ? ip->Text() : QString();
}

inline size_t qHash(const TIpv4 &ip, size_t seed = 0) noexcept
{
    return ::qHash(ip.Value, seed);
}

// Six bytes in written order (the first pair of the text first), as a MAC address or a
// controller's serial is written: "00-03-FF-1A-2B-3C".
struct TSixBytes : std::array<uint8_t, 6> {
    // Six pairs of hexadecimal digits joined by "-", either case; nothing for any other text.
    static std::optional<TSixBytes> ParseSix(const QString &text);
    // Upper-case pairs joined by "-".
    QString Text() const;
    // The last three bytes as six upper-case hexadecimal digits: the key a device is
    // known by in a search's results.
    QString Key() const;
};

// A MAC address of a LAN device.
struct TMac : TSixBytes {
    static std::optional<TMac> Parse(const QString &text);
};

// The serial of a controller or LAN device.
struct TSerial : TSixBytes {
    static std::optional<TSerial> Parse(const QString &text);
};

inline size_t qHash(const TSixBytes &b, size_t seed = 0) noexcept
{
    return qHashRange(b.begin(), b.end(), seed);
}
