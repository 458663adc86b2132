/*
 * Builds request frames and their 16-byte datagrams, numbers the datagrams, and decodes what comes
 * back. A request goes through MakeCanMsg, then CanToUdp with NextSeq's number. A received
 * datagram is matched by IsAckFor against that number and decoded by DecodeCanReply into the
 * reply, the controller data and the serial list. CanReplyAnswers then tests it against what
 * ExpectedAnswer says the request draws. Only extended frames are ever read as replies.
 */
#include "CanFrame.h"

#include "ZvProtocol.h"

#include <algorithm>
#include <cstring>

using namespace zv::can;

TCanId SplitExtendedId(uint32_t id)
{
    return TCanId{
        static_cast<uint8_t>((id >> 26) & 0x07),
        static_cast<uint8_t>((id >> 18) & 0xFF),
        static_cast<uint8_t>((id >> 16) & 0x03),
        static_cast<uint8_t>((id >> 8) & 0xFF),
        static_cast<uint8_t>(id & 0xFF),
    };
}

std::optional<TCanId> ReadExtendedId(const uint8_t *buf16)
{
    if ((buf16[3] & ExtendedFlag) == 0)
        return std::nullopt;
    return SplitExtendedId(uint32_t(buf16[4]) | uint32_t(buf16[5]) << 8 | uint32_t(buf16[6]) << 16
                           | uint32_t(buf16[7]) << 24);
}

uint8_t CanChecksum(const TCanMsg &msg)
{
    const TCanId id = SplitExtendedId(msg.Id);
    unsigned sum = id.bus + id.param + id.cmd;
    // Byte 0 is skipped because it holds the checksum itself; the i < 8 bound keeps a Len above 8
    // inside the array.
    for (int i = 1; i < msg.Len && i < 8; ++i)
        sum += msg.Data[i];
    return zv::ZeroSumByte(sum);
}

TCanMsg MakeCanMsg(uint8_t BusAdr, uint8_t Cls, const uint8_t *Data, uint8_t DataLen, uint8_t Cmd,
                   uint8_t Flags, bool Ext)
{
    TCanMsg msg;
    if (Ext) {
        // The payload starts at data byte 1, behind the checksum: a null Data gives Len 1, and a
        // DataLen of 10 gives 7 bytes and Len 8.
        const uint8_t n = Data == nullptr ? 0 : std::min<uint8_t>(DataLen, 7);
        msg.Len = static_cast<uint8_t>(Data == nullptr ? 1 : n + 1);
        if (n > 0)
            std::memcpy(&msg.Data[1], Data, n);
        msg.Id = (uint32_t(Cls) << 26) | (uint32_t(BusAdr) << 18) | Cmd;
        // The flag bits land in the two low bits of the parameter field; the sub field stays 0.
        if (Flags & 0x01)
            msg.Id |= 1u << 8;
        if (Flags & 0x02)
            msg.Id |= 1u << 9;
        msg.IdType = IdTypeExtended;
        // The checksum must come last, because it reads the finished Id, Len and data bytes.
        msg.Data[0] = CanChecksum(msg);
    } else {
        const uint8_t n = Data == nullptr ? 0 : std::min<uint8_t>(DataLen, 8);
        msg.Len = n;
        // A standard identifier is class times 256 plus command, so class 2 with command 5 gives
        // 0x205.
        msg.Id = uint32_t(Cls) * 256 + Cmd;
        msg.IdType = IdTypeStandard;
        if (n > 0)
            std::memcpy(msg.Data.data(), Data, n);
    }
    return msg;
}

void CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16)
{
    out16[0] = static_cast<uint8_t>(NNudp & 0xFF);
    out16[1] = static_cast<uint8_t>(NNudp >> 8);
    out16[2] = msg.Len;
    out16[3] = msg.IdType == IdTypeExtended ? ExtendedFlag : 0;
    for (int i = 0; i < 4; ++i)
        out16[4 + i] = static_cast<uint8_t>(msg.Id >> (8 * i));
    // All eight data bytes are copied whatever Len is; byte 2 tells how many of them count.
    std::memcpy(out16 + 8, msg.Data.data(), 8);
}

uint16_t NextSeq(uint16_t last)
{
    // 65535 becomes 1 and so does 0, so the number stays in 1..65535.
    if (last == 0xFFFF)
        last = 0;
    return static_cast<uint16_t>(last + 1);
}

uint16_t AckSeq(const uint8_t *buf4)
{
    return static_cast<uint16_t>(buf4[0] | (buf4[1] << 8));
}

bool IsAckFor(const uint8_t *buf4, uint16_t seq)
{
    return AckSeq(buf4) == seq && buf4[2] == 1;
}

TFrameEffect DecodeCanReply(const uint8_t *buf16, uint8_t busAdr, TCanReply &reply, TContrdata &data,
                            std::vector<TContrSid> &sidList)
{
    const std::optional<TCanId> extended = ReadExtendedId(buf16);
    if (!extended)
        return TFrameEffect::Ignored;  // standard frames are never replies
    const TCanId &id = *extended;
    const uint8_t len = buf16[2];
    const uint8_t *d = buf16 + 8;
    // This is set for every extended frame before any filtering, so a frame that ends up ignored
    // still overwrites it.
    reply.Cmd = id.cmd;

    switch (id.cls) {
    // Class-3 frames are taken whatever their bus address, unlike those of classes 6 and 7.
    case ClassEnum:
        reply.Cls = ClassEnum;
        switch (id.sub) {
        case SubSerialHigh:
            data.Sid[0] = id.bus;
            data.Sid[1] = id.param;
            data.Sid[2] = id.cmd;
            reply.Kind = TCanReplyKind::HighSerial;
            return TFrameEffect::Decoded;
        case SubSerialLow:
            data.Sid[3] = id.bus;
            data.Sid[4] = id.param;
            data.Sid[5] = id.cmd;
            // The pushed serial joins this low part with whatever high part was last stored in
            // data.Sid, so it relies on the high part arriving first.
            sidList.push_back(data.Sid);
            return TFrameEffect::Announcement;
        case SubIdentification:
            data.TypeAp = id.param;
            data.VerFw = TFwVersion{d[1], d[2]};
            data.BusAdr = id.bus;
            reply.Kind = TCanReplyKind::Identification;
            return TFrameEffect::Decoded;
        default:
            return TFrameEffect::Decoded;
        }
    case ClassInfo:
        if (id.bus != busAdr)
            return TFrameEffect::Ignored;
        reply.Cls = ClassInfo;
        switch (id.cmd) {
        case CmdTypeAndSerial:
            data.TypeCntr = id.param;
            std::memcpy(data.Sid.data(), d + 1, 6);
            reply.Kind = TCanReplyKind::TypeAndSerial;
            break;
        case CmdAddressAndVersion:
            data.BusAdr = id.param;
            data.TypeAp = static_cast<uint8_t>(d[1] & 0x0F);
            data.VerFw = TFwVersion{d[5], d[6]};
            reply.Kind = TCanReplyKind::AddressAndVersion;
            break;
        case CmdKeyStatistics: {
            // Two bytes of key count, plus a third from d[7] unless the frame length is 7. With
            // d[1]=0x10, d[2]=0x02, d[7]=1 and length 8 this gives 16+512+65536=66064.
            uint32_t keys = d[1] + 256u * d[2];
            if (len != 7)
                keys += 65536u * d[7];
            data.Nkey = keys;
            data.Nrasp = d[3];
            data.Nintr = d[4];
            break;
        }
        case CmdStatus:
            reply.Code = id.param;
            reply.Kind = TCanReplyKind::Status;
            break;
        default:
            break;
        }
        return TFrameEffect::Decoded;
    case ClassFirmware:
        if (id.bus != busAdr)
            return TFrameEffect::Ignored;
        if (id.cmd == CmdStatus) {
            reply.Cls = ClassFirmware;
            reply.Kind = TCanReplyKind::Status;
        }
        return TFrameEffect::Decoded;
    default:
        return TFrameEffect::Ignored;
    }
}

TCanAnswer ExpectedAnswer(const TCanAsked &asked)
{
    // An enumeration sent as a standard frame without data draws announcements; one with data
    // names a serial and draws one identification.
    if (asked.Cls == ClassEnum && asked.Cmd == CmdEnumerate && !asked.Ext)
        return asked.DataLen == 0 ? TCanAnswer::Announcements : TCanAnswer::Identification;
    if (asked.Cls == ClassInfo)
        return TCanAnswer::Reply;
    if (asked.Cls == ClassFirmware && (asked.Cmd == CmdPageEnd || asked.Cmd == CmdImageEnd))
        return TCanAnswer::Reply;
    return TCanAnswer::None;
}

bool CanReplyAnswers(const uint8_t *buf16, const TCanAsked &asked)
{
    const std::optional<TCanId> extended = ReadExtendedId(buf16);
    if (!extended)
        return false;
    const TCanId &id = *extended;
    switch (ExpectedAnswer(asked)) {
    case TCanAnswer::None:
        return false;
    case TCanAnswer::Announcements:
        return id.cls == ClassEnum && (id.sub == SubSerialLow || id.sub == SubSerialHigh);
    case TCanAnswer::Identification:
        // The identification frame carries the bus address, type and version, not the
        // serial; the request names the serial, so one such frame per exchange counts.
        return id.cls == ClassEnum && id.sub == SubIdentification;
    case TCanAnswer::Reply:
        break;
    }
    // Only Reply requests get this far, and their answer must come from the bus address asked.
    if (id.bus != asked.BusAdr)
        return false;
    if (asked.Cls == ClassInfo)
        return id.cls == ClassInfo && (id.cmd == asked.Cmd || id.cmd == CmdStatus);
    // Page end and image end: a class-7 frame of that controller (command 31 accepts the
    // page; any other command makes the transfer send the block again), or a class-6
    // status reply.
    return id.cls == ClassFirmware || (id.cls == ClassInfo && id.cmd == CmdStatus);
}
