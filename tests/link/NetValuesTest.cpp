// Addresses and serials read once from text and written back only where they are shown.
#include "NetValues.h"

#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

namespace {

TEST(NetValues, Ipv4TextsAreReadAsTheOperatorTypesThemOrRefused)
{
    const struct {
        const char *text;
        uint32_t value;  // when read
        bool read;
    } cases[] = {
        {"127.0.0.1", 0x7F000001, true},
        {"10.0.0.0", 0x0A000000, true},
        {"255.255.255.255", 0xFFFFFFFF, true},
        {"192.168.1.200", 0xC0A801C8, true},
        {"1.0.0.0", 0x01000000, true},
        {"", 0, false},
        {"1.2.3", 0, false},
        {"1.2.3.4.5", 0, false},
        {"1.2.3.256", 0, false},
        {"01.2.3.4", 0, false},   // a leading zero could be read as octal elsewhere
        {"1.02.3.4", 0, false},
        {"0.1.2.3", 0, false},
        {" 1.2.3.4", 0, false},
        {"1.2.3.4 ", 0, false},
        {"1..3.4", 0, false},
        {"1.2.3.", 0, false},
        {"-1.2.3.4", 0, false},
        {"host", 0, false},
        {"1.2.3.4/24", 0, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const std::optional<TIpv4> ip = TIpv4::Parse(text);
        // ASSERT because ip is dereferenced below.
        ASSERT_EQ(ip.has_value(), c.read);
        // FaultText is empty exactly when Parse accepts the same text.
        EXPECT_EQ(TIpv4::FaultText(text).isEmpty(), c.read);
        if (!ip)
            continue;
        EXPECT_EQ(ip->Value, c.value);
        // Only accepted texts are compared. Leading zeros and spaces are refused, so an accepted
        // text has one written form.
        EXPECT_EQ(ip->Text(), text);  // what was read is written back the same
    }
}

TEST(NetValues, Ipv4ComparesAndHashesAsANumber)
{
    // As numbers, 10.0.0.9 comes before 10.0.0.10, which a text comparison gets wrong.
    EXPECT_LT(*TIpv4::Parse("10.0.0.9"), *TIpv4::Parse("10.0.0.10"));
    EXPECT_LT(*TIpv4::Parse("9.255.255.255"), *TIpv4::Parse("10.0.0.0"));
    // The two equal addresses collapse in the QSet, which leaves 2.
    const QSet<TIpv4> set{*TIpv4::Parse("10.0.0.1"), *TIpv4::Parse("10.0.0.1"), *TIpv4::Parse("10.0.0.2")};
    EXPECT_EQ(set.size(), 2);
}

// Lower-case hex is accepted and written back upper-case. Colons, non-hex digits, a sign, a space
// and wrong pair counts are refused. The key is the last three bytes as hex, without dashes.
TEST(NetValues, MacAndSerialTextsAreSixHexPairsJoinedByDashes)
{
    const struct {
        const char *text;
        bool read;
        const char *shown;  // the text written back: upper-case
        const char *key;    // the last three bytes, as a search's results key them
    } cases[] = {
        {"00-03-FF-1A-2B-3C", true, "00-03-FF-1A-2B-3C", "1A2B3C"},
        {"00-03-ff-1a-2b-3c", true, "00-03-FF-1A-2B-3C", "1A2B3C"},
        {"FF-FF-FF-FF-FF-FF", true, "FF-FF-FF-FF-FF-FF", "FFFFFF"},
        {"00-03-FF-1A-2B", false, "", ""},
        {"00-03-FF-1A-2B-3C-4D", false, "", ""},
        {"00:03:FF:1A:2B:3C", false, "", ""},
        {"00-03-FF-1A-2B-3G", false, "", ""},
        {"0-03-FF-1A-2B-3C0", false, "", ""},
        {"00-03-FF-1A-2B-+C", false, "", ""},
        {" 00-03-FF-1A-2B-3C", false, "", ""},
        {"", false, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        const std::optional<TMac> mac = TMac::Parse(text);
        // TSerial reads the same text form as TMac: both accept and refuse the same rows and write
        // the same text.
        const std::optional<TSerial> serial = TSerial::Parse(text);
        ASSERT_EQ(mac.has_value(), c.read);
        ASSERT_EQ(serial.has_value(), c.read);
        if (!mac)
            continue;
        EXPECT_EQ(mac->Text(), c.shown);
        EXPECT_EQ(serial->Text(), c.shown);
        EXPECT_EQ(mac->Key(), c.key);
    }
    // A TMac built from its six bytes equals the parsed lower-case text, and two equal values
    // collapse in a QSet.
    const TMac mac{0x00, 0x03, 0xFF, 0x1A, 0x2B, 0x3C};
    EXPECT_EQ(TMac::Parse("00-03-ff-1a-2b-3c"), mac);
    EXPECT_EQ(QSet<TMac>({mac, mac}).size(), 1);
}

}  // namespace
