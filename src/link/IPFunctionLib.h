// Small functions on IPv4 texts.
#pragma once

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

// The addresses a search text names: one address, a range "A-B" (A up to B, both
// included) or a block "N/P" (P from 0 to 32; a block of more than two addresses leaves
// out its network and broadcast addresses, so that no directed broadcast is sent).
// Empty when the text is none of these, or names more than zv::MaxRangeAddresses.
QStringList ParseAddressRange(const QString &text);
