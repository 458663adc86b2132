// Turning the server's driver list into controller records, with the converter query
// replaced by a table; no sockets.
#include "ServerImport.h"

#include "Messages.h"

#include <gtest/gtest.h>

namespace {

// Builds one driver listing as the server would send it. The type and each property name and value
// go through TSoapText::of, but name and parent are passed as given, so a test can choose nil,
// default or set text for them. Properties keep their order and any duplicates, which the tests
// use to check that a later repeated property wins.
LDriverFullInfo driver(const QString &id, const QString &type, TSoapText name, TSoapText parent,
                       std::vector<std::pair<QString, QString>> props)
{
    LDriverFullInfo d;
    d.Id = id;
    d.DriverType = TSoapText::of(type);
    d.Name_ = name;
    d.ParentId = parent;
    for (const auto &[n, v] : props)
        d.Properties.push_back({TSoapText::of(n), TSoapText::of(v)});
    return d;
}

// The exact converter type the walk recognises. The last test adds a trailing space or lowers its
// case to show that only this exact text makes a driver a converter.
const QString Conv = QLatin1String(imp::ConverterDriverType);
// A controller type. The last test shows that the bare text CanController also counts, while a
// variant in another case does not.
const QString Ctrl = QStringLiteral("Brenmoor.Zorvan.Driver.Acs.CanController2Driver");

// Converters at .5 answer with key A1B2C3; every other address is silent.
struct QueryTable {
    std::vector<QString> asked;
    QString operator()(TIpv4 ip)
    {
        asked.push_back(ip.Text());
        return ip.Text() == "10.0.0.5" ? QStringLiteral("A1B2C3") : QString();
    }
};

}  // namespace

TEST(DriverWalk, ControllersTakeTheirConverterAddressAndKeyAndConvertersGiveNoRecord)
{
    QueryTable q;
    const std::vector<LDriverFullInfo> drivers = {
        driver("c1", Ctrl, TSoapText::of("Вход 1"), TSoapText::of("CONV-1"), {{"HardwareName", "ZV-2"}, {"BusAddress", "1"}}),
        driver("CONV-1", Conv, TSoapText::of("Преобразователь"), TSoapText::nil(), {{"IpAddress", "10.0.0.5"}}),
        driver("CONV-2", Conv, {}, {}, {{"Port", "1"}, {"IpAddress", "10.0.0.6"}, {"IpAddress", "10.0.0.7"}}),
        driver("c2", Ctrl, TSoapText::of("Выход"), TSoapText::of("CONV-2"), {{"BusAddress", "4"}}),
        driver("r1", "Brenmoor.Zorvan.Driver.Acs.ReaderDriver", TSoapText::of("Считыватель"), TSoapText::of("c1"),
               {{"BusAddress", "9"}}),
    };
    const TControllerDict got = ControllerRecordsFromDrivers(drivers, std::ref(q));
    // Each converter with an address is asked once, in listing order, even though its controller
    // came before it.
    EXPECT_EQ(q.asked, (std::vector<QString>{"10.0.0.5", "10.0.0.6"}));
    // Only c1 and c2 become records; the converters and the reader are left out.
    ASSERT_EQ(got.size(), 2u);
    TControllerData c1;
    c1.Ip = TIpv4::Parse("10.0.0.5");
    c1.BusAdr = 1;
    c1.ContrName = "Вход 1";
    c1.ContrName_HW = "ZV-2";
    c1.ConvId = "A1B2C3";
    EXPECT_EQ(got.at("c1"), c1);  // the converter met after its controller still counts
    EXPECT_EQ(got.at("c2").IpText(), "10.0.0.6");
    EXPECT_EQ(got.at("c2").ConvId, "");
    EXPECT_EQ(got.at("c2").BusAdr, 4);
}

TEST(DriverWalk, UnknownParentOrConverterWithoutAddressLeavesIpAndConvIdEmpty)
{
    QueryTable q;
    // CONV-1 has a Port but no IpAddress, c2 names a parent that is not listed, and c3 has a nil
    // parent. None of these leads to a query, yet all three controllers still get a record.
    const std::vector<LDriverFullInfo> drivers = {
        driver("CONV-1", Conv, {}, {}, {{"Port", "5001"}}),
        driver("c1", Ctrl, TSoapText::of("a"), TSoapText::of("CONV-1"), {{"BusAddress", "1"}}),
        driver("c2", Ctrl, TSoapText::of("b"), TSoapText::of("nobody"), {{"BusAddress", "2"}}),
        driver("c3", Ctrl, TSoapText::of("c"), TSoapText::nil(), {{"BusAddress", "3"}}),
    };
    const TControllerDict got = ControllerRecordsFromDrivers(drivers, std::ref(q));
    EXPECT_TRUE(q.asked.empty());
    ASSERT_EQ(got.size(), 3u);
    for (const auto &[id, rec] : got) {
        EXPECT_EQ(rec.IpText(), "") << id.toStdString();
        EXPECT_EQ(rec.ConvId, "") << id.toStdString();
    }
}

TEST(DriverWalk, ConverterWhoseAddressIsNoneIsNotAskedAndItsControllersHaveNoAddress)
{
    QueryTable q;
    // Each text is refused as an IPv4 address: too few parts, a part over 255, a host name, a
    // leading space and a leading zero.
    const char *refused[] = {"10.0.0", "10.0.0.256", "host.example", " 10.0.0.5", "010.0.0.5"};
    std::vector<LDriverFullInfo> drivers;
    for (int i = 0; i < int(std::size(refused)); ++i) {
        const QString conv = QStringLiteral("CONV-%1").arg(i);
        drivers.push_back(driver(conv, Conv, {}, {}, {{"IpAddress", QString::fromUtf8(refused[i])}}));
        drivers.push_back(driver(QStringLiteral("c%1").arg(i), Ctrl, TSoapText::of("n"), TSoapText::of(conv),
                                 {{"BusAddress", "1"}}));
    }
    // Drives the walk step by step instead of through ControllerRecordsFromDrivers, so the queries
    // it would make can be checked before Finish is called. Finish gets an empty argument, which
    // is enough because no query is expected.
    TDriverWalk walk;
    for (const LDriverFullInfo &d : drivers)
        walk.Take(d);
    EXPECT_TRUE(walk.Queries().empty());
    const TControllerDict got = walk.Finish({});
    ASSERT_EQ(got.size(), std::size(refused));
    for (const auto &[id, rec] : got) {
        // A refused address leaves Ip unset rather than holding some other value.
        EXPECT_FALSE(rec.Ip) << id.toStdString();
        EXPECT_EQ(rec.ConvId, "") << id.toStdString();
        EXPECT_EQ(rec.BusAdr, 1);
    }
    // Each converter named once, with the one message of an address that is none.
    ASSERT_EQ(walk.BadConverters().size(), std::size(refused));
    // The first bad converter reported is the first one listed.
    EXPECT_EQ(walk.BadConverters().front().Name, "CONV-0");
    EXPECT_EQ(walk.BadConverters().front().Why, zv::msg::BadIpFormatOf("10.0.0"));
}

TEST(DriverWalk, NilNameKeepsThePreviousNameWhileEmptyNameClearsIt)
{
    QueryTable q;
    // Each row gives the second listing's name and the name expected at the end. Nil and a default
    // TSoapText keep the first name, an empty set text clears it, and a new text replaces it.
    const struct {
        TSoapText second;
        const char *want;
    } cases[] = {{TSoapText::nil(), "Первый"}, {{}, "Первый"}, {TSoapText::of(""), ""}, {TSoapText::of("Второй"), "Второй"}};
    for (const auto &c : cases) {
        const std::vector<LDriverFullInfo> drivers = {
            driver("c1", Ctrl, TSoapText::of("Первый"), {}, {{"BusAddress", "1"}, {"HardwareName", "HW-1"}}),
            driver("c1", Ctrl, c.second, {}, {{"BusAddress", "7"}, {"BusAddress", "8"}}),
        };
        const TControllerDict got = ControllerRecordsFromDrivers(drivers, std::ref(q));
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got.at("c1").ContrName, QString::fromUtf8(c.want));
        EXPECT_EQ(got.at("c1").BusAdr, 8);          // the later listing and property win
        EXPECT_EQ(got.at("c1").ContrName_HW, "HW-1");  // kept from the first listing
    }
    const TControllerDict unnamed =
        ControllerRecordsFromDrivers({driver("c9", Ctrl, TSoapText::nil(), {}, {})}, std::ref(q));
    EXPECT_EQ(unnamed.at("c9").ContrName, "");
}

TEST(DriverWalk, ConverterTypeMustMatchExactlyAndControllerMarkIsCaseSensitive)
{
    QueryTable q;
    // x1 and x2 differ from the converter type only by a trailing space and by case, so they are
    // neither asked nor recorded. x3 carries the controller mark in another case and is dropped,
    // which leaves x4 as the only record.
    const std::vector<LDriverFullInfo> drivers = {
        driver("x1", Conv + " ", {}, {}, {{"IpAddress", "10.0.0.5"}}),
        driver("x2", Conv.toLower(), {}, {}, {{"IpAddress", "10.0.0.5"}}),
        driver("x3", "Acs.cancontrollerDriver", TSoapText::of("n"), {}, {{"BusAddress", "1"}}),
        driver("x4", "CanController", TSoapText::of("n"), {}, {{"BusAddress", "1"}}),
    };
    const TControllerDict got = ControllerRecordsFromDrivers(drivers, std::ref(q));
    EXPECT_TRUE(q.asked.empty());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got.count("x4"));
}
