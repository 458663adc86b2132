// Target texts of every front end: "IP=BUS" and "+IP=BUS", bus addresses 1..255.
#include "BusTarget.h"

#include <gtest/gtest.h>

namespace {

// Bus and lanSide are only compared for rows that parse, that is, with fault None.
struct TargetCase {
    const char *text;
    TTarget::Fault fault;
    int bus;        // when read
    bool lanSide;   // when read
};

TEST(BusTarget, TargetTextsAreReadOrRefusedWithTheirFault)
{
    using F = TTarget::Fault;
    const TargetCase cases[] = {
        {"127.0.0.5=1", F::None, 1, false},
        {"127.0.0.5=255", F::None, 255, false},
        {"127.0.0.5=05", F::None, 5, false},
        {"127.0.0.5=005", F::None, 5, false},
        {"+127.0.0.5=7", F::None, 7, true},
        {"127.0.0.5=0", F::Bus, 0, false},
        {"127.0.0.5=256", F::Bus, 0, false},
        {"127.0.0.5=300", F::Bus, 0, false},   // never taken as 300 & 0xFF = 44
        {"127.0.0.5=0300", F::Bus, 0, false},
        {"127.0.0.5=-1", F::Form, 0, false},
        {"127.0.0.5= 5", F::Form, 0, false},
        {"127.0.0.5=5 ", F::Form, 0, false},
        {"127.0.0.5=x", F::Form, 0, false},
        {"127.0.0.5=", F::Form, 0, false},
        {"127.0.0.5", F::Form, 0, false},
        {"=5", F::Form, 0, false},
        {"+=5", F::Form, 0, false},
        {"127.0.0.5=5=6", F::Form, 0, false},
        {"127.0.0.500=5", F::Ip, 0, false},
        {"host=5", F::Ip, 0, false},
        {"+127.0.0=5", F::Ip, 0, false},
        {"++127.0.0.5=5", F::Ip, 0, false},
        // Addresses that reach no one device: whoever answers could not be told apart.
        {"255.255.255.255=1", F::Ip, 0, false},
        {"+255.255.255.255=1", F::Ip, 0, false},
        {"0.0.0.0=1", F::Ip, 0, false},
        {"224.0.0.1=1", F::Ip, 0, false},
        {"239.255.255.250=1", F::Ip, 0, false},
    };
    for (const TargetCase &c : cases) {
        SCOPED_TRACE(c.text);
        // Preset to Form, so the None, Bus and Ip rows prove the call writes the fault.
        TTarget::Fault fault = F::Form;
        const auto t = TTarget::Parse(QString::fromUtf8(c.text), &fault);
        EXPECT_EQ(fault, c.fault);
        // A value comes back exactly when the fault is None.
        EXPECT_EQ(t.has_value(), c.fault == F::None);
        // FaultText reaches the same verdict as Parse on every row: it is empty exactly when the
        // text is accepted.
        EXPECT_EQ(TTarget::FaultText(QString::fromUtf8(c.text)).isEmpty(), c.fault == F::None);
        if (!t)
            continue;
        EXPECT_EQ(t->Ip.Text(), QStringLiteral("127.0.0.5"));
        EXPECT_EQ(t->Bus, c.bus);
        EXPECT_EQ(t->LanSide, c.lanSide);
    }
}

TEST(BusTarget, TextIsTheCanonicalFormAndReadsBack)
{
    // Text() leaves out the '+' even for a LAN-side target; Text(true) writes it. Parsing the '+'
    // form gives back an equal target, LanSide included.
    const TTarget lan{*TIpv4::Parse("127.0.0.9"), 5, true};
    EXPECT_EQ(lan.Text(), QStringLiteral("127.0.0.9=5"));
    EXPECT_EQ(lan.Text(true), QStringLiteral("+127.0.0.9=5"));
    EXPECT_EQ(TTarget::Parse(lan.Text(true)), lan);
    // The bus number is written without leading zeros, so Text gives the canonical form, not the
    // typed one.
    EXPECT_EQ(TTarget::Parse(QStringLiteral("127.0.0.9=005"))->Text(), QStringLiteral("127.0.0.9=5"));
}

// Each message quotes the part at fault. The bus text is quoted for Bus, the IP without its '+'
// for Ip, and the whole text for Form. A broadcast address gets the same message as a malformed
// one.
TEST(BusTarget, RefusalsNameWhatIsWrong)
{
    EXPECT_EQ(TTarget::FaultText(QStringLiteral("127.0.0.5=300")),
              QStringLiteral("адрес на шине \"300\" не число от 1 до 255"));
    EXPECT_EQ(TTarget::FaultText(QStringLiteral("+127.0.0.500=3")), QStringLiteral("IP адрес \"127.0.0.500\" неверен"));
    EXPECT_EQ(TTarget::FaultText(QStringLiteral("255.255.255.255=1")),
              QStringLiteral("IP адрес \"255.255.255.255\" неверен"));
    EXPECT_EQ(TTarget::FaultText(QStringLiteral("127.0.0.5")),
              QStringLiteral("цель \"127.0.0.5\" не в форме IP=АДРЕС или +IP=АДРЕС"));
}

}  // namespace
