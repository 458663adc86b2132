// The address texts of a search by address: one address, a range or a block; and which
// addresses a request may go to at all.
#include "IPFunctionLib.h"

#include <gtest/gtest.h>

namespace {

// One row per text: how many addresses it names, the first and last of them, and the fault
// reported. A refused row has count 0, and its empty first and last texts are never compared.
struct RangeCase {
    const char *text;
    int count;          // 0: refused
    const char *first;
    const char *last;
    TRangeFault fault;
};

TEST(AddressRange, OneAddressRangesAndBlocksNameTheirAddressesInOrder)
{
    using F = TRangeFault;
    const RangeCase cases[] = {
        {"127.0.1.7", 1, "127.0.1.7", "127.0.1.7", F::None},
        {"127.0.1.250-127.0.2.3", 10, "127.0.1.250", "127.0.2.3", F::None},  // over an octet boundary
        {"127.0.1.5-127.0.1.5", 1, "127.0.1.5", "127.0.1.5", F::None},
        // A block is every address of it: the operator's block need not be a subnet.
        {"127.0.1.0/24", 256, "127.0.1.0", "127.0.1.255", F::None},
        {"127.0.1.77/24", 256, "127.0.1.0", "127.0.1.255", F::None},  // host bits are the block's
        {"127.0.1.9/32", 1, "127.0.1.9", "127.0.1.9", F::None},
        {"127.0.1.8/31", 2, "127.0.1.8", "127.0.1.9", F::None},
        {"127.0.1.8/30", 4, "127.0.1.8", "127.0.1.11", F::None},
        {"127.0.0.0/20", 4096, "127.0.0.0", "127.0.15.255", F::None},    // the most
        {"127.0.0.1-127.0.16.0", 4096, "127.0.0.1", "127.0.16.0", F::None},
        {"255.255.255.254-255.255.255.255", 2, "255.255.255.254", "255.255.255.255", F::None},
        // Refused: too many, reversed, malformed.
        {"127.0.0.0/19", 0, "", "", F::TooLarge},
        {"127.0.0.1-127.0.16.1", 0, "", "", F::TooLarge},
        {"127.0.16.30-127.0.16.1", 0, "", "", F::Reversed},
        {"127.0.1.9-127.0.1.8", 0, "", "", F::Reversed},
        {"127.0.1.0/33", 0, "", "", F::Format},
        {"127.0.1.0/", 0, "", "", F::Format},
        {"127.0.1.0/+8", 0, "", "", F::Format},
        {"127.0.1/24", 0, "", "", F::Format},
        {"127.0.1.0-", 0, "", "", F::Format},
        {"-127.0.1.0", 0, "", "", F::Format},
        {"127.0.1.1-127.0.1.2-127.0.1.3", 0, "", "", F::Format},
        {"127.0.1.1-127.0.1.9/24", 0, "", "", F::Format},
        {" 127.0.1.1", 0, "", "", F::Format},
        {"127.0.1.256", 0, "", "", F::Format},
        {"", 0, "", "", F::Format},
    };
    for (const RangeCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The fault is preset to Format. The None, TooLarge and Reversed rows can therefore only
        // pass if the call writes it.
        TRangeFault fault = F::Format;
        const QStringList list = ParseAddressRange(QString::fromLatin1(c.text), &fault);
        EXPECT_EQ(fault, c.fault);
        // ASSERT rather than EXPECT, so that front() and back() below are never taken on an empty
        // list. A refusal must give an empty list.
        ASSERT_EQ(list.size(), c.count);
        if (c.count == 0)
            continue;
        EXPECT_EQ(list.front().toStdString(), c.first);
        EXPECT_EQ(list.back().toStdString(), c.last);
    }
    // Called with no fault argument. Comparing the whole /29 list checks that every address
    // between the ends is present, once and in ascending order.
    const QStringList block = ParseAddressRange("127.0.1.0/29");
    EXPECT_EQ(block, (QStringList{"127.0.1.0", "127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4", "127.0.1.5",
                                  "127.0.1.6", "127.0.1.7"}));
}

// The messages are compared exactly, so any change of wording must be made here too.
TEST(AddressRange, EachFaultIsSaidInTheOperatorsWords)
{
    // The limit named in this text is the 4096 that the range cases above enforce.
    EXPECT_EQ(RangeFaultText(TRangeFault::TooLarge), QStringLiteral("Диапазон больше 4096 адресов"));
    EXPECT_EQ(RangeFaultText(TRangeFault::Reversed), QStringLiteral("Начало диапазона больше его конца"));
    EXPECT_EQ(RangeFaultText(TRangeFault::Format), QStringLiteral("Неправильный формат IP адреса"));
}

TEST(TargetAddress, BroadcastMulticastAndTheUnspecifiedAddressAreNoTargets)
{
    const struct {
        const char *text;
        bool target;
    } cases[] = {
        {"127.0.0.2", true},         {"10.0.0.1", true},         {"192.168.1.255", true},  // a directed broadcast is not known as one
        {"223.255.255.255", true},   {"240.0.0.1", true},        {"255.255.255.254", true},
        {"255.255.255.255", false},  {"224.0.0.0", false},       {"224.0.0.1", false},
        {"239.255.255.250", false},  {"0.0.0.0", false},         {"127.0.0.500", false},
        {"", false},                 {"localhost", false},
    };
    // No SCOPED_TRACE here, so the streamed text names the failing row.
    for (const auto &c : cases)
        EXPECT_EQ(IsTargetIp(QString::fromLatin1(c.text)), c.target) << c.text;
}

}  // namespace
