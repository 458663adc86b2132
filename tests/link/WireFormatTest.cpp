// Byte-exact frames, tables and text helpers of the controller link; no sockets.
#include "CanFrame.h"
#include "ControllerRecords.h"
#include "IPFunctionLib.h"
#include "ZvControllerBootDeff.h"

#include <gtest/gtest.h>

namespace {

// Encodes one message under the given sequence number into a zero-filled 16-byte buffer, so tests
// compare every byte, including any the encoder leaves untouched.
std::vector<uint8_t> datagram(uint16_t seq, const TCanMsg &msg)
{
    std::vector<uint8_t> out(16);
    CanToUdp(seq, msg, out.data());
    return out;
}

}  // namespace

TEST(CanFrame, FirstCommandToBusFiveIsTheDocumentedDatagram)
{
    // Bus 5, class 6, no payload, command 4, flags 0, extended. The identifier is 6<<26 | 5<<18 |
    // 4 = 0x18140004, stored low byte first. The length is 1 because the only data byte is the
    // checksum: 256 - (5 + 0 + 4) = 247 = 0xF7.
    const TCanMsg msg = MakeCanMsg(5, 6, nullptr, 0, 4, 0, true);
    const std::vector<uint8_t> want = {0x01, 0x00, 0x01, 0x80, 0x04, 0x00, 0x14, 0x18,
                                       0xF7, 0, 0, 0, 0, 0, 0, 0};
    // NextSeq(0) gives 1, which lands little-endian in bytes 0 and 1; byte 3 is 0x80 for an
    // extended frame.
    EXPECT_EQ(datagram(NextSeq(0), msg), want);
}

TEST(CanFrame, EnumerationIsAStandardFrameWithoutChecksum)
{
    // A standard frame puts class 3 at bit 8 (identifier 0x300), has 0x00 where an extended one
    // has 0x80, and carries no checksum byte, so its length stays 0.
    const TCanMsg msg = MakeCanMsg(0, 3, nullptr, 0, 0, 0, false);
    const std::vector<uint8_t> want = {0x02, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00,
                                       0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(datagram(2, msg), want);
}

TEST(CanFrame, IdentificationCarriesItsPayloadFromDataByteZero)
{
    // With no checksum in front, the six bytes start at data byte 0 and the length equals the
    // payload count.
    const uint8_t ident[] = {0x3C, 0x2B, 0x1A, 0, 0, 0};
    const TCanMsg msg = MakeCanMsg(0, 3, ident, 6, 0, 0, false);
    EXPECT_EQ(msg.Len, 6);
    EXPECT_EQ(msg.Id, 0x300u);
    EXPECT_EQ(msg.Data[0], 0x3C);
    EXPECT_EQ(msg.Data[2], 0x1A);
}

TEST(CanFrame, SequenceNumberWrapsToOneAndNeverSendsZero)
{
    // The counter runs 65534 to 65535 and then back to 1, so zero is never used.
    EXPECT_EQ(NextSeq(0), 1);
    EXPECT_EQ(NextSeq(65534), 65535);
    EXPECT_EQ(NextSeq(65535), 1);
}

TEST(CanFrame, FlagsSetIdentifierBitsEightAndNineAndEnterTheChecksum)
{
    const uint8_t key[] = {1, 2, 3, 4, 5, 6};
    // Flags 3 go into identifier bits 8 to 15. The length is 7: the checksum plus the six key
    // bytes.
    const TCanMsg msg = MakeCanMsg(1, 1, key, 6, 31, 3, true);
    EXPECT_EQ((msg.Id >> 8) & 0xFF, 0x03u);
    EXPECT_EQ(msg.Len, 7);
    // 256 - (bus 1 + parameter 3 + command 31 + 1+2+3+4+5+6)
    EXPECT_EQ(msg.Data[0], static_cast<uint8_t>(256 - (1 + 3 + 31 + 21)));
    // The same frame with flags 0 has a checksum 3 higher, which shows that the flags are part of
    // the checksum sum.
    const TCanMsg plain = MakeCanMsg(1, 1, key, 6, 31, 0, true);
    EXPECT_EQ(static_cast<uint8_t>(plain.Data[0] - msg.Data[0]), 3);
}

TEST(CanFrame, ExtendedPayloadIsCutAtSevenBytes)
{
    const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Nine bytes in, eight out: the checksum plus the first seven. Data byte 7 therefore holds
    // payload value 7, and values 8 and 9 are dropped.
    const TCanMsg msg = MakeCanMsg(2, 7, nine, 9, 19, 0, true);
    EXPECT_EQ(msg.Len, 8);
    EXPECT_EQ(msg.Data[7], 7);
}

TEST(CanFrame, ReplyFromAnotherBusAddressIsIgnoredAndNotDecoded)
{
    // Class 6, bus 7 at bit 18, 7 again in the flags byte at bit 8, and command 4. Data byte 5
    // carries the 2 that decodes as major version 2.
    uint8_t frame[16] = {0, 0, 7, 0x80};
    const uint32_t id = 6u << 26 | 7u << 18 | 7u << 8 | 4;  // bus 7 answers command 4
    for (int i = 0; i < 4; ++i)
        frame[4 + i] = static_cast<uint8_t>(id >> (8 * i));
    frame[8 + 5] = 2;
    TCanReply reply;
    TContrdata data{};
    std::vector<TContrSid> sids;
    // Expecting bus 5, the decoder refuses the frame. Only the command byte is set by then, so the
    // class and the record are left as they were.
    EXPECT_EQ(DecodeCanReply(frame, 5, reply, data, sids), TFrameEffect::Ignored);
    EXPECT_EQ(reply.Cls, 0);
    EXPECT_EQ(reply.Cmd, 4);  // the command byte is read before any test
    EXPECT_EQ(data.BusAdr, 0);
    EXPECT_EQ(DecodeCanReply(frame, 7, reply, data, sids), TFrameEffect::Decoded);
    EXPECT_EQ(reply.Kind, TCanReplyKind::AddressAndVersion);
    EXPECT_EQ(data.BusAdr, 7);
    EXPECT_EQ(data.VerFw, (TFwVersion{2, 0}));
}

TEST(CanFrame, KeyCountUsesDataByteSevenOnlyWhenLengthIsNotSeven)
{
    // Data bytes 1 and 2 give 2 + 1*256 = 258. With length 8, data byte 7 adds 3*65536, giving
    // 196866.
    for (const auto &[len, want] : std::vector<std::pair<uint8_t, uint32_t>>{{7, 258}, {8, 196866}}) {
        uint8_t frame[16] = {0, 0, len, 0x80};
        const uint32_t id = 6u << 26 | 1u << 18 | 9;
        for (int i = 0; i < 4; ++i)
            frame[4 + i] = static_cast<uint8_t>(id >> (8 * i));
        frame[9] = 2;   // data byte 1
        frame[10] = 1;  // data byte 2
        frame[15] = 3;  // data byte 7
        TCanReply reply;
        TContrdata data{};
        std::vector<TContrSid> sids;
        DecodeCanReply(frame, 1, reply, data, sids);
        EXPECT_EQ(data.Nkey, want) << "Len " << int(len);
        // The key count goes into the record, yet the reply gets no kind.
        EXPECT_EQ(reply.Kind, TCanReplyKind::None);
    }
}

TEST(Tables, TypeCodesWithoutANameAreUnknown)
{
    // Codes 0 to 6 have names; 7 and 255 both give the same unknown text.
    EXPECT_EQ(TypeApName(0), "Дверь");
    EXPECT_EQ(TypeApName(6), "Шкафчики");
    EXPECT_EQ(TypeApName(7), "Неизв.");
    EXPECT_EQ(TypeApName(255), "Неизв.");
    EXPECT_EQ(ContrErrTextOf(16), "Ошибка SID");
    EXPECT_FALSE(ContrErrTextOf(17).isEmpty());
}

TEST(CanFrame, IdentificationDecodesTypeAndVersionAsNumbersThatRenderTheRecordTexts)
{
    // Identification (class 3, sub-code 2) from bus address 9: type code in the parameter
    // byte, version in data bytes 1 and 2.
    const struct {
        uint8_t type;
        const char *typeText;
    } cases[] = {{0, "Дверь"}, {6, "Шкафчики"}, {7, "Неизв."}, {255, "Неизв."}};
    for (const auto &c : cases) {
        uint8_t frame[16] = {0, 0, 3, 0x80};
        // Class 3 sits at bit 26, bus 9 at bit 18, sub-code 2 at bit 16 and the type code at bit
        // 8.
        const uint32_t id = 3u << 26 | 9u << 18 | 2u << 16 | uint32_t(c.type) << 8;
        for (int i = 0; i < 4; ++i)
            frame[4 + i] = static_cast<uint8_t>(id >> (8 * i));
        frame[9] = 2;    // major
        frame[10] = 16;  // minor
        TCanReply reply;
        TContrdata data{};
        std::vector<TContrSid> sids;
        // Expected address 0 still decodes a reply from address 9; the record takes the address
        // from the frame.
        ASSERT_EQ(DecodeCanReply(frame, 0, reply, data, sids), TFrameEffect::Decoded);
        EXPECT_EQ(data.TypeAp, c.type);
        EXPECT_EQ(data.TypeApText(), QString::fromUtf8(c.typeText)) << int(c.type);
        // The minor version prints in plain decimal, so 16 gives "2.16".
        EXPECT_EQ(data.VerFwText(), "2.16");
        EXPECT_EQ(data.BusAdr, 9);
    }
    // Nothing reported: no texts, rather than the texts of zero codes.
    const TContrdata none{};
    EXPECT_EQ(none.TypeApText(), "");
    EXPECT_EQ(none.VerFwText(), "");
    EXPECT_EQ(TContrdata::Decimal(none.Nkey), "");
}

TEST(IPv4, IsBadIPv4FollowsTheOperatorRules)
{
    // An octet of zeros alone ("00", "000") passes, but a zero before a nonzero digit fails, and
    // so does a first octet of 0. Signs, spaces, suffixes and overlong digit runs all fail.
    const std::vector<std::pair<const char *, bool>> cases = {
        {"192.168.1.10", false}, {"10.0.0.1", false},   {"10.00.0.1", false},  {"1.2.3.000", false},
        {"0.1.2.3", true},       {"01.2.3.4", true},    {"10.01.0.1", true},   {"256.1.1.1", true},
        {"1.2.3", true},         {"1.2.3.4.5", true},   {".1.2.3", true},      {"1.2.3.", true},
        {"1..3.4", true},        {"1234.1.1.1", true},  {"1.2.3.4a", true},    {"1.2.3.99999999999", true},
        {"1.2.3.4 ", true},      {"1.2.3.-4", true},    {"255.255.255.255", false},
    };
    for (const auto &[text, bad] : cases)
        EXPECT_EQ(IsBadIPv4(QString::fromLatin1(text)), bad) << text;
}

TEST(IPv4, HexToIntReadsHexadecimalOrGivesMinusOne)
{
    // Digits of either case are read; a "0x" prefix or whitespace makes the whole text fail.
    EXPECT_EQ(HexToInt("FF"), 255);
    EXPECT_EQ(HexToInt("0a"), 10);
    EXPECT_EQ(HexToInt("G1"), -1);
    EXPECT_EQ(HexToInt(""), -1);
    EXPECT_EQ(HexToInt("0x1"), -1);
    EXPECT_EQ(HexToInt(" 1"), -1);
}

TEST(IPv4, HostToAddrPutsTheFirstOctetInTheLowestByte)
{
    EXPECT_EQ(HostToAddr("192.168.1.50"), 192u | 168u << 8 | 1u << 16 | 50u << 24);
    EXPECT_EQ(HostToAddr("255.255.255.255"), 0xFFFFFFFFu);
    EXPECT_EQ(HostToAddr("localhost"), 127u | 1u << 24);
    // Resolved without asking any name server: an empty name and one that no
    // resolver accepts.
    EXPECT_EQ(HostToAddr(""), 0xFFFFFFFFu);
    // A failed lookup returns the same value as the all-ones address, so the result alone cannot
    // tell them apart.
    EXPECT_EQ(HostToAddr("no such host"), 0xFFFFFFFFu);
}

TEST(Adapter, TextIsLocalBackslashDeviceAndReadsBackAtTheFirstBackslash)
{
    const struct {
        const char *text;
        TAdapter adapter;
        const char *back;  // the text it shows again
    } cases[] = {
        {"192.168.1.10\\192.168.1.50", {"192.168.1.10", "192.168.1.50"}, "192.168.1.10\\192.168.1.50"},
        {"\\192.168.1.50", {"", "192.168.1.50"}, "\\192.168.1.50"},
        {"192.168.1.10\\", {"192.168.1.10", ""}, "192.168.1.10\\"},
        {"a\\b\\c", {"a", "b\\c"}, "a\\b\\c"},
        {"192.168.1.50", {}, ""},  // without a backslash: no adapter, nothing to send to
        {"", {}, ""},
    };
    // FromText splits at the first backslash only: "a\b\c" gives local "a" and device "b\c". A
    // text without a backslash yields an empty adapter, and that adapter shows as an empty text.
    for (const auto &c : cases) {
        const TAdapter a = TAdapter::FromText(QString::fromUtf8(c.text));
        EXPECT_EQ(a, c.adapter) << c.text;
        EXPECT_EQ(a.Text(), QString::fromUtf8(c.back)) << c.text;
    }
}

TEST(ControllerRecord, TheLanPartOfACopyIsItsOwnOnceWritten)
{
    TControllerData lan{.Ip = TIpv4::Parse("10.0.0.5")};
    lan.Lan->MASK = TIpv4::Parse("255.255.255.0");
    lan.Lan->Adapter = TAdapter{"10.0.0.100", "10.0.0.5"};
    // Writing the mask and adapter through the copy's Lan leaves the original's values as they
    // were, as the checks below confirm.
    TControllerData copy = lan;
    copy.Lan->MASK = TIpv4::Parse("255.0.0.0");
    copy.Lan->Adapter.Local.clear();
    EXPECT_EQ(TextOf(lan.Lan->MASK), "255.255.255.0");
    EXPECT_EQ(lan.Lan->Adapter.Text(), "10.0.0.100\\10.0.0.5");
    EXPECT_EQ(TextOf(copy.Lan->MASK), "255.0.0.0");
    EXPECT_NE(copy, lan);

    // Records compare by what they hold: a part written back to empty is no part.
    const TControllerData controller{.Ip = TIpv4::Parse("10.0.0.5"), .BusAdr = 3};
    TControllerData touched = controller;
    touched.Lan->GW = TIpv4::Parse("10.0.0.1");
    EXPECT_NE(touched, controller);
    // With the gateway reset, the record equals the untouched one again, so equality compares the
    // held values rather than whether the part was ever written.
    touched.Lan->GW.reset();
    EXPECT_EQ(touched, controller);
    EXPECT_TRUE(!controller.Lan->GW && controller.Lan->Adapter.isEmpty());
}
