// Small functions on IPv4 texts.
#pragma once

#include <QString>
#include <cstdint>

// True when text is not an acceptable dotted-decimal IPv4 address as an operator types it.
bool IsBadIPv4(const QString &text);
// Value of text read as hexadecimal digits; -1 when empty or not hexadecimal.
int HexToInt(const QString &text);
// The four octets of an address text or host name, first octet in the lowest byte;
// 255.255.255.255 when the text is neither an address nor a resolvable IPv4 host name.
uint32_t HostToAddr(const QString &text);
