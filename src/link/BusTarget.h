// A controller as a target of a command: the address of its LAN device, its address on
// the bus behind it and whether the device's own LAN port carries that address. Target
// texts ("IP=BUS", "+IP=BUS" for the LAN-side controller) are read and written here only.
#pragma once

#include "NetValues.h"

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

// A bus address is a decimal number from 1 to 255.
bool IsBusAddress(long long value);

// Reads a bus address: 1 to 3 decimal digits ("05" is 5), value 1..255; no sign, no spaces.
std::optional<uint8_t> ParseBusAddress(const QString &text);

// Why a bus address text is refused, in the operator's words.
QString BusAddressFault(const QString &text);

struct TTarget {
    TIpv4 Ip;
    uint8_t Bus = 0;
    bool LanSide = false;

    // What is wrong with a target text, checked in this order.
    enum class Fault { None, Form, Bus, Ip };

    // Reads "IP=BUS" or "+IP=BUS"; on refusal gives nothing and, when asked, the fault.
    // IP is an address commands may go to (IsTargetIp): never a broadcast or multicast.
    static std::optional<TTarget> Parse(const QString &text, Fault *fault = nullptr);
    // Why a target text is refused, in the operator's words (empty when it is not).
    static QString FaultText(const QString &text);

    // What Parse would have given: a bus address and an address a command may go to. A
    // target made in code rather than read may be neither.
    bool Valid() const;

    // "IP=BUS", with a leading "+" for the LAN-side controller when withSide is set.
    QString Text(bool withSide = false) const;

    bool operator==(const TTarget &) const = default;
};

inline size_t qHash(const TTarget &t, size_t seed = 0) noexcept
{
    return qHashMulti(seed, t.Ip, t.Bus, t.LanSide);
}
