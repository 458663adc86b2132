// RBus frames to and from readers, their CRC-8 and the reader information word: pure functions.
#pragma once

#include "Names.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// One CRC-8/MAXIM step (reflected polynomial 0x8C, initial value 0, no final XOR).
uint8_t RBusCrcStep(uint8_t data, uint8_t crc);
// CRC-8/MAXIM of a run of bytes.
uint8_t RBusCrc(const uint8_t *p, int n);

// A request frame: command, len, payload, CRC-A over the payload (only when len > 0) and
// CRC-B over everything before it.
QByteArray RBusFrame(uint8_t cmd, const QByteArray &payload = QByteArray());
// The write-block frame of block N carrying the given file bytes (1..32).
QByteArray RBusWriteBlock(uint16_t N, const QByteArray &bytes);

// Length of a reply frame from its len byte: 3 when len is 0, else len + 4.
int RBusFrameLength(uint8_t len);

// Is the RBus frame in a relay reply datagram intact: the datagram has the relay's 40
// bytes, names channel chan in byte 1, and its frame (from byte 2) fits and passes both
// CRCs.
bool RBusReplyIntact(const uint8_t *datagram, int n, uint8_t chan);
// Does an intact reply frame answer the request frame: the same command (an error reply
// sets bit 7), and for a written block the same block number (error replies may name none).
bool RBusReplyAnswers(const uint8_t *replyFrame, const uint8_t *requestFrame);

// A relay reply, decoded once: the frame bytes as the relay carried them (datagram bytes
// 2..37) and what they say.
struct TRBusReply {
    std::array<uint8_t, zv::rbus::ReplyFrameCopy> Frame{};
    // Length of the frame from its len byte.
    int Length() const { return RBusFrameLength(Frame[1]); }
    bool Error() const { return (Frame[0] & zv::rbus::ErrorReplyBit) != 0; }
    // A len-1 reply that acknowledges (boot loader entered or left).
    bool Ack() const { return Frame[1] == 1 && Frame[2] == zv::rbus::AckPayload; }
    // A block reply: status, block number low and high byte.
    bool BlockReply() const { return Length() == zv::rbus::BlockReplyLen; }
    // The first payload byte: a block reply's status, an error reply's code.
    uint8_t Code() const { return Frame[2]; }
    // The block number a block reply names (payload bytes 2 and 3, whatever the length).
    uint16_t Block() const { return static_cast<uint16_t>(Frame[3] | Frame[4] << 8); }
};

// Why a relay datagram is no reply to the request.
enum class TRBusFault {
    None,
    Damaged,     // not the relay's 40 bytes, another channel, or a frame that fails its CRCs
    NotAnAnswer  // intact, but of another command or block than the request
};
// Decodes a relay datagram of n bytes received for requestFrame on channel chan: the
// reply when it is intact and answers the request; otherwise nothing and, in fault, why.
std::optional<TRBusReply> DecodeRBusReply(const uint8_t *datagram, int n, uint8_t chan, const uint8_t *requestFrame,
                                          TRBusFault *fault = nullptr);
