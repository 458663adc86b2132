// Pure pieces of LAN discovery: the reply's byte sum, its parsing and the record keys.
#pragma once

#include "ControllerRecords.h"
#include "NetValues.h"

#include <array>
#include <cstdint>
#include <optional>

// Broadcast discovery polls the socket in slices this long within its listening window.
inline constexpr int PollSliceMs = 10;

// A byte as two upper-case hexadecimal digits.
QString HexPair(uint8_t b);

// Integer sum of the first n bytes; callers look only at its low byte.
int SumBytes(const uint8_t *buf, int n);
// A 30- or 46-byte datagram whose bytes sum to 0 modulo 256.
bool IsLanReply(const uint8_t *buf, int n);
// "00-03-FF-1A-2B-3C": upper-case pairs joined by "-".
QString MacText(const TMac &mac);
// A MAC text of six hexadecimal pairs joined by "-"; nullopt for anything else.
std::optional<TMac> ParseMacText(const QString &text);

// A discovery reply decoded once: addresses with the first octet highest.
struct TLanReply {
    uint32_t Ip = 0;
    uint32_t Mask = 0;
    uint32_t Gw = 0;
    uint16_t Port = 0;
    TMac Mac{};
    uint8_t Hw = 0;
    TFwVersion Fw;
    std::optional<std::array<uint32_t, 4>> Extra;  // IP1..IP4, only in a 46-byte reply
};
// The reply in a 30- or 46-byte datagram (the byte sum is IsLanReply's to check).
TLanReply DecodeLanReply(const uint8_t *buf, int n);
// The record of a decoded reply (without Adapter), keyed by LanKey.
TControllerData LanReplyRecord(const TLanReply &reply);
QString LanKey(const TLanReply &reply);
// The record of a discovery reply (without Adapter): DecodeLanReply, then LanReplyRecord.
TControllerData ParseLanReply(const uint8_t *buf, int n);
// Key of a LAN device: reply bytes 20, 19, 18 as upper-case hexadecimal.
QString LanReplyKey(const uint8_t *buf);
// Key of a device: the last three bytes of its serial or MAC, in written order, as six
// upper-case hexadecimal digits.
QString SerialKey(uint8_t first, uint8_t second, uint8_t third);
// Serial of a controller: 00-03-FF and its three low serial bytes in written order.
TSerial ControllerSerial(uint8_t first, uint8_t second, uint8_t third);
// Key of an enumerated controller: its low serial bytes 3, 4, 5.
QString SerialKey(const TContrSid &sid);
