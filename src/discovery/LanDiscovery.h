// Pure pieces of LAN discovery: the reply's byte sum, its parsing and the record keys.
#pragma once

#include "ControllerRecords.h"

#include <cstdint>

// Broadcast discovery polls the socket in slices this long within its listening window.
inline constexpr int PollSliceMs = 10;

// A byte as two upper-case hexadecimal digits.
QString HexPair(uint8_t b);

// Integer sum of the first n bytes; callers look only at its low byte.
int SumBytes(const uint8_t *buf, int n);
// A 30- or 46-byte datagram whose bytes sum to 0 modulo 256.
bool IsLanReply(const uint8_t *buf, int n);
// The record of a discovery reply (without Adapter).
TControllerData ParseLanReply(const uint8_t *buf, int n);
// Key of a LAN device: reply bytes 20, 19, 18 as upper-case hexadecimal.
QString LanReplyKey(const uint8_t *buf);
// Key of a device: the last three bytes of its serial or MAC, in written order, as six
// upper-case hexadecimal digits.
QString SerialKey(uint8_t first, uint8_t second, uint8_t third);
// Serial text of a controller: "00-03-FF-" and its three low serial bytes in written order.
QString ControllerSid(uint8_t first, uint8_t second, uint8_t third);
// Key of an enumerated controller: its low serial bytes 3, 4, 5.
QString SerialKey(const TContrSid &sid);
