// Small functions on IPv4 texts.
#pragma once

#include "NetValues.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// True when text is not an acceptable dotted-decimal IPv4 address as an operator types it.
bool IsBadIPv4(const QString &text);
// Value of text read as hexadecimal digits; -1 when empty or not hexadecimal.
int HexToInt(const QString &text);
// The four octets of an address text or host name, first octet in the lowest byte;
// 255.255.255.255 when the text is neither an address nor a resolvable IPv4 host name.
uint32_t HostToAddr(const QString &text);

// Why a search text names no addresses.
enum class TRangeFault {
    None,
    Format,    // neither an address, nor a range "A-B", nor a block "N/P"
    TooLarge,  // more than zv::MaxRangeAddresses addresses
    Reversed,  // a range whose start lies past its end
};

// The addresses a search text names: one address, a range "A-B" (A up to B, both
// included) or a block "N/P" (P from 0 to 32; every address of the block, its first and
// last too: a block the operator types need not be a subnet). Empty when the text is
// none of these or names too many; fault, when given, says why. Whether an address may
// be sent to is the search's to decide (IsTargetIp).
QStringList ParseAddressRange(const QString &text, TRangeFault *fault = nullptr);
// The operator's words for a fault of a search text.
QString RangeFaultText(TRangeFault fault);

// An address that commands and requests may be sent to: dotted decimal as the operator
// types it (IsBadIPv4) and none of 0.0.0.0, the limited broadcast 255.255.255.255 and
// the multicast addresses 224.0.0.0/4, to which a request would reach any number of
// devices (and whose answers could come from anyone).
bool IsTargetIp(const QString &text);
bool IsTargetIp(TIpv4 address);
