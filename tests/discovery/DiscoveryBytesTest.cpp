// Discovery replies and settings packets, byte for byte; no sockets.
#include "LanDiscovery.h"
#include "ZvControllerBoot.h"

#include <QByteArray>
#include <gtest/gtest.h>

namespace {

// A discovery reply as a device builds it, with its last byte making the sum 0.
QByteArray reply(int size, const QByteArray &mac6LastFirst, uint8_t sumOffset = 0)
{
    // The expectations read the first twelve bytes as the device's address, mask and gateway, then
    // two bytes as port 5001; six MAC bytes follow at 18, written last byte first.
    QByteArray r(size, '\0');
    const uint8_t head[] = {192, 168, 1, 50, 255, 255, 255, 0, 192, 168, 1, 1, 9, 9, 9, 9, 0x89, 0x13};
    for (size_t i = 0; i < sizeof head; ++i)
        r[int(i)] = char(head[i]);
    for (int i = 0; i < 6; ++i)
        r[18 + i] = mac6LastFirst[i];
    // Model at 25 and version at 26 and 27: the record reads them as Hw "6" and Fw "3.14".
    r[25] = 6;
    r[26] = 3;
    r[27] = 14;
    if (size == 46)
        for (int i = 0; i < 16; ++i)
            r[28 + i] = char(10 + i);
    // The sum covers every byte but the last; ZeroSumByte gives the last byte that brings it to
    // zero, and a nonzero sumOffset spoils it on purpose.
    const unsigned sum = zv::ByteSum(reinterpret_cast<const uint8_t *>(r.constData()), size_t(size - 1));
    r[size - 1] = char(uint8_t(zv::ZeroSumByte(sum) + sumOffset));
    return r;
}

const uint8_t *bytes(const QByteArray &a)
{
    return reinterpret_cast<const uint8_t *>(a.constData());
}

}  // namespace

TEST(LanReply, LongReplyFillsTheFourFurtherAddresses)
{
    const QByteArray r = reply(46, QByteArray::fromHex("3C2B1AFF0300"));
    ASSERT_TRUE(IsLanReply(bytes(r), r.size()));
    const TControllerData rec = ParseLanReply(bytes(r), r.size());
    EXPECT_EQ(rec.IpText(), "192.168.1.50");
    EXPECT_EQ(TextOf(rec.Lan->MASK), "255.255.255.0");
    EXPECT_EQ(TextOf(rec.Lan->GW), "192.168.1.1");
    EXPECT_EQ(rec.Lan->Port, "5001");
    EXPECT_EQ(rec.SidText(), "00-03-FF-1A-2B-3C");
    // The key is the last three MAC bytes in written order, 1A2B3C.
    EXPECT_EQ(LanReplyKey(bytes(r)), "1A2B3C");
    EXPECT_EQ(rec.Hw, "6");
    EXPECT_EQ(rec.Fw, "3.14");
    EXPECT_EQ(TextOf(rec.Lan->IP1), "10.11.12.13");
    EXPECT_EQ(TextOf(rec.Lan->IP4), "22.23.24.25");
    EXPECT_TRUE(rec.IsConv);
    // Parsing bytes alone leaves the adapter empty.
    EXPECT_TRUE(rec.Lan->Adapter.isEmpty());
}

TEST(LanReply, DecodesIntoNumbersAndTheMacBytesInWrittenOrder)
{
    const QByteArray r = reply(46, QByteArray::fromHex("3C2B1AFF0300"));
    // DecodeLanReply gives numbers where ParseLanReply gives the record's texts; LanReplyRecord of
    // the decoded form must equal the record parsed from the same bytes.
    const TLanReply d = DecodeLanReply(bytes(r), r.size());
    EXPECT_EQ(d.Ip, 0xC0A80132u);  // 192.168.1.50
    EXPECT_EQ(d.Mask, 0xFFFFFF00u);
    EXPECT_EQ(d.Gw, 0xC0A80101u);
    EXPECT_EQ(d.Port, 5001);
    EXPECT_EQ(d.Mac, (TMac{0x00, 0x03, 0xFF, 0x1A, 0x2B, 0x3C}));
    EXPECT_EQ(d.Hw, 6);
    EXPECT_EQ(d.Fw, (TFwVersion{3, 14}));
    ASSERT_TRUE(d.Extra);
    EXPECT_EQ((*d.Extra)[0], 0x0A0B0C0Du);
    EXPECT_EQ(LanKey(d), "1A2B3C");
    EXPECT_EQ(LanReplyRecord(d), ParseLanReply(bytes(r), r.size()));
    // A 30-byte reply decodes with no Extra at all, not with zero addresses.
    const QByteArray shortReply = reply(30, QByteArray::fromHex("3C2B1AFF0300"));
    EXPECT_FALSE(DecodeLanReply(bytes(shortReply), shortReply.size()).Extra);
}

TEST(LanReply, MacTextsReadBackOnlyWhenTheyAreSixHexadecimalPairs)
{
    const TMac mac{0x00, 0x03, 0xFF, 0x1A, 0x2B, 0x3C};
    EXPECT_EQ(MacText(mac), "00-03-FF-1A-2B-3C");
    EXPECT_EQ(ParseMacText("00-03-FF-1A-2B-3C"), mac);
    EXPECT_EQ(ParseMacText("00-03-ff-1a-2b-3c"), mac);
    // Rejected: empty text, five or seven pairs, a pair of one or three characters, non-hex
    // digits, colons, and a sign or space inside a pair.
    for (const char *bad : {"", "00-03-FF-1A-2B", "00-03-FF-1A-2B-3C-4D", "00-03-FF-1A-2B-3", "00-03-FF-1A-2B-3CC",
                            "00-03-FF-1A-2B-ZZ", "00:03:FF:1A:2B:3C", "00-03-FF-1A-2B-+C", "00-03-FF-1A-2B- C"})
        EXPECT_FALSE(ParseMacText(bad)) << bad;
}

TEST(LanReply, ShortReplyLeavesFurtherAddressesEmpty)
{
    const QByteArray r = reply(30, QByteArray::fromHex("010203040506"));
    ASSERT_TRUE(IsLanReply(bytes(r), r.size()));
    const TControllerData rec = ParseLanReply(bytes(r), r.size());
    EXPECT_TRUE(!rec.Lan->IP1 && !rec.Lan->IP2 && !rec.Lan->IP3 && !rec.Lan->IP4);
    EXPECT_EQ(rec.SidText(), "06-05-04-03-02-01");
}

TEST(LanReply, OnlyThirtyOrFortySixBytesSummingToZeroAreReplies)
{
    const QByteArray mac = QByteArray::fromHex("3C2B1AFF0300");
    // The right lengths with a broken sum fail, and every other length fails even though its
    // all-zero bytes sum to zero.
    EXPECT_FALSE(IsLanReply(bytes(reply(30, mac, 1)), 30));
    EXPECT_FALSE(IsLanReply(bytes(reply(46, mac, 255)), 46));
    const QByteArray zeros(64, '\0');
    for (const int n : {0, 2, 16, 29, 31, 42, 45, 47})
        EXPECT_FALSE(IsLanReply(bytes(zeros), n)) << n;
}

TEST(NetPacket, WorkedExampleIsByteExact)
{
    TControllerData rec;
    rec.Ip = TIpv4::Parse("192.168.1.60");
    rec.Lan->MASK = TIpv4::Parse("255.255.255.0");
    rec.Lan->GW = TIpv4::Parse("192.168.1.1");
    rec.Sid = TSerial::Parse("00-03-FF-1A-2B-3C");
    rec.Lan->Port = "7777";  // never sent: the packet always names port 5001
    // MakeNetPacket fills 42 bytes and returns that count.
    uint8_t p[42];
    ASSERT_EQ(TZvControllerBoot::MakeNetPacket(rec, p), 42);
    // The sixteen 0xFF bytes stand for the four further addresses the record leaves unset.
    const QByteArray want = QByteArray::fromHex("C0A8013CFFFFFF00C0A80101FFFFFFFF89133C2B1AFF0300")
                            + QByteArray(16, '\xFF') + QByteArray::fromHex("FFEA");
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p), 42).toHex(), want.toHex());
}

TEST(NetPacket, FurtherAddressesAndBadMacPairs)
{
    TControllerData rec;
    rec.Ip = TIpv4::Parse("10.0.0.2");
    rec.Lan->MASK = TIpv4::Parse("255.0.0.0");
    rec.Lan->GW = TIpv4::Parse("10.0.0.1");
    // A MAC that is not one never reaches a record: without one every MAC byte stays 0xFF.
    rec.Sid = TSerial::Parse("00-03-FF-1A-ZZ-3C");
    rec.Lan->IP2 = TIpv4::Parse("10.0.0.9");
    rec.Lan->IP4 = TIpv4::Parse("no such host");
    uint8_t p[42];
    TZvControllerBoot::MakeNetPacket(rec, p);
    // The MAC did not parse, so the record carries no Sid at all.
    EXPECT_FALSE(rec.Sid);
    EXPECT_EQ(p[19], 0xFF);
    EXPECT_EQ(p[18], 0xFF);
    // IP2 fills the second four-byte slot; unset IP1 and IP3, and an IP4 that did not parse, stay
    // 0xFF.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(p + 24), 16).toHex(),
              QByteArray("ffffffff0a000009ffffffffffffffff"));
    // Even with no MAC, the 42 bytes sum to zero modulo 256.
    unsigned sum = 0;
    for (uint8_t b : p)
        sum += b;
    EXPECT_EQ(sum % 256, 0u);
}
