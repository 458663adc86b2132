// Received CAN datagrams (announcements, identification, information and status replies):
// decoding never reads past the frame, a frame counts for an exchange only when class,
// command and bus address answer what was asked, and the identifier splits and joins back.
#include "CanFrame.h"
#include "FuzzCheck.h"
#include "ZvProtocol.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Byte 0..15: the datagram; 16..20: what the exchange asked (class, command, bus, length, ext).
    if (size < 21)
        return 0;
    uint8_t frame[16];
    std::memcpy(frame, data, 16);
    const TCanAsked asked{static_cast<uint8_t>(data[16] & 7), data[17], data[18], static_cast<uint8_t>(data[19] % 9),
                          (data[20] & 1) != 0};

    const uint32_t rawId = uint32_t(frame[4]) | uint32_t(frame[5]) << 8 | uint32_t(frame[6]) << 16
                           | uint32_t(frame[7]) << 24;
    const TCanId id = SplitExtendedId(rawId);
    const uint32_t joined = uint32_t(id.cls) << 26 | uint32_t(id.bus) << 18 | uint32_t(id.sub) << 16
                            | uint32_t(id.param) << 8 | id.cmd;
    FUZZ_CHECK(joined == (rawId & 0x1FFFFFFFu));
    // The datagram's reader gives the same fields, for extended frames only.
    const std::optional<TCanId> read = ReadExtendedId(frame);
    FUZZ_CHECK(read.has_value() == ((frame[3] & zv::can::ExtendedFlag) != 0));
    if (read)
        FUZZ_CHECK(read->cls == id.cls && read->bus == id.bus && read->sub == id.sub && read->param == id.param
                   && read->cmd == id.cmd);

    const bool answers = CanReplyAnswers(frame, asked);
    if (answers) {
        FUZZ_CHECK((frame[3] & zv::can::ExtendedFlag) != 0);
        switch (ExpectedAnswer(asked)) {
        case TCanAnswer::None:
            FUZZ_CHECK(false);
            break;
        case TCanAnswer::Announcements:
        case TCanAnswer::Identification:
            FUZZ_CHECK(id.cls == zv::can::ClassEnum);
            break;
        case TCanAnswer::Reply:
            FUZZ_CHECK(id.bus == asked.BusAdr);
            FUZZ_CHECK(id.cmd == asked.Cmd || id.cmd == zv::can::CmdStatus || id.cls == zv::can::ClassFirmware);
            break;
        }
    }

    TCanReply reply;
    TContrdata contr{};
    std::vector<TContrSid> sids;
    const TFrameEffect effect = DecodeCanReply(frame, asked.BusAdr, reply, contr, sids);
    FUZZ_CHECK(sids.size() <= 1);
    FUZZ_CHECK(effect != TFrameEffect::Announcement || sids.size() == 1);
    if (effect == TFrameEffect::Announcement)
        FUZZ_CHECK(sids[0][3] == id.bus && sids[0][4] == id.param && sids[0][5] == id.cmd);
    const uint8_t kinds[] = {0, 1, 2, 3, 4, 31};
    FUZZ_CHECK(std::memchr(kinds, static_cast<uint8_t>(reply.Kind), sizeof kinds) != nullptr);
    if (reply.Kind == TCanReplyKind::TypeAndSerial)
        FUZZ_CHECK(std::memcmp(contr.Sid.data(), frame + 9, 6) == 0);
    if (reply.Kind == TCanReplyKind::AddressAndVersion)
        FUZZ_CHECK(contr.BusAdr == id.param);

    // A request frame goes onto the wire and reads back with the same identifier.
    const TCanMsg msg = MakeCanMsg(data[18], data[16] & 7, data + 21, static_cast<uint8_t>(size - 21 > 8 ? 8 : size - 21),
                                   data[17], data[0], (data[20] & 1) != 0);
    uint8_t wire[16];
    CanToUdp(static_cast<uint16_t>(data[1] | data[2] << 8), msg, wire);
    FUZZ_CHECK(wire[2] == msg.Len && msg.Len <= 8);
    FUZZ_CHECK((uint32_t(wire[4]) | uint32_t(wire[5]) << 8 | uint32_t(wire[6]) << 16 | uint32_t(wire[7]) << 24) == msg.Id);
    if (msg.IdType == zv::can::IdTypeExtended) {
        unsigned sum = 0;
        const TCanId back = SplitExtendedId(msg.Id);
        sum = back.bus + back.param + back.cmd;
        for (int i = 0; i < msg.Len; ++i)
            sum += wire[8 + i];
        FUZZ_CHECK((sum & 0xFF) == 0);
    }
    return 0;
}
