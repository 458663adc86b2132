// RBus frames to and from readers, their CRC-8 and the reader information word: pure functions.
#pragma once

#include "Names.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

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
