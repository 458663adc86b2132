/*
 * Builds RBus request frames and checks relay reply datagrams against them. RBusFrame lays out
 * command, len, payload and two CRCs, and RBusFrameLength and RBusReplyIntact read that layout
 * back from a reply. DecodeRBusReply first checks integrity, then matches the reply to the request
 * with RBusReplyAnswers, and only then copies the frame out. No function keeps state between
 * calls.
 */
#include "RBusFrame.h"

#include "ZvProtocol.h"

#include <array>
#include <cstring>
#include <utility>

// Shifts the data byte out least significant bit first, eight rounds per byte; the returned crc is
// passed back in for the next byte.
uint8_t RBusCrcStep(uint8_t data, uint8_t crc)
{
    for (int i = 0; i < 8; ++i) {
        if ((crc ^ data) & 1)
            crc = static_cast<uint8_t>(((crc ^ 0x18) >> 1) | 0x80);
        else
            crc = static_cast<uint8_t>(crc >> 1);
        data = static_cast<uint8_t>(data >> 1);
    }
    return crc;
}

uint8_t RBusCrc(const uint8_t *p, int n)
{
    uint8_t crc = 0;
    for (int i = 0; i < n; ++i)
        crc = RBusCrcStep(p[i], crc);
    return crc;
}

QByteArray RBusFrame(uint8_t cmd, const QByteArray &payload)
{
    QByteArray f;
    f.append(static_cast<char>(cmd));
    // A zero-length payload gives a 3-byte frame of command, 0 and CRC-B, with no CRC-A.
    f.append(static_cast<char>(payload.size()));
    if (!payload.isEmpty()) {
        f.append(payload);
        f.append(static_cast<char>(RBusCrc(reinterpret_cast<const uint8_t *>(payload.constData()),
                                           static_cast<int>(payload.size()))));
    }
    // CRC-B also covers CRC-A when one was appended.
    f.append(static_cast<char>(RBusCrc(reinterpret_cast<const uint8_t *>(f.constData()), static_cast<int>(f.size()))));
    return f;
}

QByteArray RBusWriteBlock(uint16_t N, const QByteArray &bytes)
{
    QByteArray payload;
    // The block number goes out low byte first, so block 258 is sent as 0x02 then 0x01.
    payload.append(static_cast<char>(N & 0xFF));
    payload.append(static_cast<char>(N >> 8));
    payload.append(bytes);
    return RBusFrame(zv::rbus::CmdWriteBlock, payload);
}

int RBusFrameLength(uint8_t len)
{
    // A len of 3 gives 7 bytes: command, len, three payload bytes, CRC-A and CRC-B.
    return len == 0 ? 3 : len + 4;
}

bool RBusReplyIntact(const uint8_t *datagram, int n, uint8_t chan)
{
    using namespace zv::rbus;
    if (n != zv::RBusDatagramSize || datagram[1] != chan)
        return false;
    const uint8_t *f = datagram + DatagramHead;
    const int len = f[1];
    const int frameLen = RBusFrameLength(static_cast<uint8_t>(len));
    // A len byte that would reach past MaxFrame is refused before either CRC reads the frame.
    if (frameLen > MaxFrame)
        return false;
    if (len > 0 && RBusCrc(f + 2, len) != f[2 + len])
        return false;
    return RBusCrc(f, frameLen - 1) == f[frameLen - 1];
}

bool RBusReplyAnswers(const uint8_t *replyFrame, const uint8_t *requestFrame)
{
    using namespace zv::rbus;
    const uint8_t cmd = requestFrame[0];
    const bool error = (replyFrame[0] & ErrorReplyBit) != 0;
    if (static_cast<uint8_t>(replyFrame[0] & ~ErrorReplyBit) != cmd)
        return false;
    // Only a successful write-block reply carries a block number to compare; any other command
    // matches on the command byte alone.
    if (cmd != CmdWriteBlock || error)
        return true;
    // A block reply: status, block number low and high byte.
    return replyFrame[1] == BlockReplyLen - 4 && replyFrame[3] == requestFrame[2] && replyFrame[4] == requestFrame[3];
}

std::optional<TRBusReply> DecodeRBusReply(const uint8_t *datagram, int n, uint8_t chan, const uint8_t *requestFrame,
                                          TRBusFault *fault)
{
    const auto fail = [fault](TRBusFault why) {
        if (fault)
            *fault = why;
        return std::optional<TRBusReply>();
    };
    if (!RBusReplyIntact(datagram, n, chan))
        return fail(TRBusFault::Damaged);
    if (!RBusReplyAnswers(datagram + zv::rbus::DatagramHead, requestFrame))
        return fail(TRBusFault::NotAnAnswer);
    if (fault)
        *fault = TRBusFault::None;
    TRBusReply reply;
    std::memcpy(reply.Frame.data(), datagram + zv::rbus::DatagramHead, reply.Frame.size());
    return reply;
}
