// The address texts of a search by address: one address, a range or a block.
#include "IPFunctionLib.h"

#include <gtest/gtest.h>

namespace {

struct RangeCase {
    const char *text;
    int count;          // 0: refused
    const char *first;
    const char *last;
};

TEST(AddressRange, OneAddressRangesAndBlocksNameTheirAddressesInOrder)
{
    const RangeCase cases[] = {
        {"127.0.1.7", 1, "127.0.1.7", "127.0.1.7"},
        {"127.0.1.250-127.0.2.3", 10, "127.0.1.250", "127.0.2.3"},  // over an octet boundary
        {"127.0.1.5-127.0.1.5", 1, "127.0.1.5", "127.0.1.5"},
        {"127.0.1.0/24", 254, "127.0.1.1", "127.0.1.254"},           // without network and broadcast
        {"127.0.1.77/24", 254, "127.0.1.1", "127.0.1.254"},          // host bits are the block's
        {"127.0.1.9/32", 1, "127.0.1.9", "127.0.1.9"},
        {"127.0.1.8/31", 2, "127.0.1.8", "127.0.1.9"},
        {"127.0.1.8/30", 2, "127.0.1.9", "127.0.1.10"},
        {"127.0.0.0/20", 4094, "127.0.0.1", "127.0.15.254"},          // 4096 addresses: the most
        {"127.0.0.1-127.0.16.0", 4096, "127.0.0.1", "127.0.16.0"},
        {"255.255.255.254-255.255.255.255", 2, "255.255.255.254", "255.255.255.255"},
        // Refused: too many, malformed, reversed.
        {"127.0.0.0/19", 0, "", ""},
        {"127.0.0.1-127.0.16.1", 0, "", ""},
        {"127.0.1.9-127.0.1.8", 0, "", ""},
        {"127.0.1.0/33", 0, "", ""},
        {"127.0.1.0/", 0, "", ""},
        {"127.0.1.0/+8", 0, "", ""},
        {"127.0.1/24", 0, "", ""},
        {"127.0.1.0-", 0, "", ""},
        {"-127.0.1.0", 0, "", ""},
        {"127.0.1.1-127.0.1.2-127.0.1.3", 0, "", ""},
        {"127.0.1.1-127.0.1.9/24", 0, "", ""},
        {" 127.0.1.1", 0, "", ""},
        {"127.0.1.256", 0, "", ""},
        {"", 0, "", ""},
    };
    for (const RangeCase &c : cases) {
        const QStringList list = ParseAddressRange(QString::fromLatin1(c.text));
        ASSERT_EQ(list.size(), c.count) << c.text;
        if (c.count == 0)
            continue;
        EXPECT_EQ(list.front().toStdString(), c.first) << c.text;
        EXPECT_EQ(list.back().toStdString(), c.last) << c.text;
    }
    const QStringList block = ParseAddressRange("127.0.1.0/29");
    EXPECT_EQ(block, (QStringList{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5", "127.0.1.6"}));
}

}  // namespace
