// The checks of new network settings, rule by rule at each boundary, and the test of
// whether this computer shares a subnet with a new address. No sockets.
#include "NetSettingsCheck.h"

#include <gtest/gtest.h>

namespace {

// One table row: the three dotted texts handed to CheckNetSettings and the single rule it must
// report. Where several rules fail, the row names the first one the check reaches.
struct CheckCase {
    const char *ip;
    const char *mask;
    const char *gw;
    TNetRule rule;
};

TEST(NetSettingsCheck, EachRuleHoldsAtItsBoundary)
{
    const CheckCase cases[] = {
        // Masks.
        {"192.168.1.60", "0.0.0.0", "0.0.0.0", TNetRule::MaskZero},
        {"10.1.2.3", "255.0.0.0", "10.0.0.1", TNetRule::Ok},
        {"192.168.1.60", "255.255.255.0", "192.168.1.1", TNetRule::Ok},
        {"192.168.1.61", "255.255.255.252", "192.168.1.62", TNetRule::Ok},
        {"192.168.1.60", "255.255.0.255", "0.0.0.0", TNetRule::MaskNotContiguous},
        {"192.168.1.60", "255.255.255.1", "0.0.0.0", TNetRule::MaskNotContiguous},
        {"192.168.1.60", "0.255.255.255", "0.0.0.0", TNetRule::MaskNotContiguous},
        {"192.168.1.60", "128.0.0.0", "0.0.0.0", TNetRule::Ok},
        // Network and broadcast addresses; /31 and /32 have none.
        {"192.168.1.0", "255.255.255.0", "0.0.0.0", TNetRule::NetworkAddress},
        {"192.168.1.255", "255.255.255.0", "0.0.0.0", TNetRule::BroadcastAddress},
        {"10.0.0.0", "255.0.0.0", "0.0.0.0", TNetRule::NetworkAddress},
        {"10.255.255.255", "255.0.0.0", "0.0.0.0", TNetRule::BroadcastAddress},
        {"10.0.1.0", "255.0.0.0", "0.0.0.0", TNetRule::Ok},
        {"192.168.1.60", "255.255.255.252", "0.0.0.0", TNetRule::NetworkAddress},
        {"192.168.1.63", "255.255.255.252", "0.0.0.0", TNetRule::BroadcastAddress},
        {"192.168.1.60", "255.255.255.254", "192.168.1.61", TNetRule::Ok},
        {"192.168.1.61", "255.255.255.254", "192.168.1.60", TNetRule::Ok},
        {"192.168.1.60", "255.255.255.255", "0.0.0.0", TNetRule::Ok},
        // Gateways: none, inside, equal, outside (an overridable finding).
        {"192.168.1.60", "255.255.255.0", "0.0.0.0", TNetRule::Ok},
        {"192.168.1.60", "255.255.255.0", "192.168.1.254", TNetRule::Ok},
        {"192.168.1.60", "255.255.255.0", "192.168.1.60", TNetRule::GatewayIsAddress},
        {"192.168.1.60", "255.255.255.0", "192.168.2.1", TNetRule::GatewayOutside},
        {"192.168.1.61", "255.255.255.252", "192.168.1.65", TNetRule::GatewayOutside},
        {"192.168.1.60", "255.255.255.255", "192.168.1.1", TNetRule::GatewayOutside},
        // A broken address comes before the gateway: the record is not overridable.
        {"192.168.1.0", "255.255.255.0", "192.168.2.1", TNetRule::NetworkAddress},
        // Texts that are not addresses.
        {"192.168.1", "255.255.255.0", "0.0.0.0", TNetRule::Malformed},
        {"192.168.1.60", "255.255.256.0", "0.0.0.0", TNetRule::Malformed},
        {"192.168.1.60", "255.255.255.0", "gateway", TNetRule::Malformed},
    };
    // Each row is checked three ways: the rule itself, that ok() holds exactly when reason is
    // empty, and that only GatewayOutside is overridable.
    for (const CheckCase &c : cases) {
        const TNetCheck check = CheckNetSettings(c.ip, c.mask, c.gw);
        // The row's settings as one text, so a failure shows which row broke.
        const std::string name = std::string(c.ip) + " / " + c.mask + " gw " + c.gw;
        EXPECT_EQ(check.rule, c.rule) << name << ": " << check.reason.toStdString();
        EXPECT_EQ(check.ok(), check.reason.isEmpty()) << name;
        EXPECT_EQ(check.overridable(), c.rule == TNetRule::GatewayOutside) << name;
    }
}

TEST(NetSettingsCheck, ReasonsAndTheQuestionNameTheSettings)
{
    // The reason names the gateway and the subnet as ip/mask in full.
    EXPECT_EQ(CheckNetSettings("192.168.1.60", "255.255.255.0", "192.168.2.1").reason,
              "шлюз 192.168.2.1 вне подсети 192.168.1.60/255.255.255.0");
    // The question reuses the reason's wording, begins with a capital and asks whether to apply
    // the settings anyway.
    EXPECT_EQ(GatewayOutsideQuestion("192.168.1.60", "255.255.255.0", "192.168.2.1"),
              "Шлюз 192.168.2.1 вне подсети 192.168.1.60/255.255.255.0. Применить всё равно?");
    // A rejected mask is quoted back as given, so the user sees which mask was refused.
    EXPECT_TRUE(CheckNetSettings("192.168.1.60", "255.255.0.255", "0.0.0.0").reason.contains("255.255.0.255"));
    EXPECT_TRUE(CheckNetSettings("192.168.1.255", "255.255.255.0", "0.0.0.0").reason.contains("широковещательным"));
}

// LocalInSubnet is true when a local address and the new address fall in one subnet under either
// side's mask. The narrower side's net must lie inside the wider side's.
TEST(NetSettingsCheck, ComputerSharesASubnetWhenEitherPrefixCoversTheOther)
{
    uint32_t lo = 0, lan = 0, ip = 0, mask24 = 0, mask8 = 0;
    ASSERT_TRUE(ParseDottedIPv4("127.0.0.1", lo));
    ASSERT_TRUE(ParseDottedIPv4("192.168.1.10", lan));
    ASSERT_TRUE(ParseDottedIPv4("255.255.255.0", mask24));
    ASSERT_TRUE(ParseDottedIPv4("255.0.0.0", mask8));
    // Two local interfaces: loopback with a /8 mask, and a LAN address with a /24 mask.
    const QList<TLocalNet> locals{{lo, mask8}, {lan, mask24}};

    ASSERT_TRUE(ParseDottedIPv4("192.168.1.77", ip));
    EXPECT_TRUE(LocalInSubnet(locals, ip, mask24));
    // The loopback interface's /8 covers a /24 of 127.x addresses.
    ASSERT_TRUE(ParseDottedIPv4("127.5.6.7", ip));
    EXPECT_TRUE(LocalInSubnet(locals, ip, mask24));
    // The device's wider subnet holds this computer's address.
    ASSERT_TRUE(ParseDottedIPv4("192.100.0.5", ip));
    EXPECT_TRUE(LocalInSubnet(locals, ip, mask8));
    ASSERT_TRUE(ParseDottedIPv4("192.168.2.77", ip));
    EXPECT_FALSE(LocalInSubnet(locals, ip, mask24));
    // With no local interfaces nothing can share a subnet, so the answer is false.
    EXPECT_FALSE(LocalInSubnet({}, ip, mask24));
}

}  // namespace
