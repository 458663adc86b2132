// The security header, the envelopes and the reading of replies as bytes; no sockets.
#include "EnvelopeXml.h"
#include "LNetworkService.h"
#include "SoapHttpClient.h"
#include "SoapSecurity.h"

#include <QTimeZone>

#include <gtest/gtest.h>
#include <cstdlib>
#include <ctime>

namespace {

// These namespace URIs are kept as QStrings so the tests can build the "{namespace}local" names
// that QName returns.
const QString Secext = QLatin1String(wss::SecextNs);
const QString Utility = QLatin1String(wss::UtilityNs);
const QString Service = QLatin1String(lns::ServiceNs);

// Builds a GetServerDriversFullInfo request with one security header. The second parameter is
// passed as nullopt so the tests can check how a missing value is encoded.
QByteArray requestWith(const QString &login, const QString &password)
{
    const auto sec = MakeSecurity(login, password);
    return BuildRequestEnvelope({sec.get()}, QStringLiteral("GetServerDriversFullInfo"),
                                {{QStringLiteral("serverID"), QStringLiteral("AbC-1")},
                                 {QStringLiteral("workplaceModuleId"), std::nullopt}});
}

QByteArray reply(const QString &operation, const QString &result)
{
    // Wraps a result fragment in a SOAP 1.1 envelope whose body holds <operation>Response in the
    // tempuri.org namespace. arg fills %1 twice and %2 once, so reply("GetAllNets", "") gives an
    // empty GetAllNetsResponse.
    return QStringLiteral("<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
                          "<%1Response xmlns=\"http://tempuri.org\">%2</%1Response></s:Body></s:Envelope>")
        .arg(operation, result)
        .toUtf8();
}

QByteArray driversReply(const QString &items)
{
    // The prefixes a and i are declared on the result element, so item fragments can use a: names
    // and i:nil without declaring them.
    return reply(QStringLiteral("GetServerDriversFullInfo"),
                 QStringLiteral("<GetServerDriversFullInfoResult "
                                "xmlns:a=\"http://schemas.datacontract.org/2004/07/Brenmoor.Zorvan.DAL.Entities.Entity\" "
                                "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">%1</GetServerDriversFullInfoResult>")
                     .arg(items));
}

}  // namespace

// Security must be the only child of Header and carry no attributes except namespace declarations.
// It must hold Timestamp before UsernameToken, each element in its own namespace, and Password
// must have no Type attribute.
TEST(SecurityHeader, ElementsAreInTheirNamespacesAndOrderWithoutFlags)
{
    const QDomDocument doc = ParseXml(requestWith("operator", "s3cret"));
    const QDomElement header = Path(doc, {"Header"});
    ASSERT_EQ(ChildElements(header).size(), 1);
    const QDomElement sec = ChildElements(header).first();
    EXPECT_EQ(QName(sec), "{" + Secext + "}Security");
    // Any attribute whose name does not start with xmlns fails the test.
    for (int i = 0; i < sec.attributes().count(); ++i)
        EXPECT_TRUE(sec.attributes().item(i).toAttr().name().startsWith("xmlns")) << "unexpected attribute";

    const QList<QDomElement> parts = ChildElements(sec);
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(QName(parts[0]), "{" + Utility + "}Timestamp");
    EXPECT_EQ(QName(parts[1]), "{" + Secext + "}UsernameToken");
    const QList<QDomElement> times = ChildElements(parts[0]);
    ASSERT_EQ(times.size(), 2);
    EXPECT_EQ(QName(times[0]), "{" + Utility + "}Created");
    EXPECT_EQ(QName(times[1]), "{" + Utility + "}Expires");
    const QList<QDomElement> token = ChildElements(parts[1]);
    ASSERT_EQ(token.size(), 2);
    EXPECT_EQ(QName(token[0]), "{" + Secext + "}Username");
    EXPECT_EQ(token[0].text(), "operator");
    EXPECT_EQ(QName(token[1]), "{" + Secext + "}Password");
    EXPECT_EQ(token[1].text(), "s3cret");
    EXPECT_FALSE(token[1].hasAttribute("Type"));
}

TEST(SecurityHeader, CredentialsTravelAsTextIncludingEmptyPasswordAndMarkup)
{
    const struct {
        QString login;
        QString password;
    } cases[] = {{"operator", ""}, {"инженер", "пароль"}, {"a&b", "<x>&amp;]]>\"'"}};
    for (const auto &c : cases) {
        const QDomDocument doc = ParseXml(requestWith(c.login, c.password));
        const QDomElement token = Path(doc, {"Header", "Security", "UsernameToken"});
        ASSERT_EQ(ChildElements(token).size(), 2) << c.password.toStdString();
        EXPECT_EQ(ChildElements(token)[0].text(), c.login);
        EXPECT_EQ(ChildElements(token)[1].localName(), "Password");
        EXPECT_EQ(ChildElements(token)[1].text(), c.password);
        // Password has no element children, so "<x>" in the password was written as escaped text
        // rather than as markup.
        EXPECT_TRUE(ChildElements(ChildElements(token)[1]).isEmpty());
    }
}

// WsuDateTimeText keeps the clock time in its own zone and always writes three fraction digits. A
// zero offset is written as Z, whether it comes from a fixed zero offset or from UTC. Other
// offsets are written as ±hh:mm, including negative and half-hour offsets.
TEST(SecurityHeader, TimesAreLocalWithMillisecondsAndTheZoneOffset)
{
    const QDate d(2026, 3, 9);
    const QTime t(7, 5, 3, 42);
    const struct {
        QDateTime when;
        const char *want;
    } cases[] = {
        {QDateTime(d, t, QTimeZone(3 * 3600)), "2026-03-09T07:05:03.042+03:00"},
        {QDateTime(d, t, QTimeZone(0)), "2026-03-09T07:05:03.042Z"},
        {QDateTime(d, t, QTimeZone::utc()), "2026-03-09T07:05:03.042Z"},
        {QDateTime(d, t, QTimeZone(-5 * 3600)), "2026-03-09T07:05:03.042-05:00"},
        {QDateTime(d, t, QTimeZone(5 * 3600 + 1800)), "2026-03-09T07:05:03.042+05:30"},
        {QDateTime(d, QTime(23, 59, 59, 999), QTimeZone(-(3 * 3600 + 1800))), "2026-03-09T23:59:59.999-03:30"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(WsuDateTimeText(c.when), QString::fromLatin1(c.want));
}

TEST(SecurityHeader, StampExpiresAnHourAndFiveMinutesAfterCreatedInLocalTime)
{
    Timestamp ts;
    ts.Stamp();
    ASSERT_TRUE(ts.Created && ts.Expires);
    const qint64 ms = ts.Created->msecsTo(*ts.Expires);
    // Expires is 3900 seconds (65 minutes) after Created. The upper bound allows less than one
    // extra second between the two times.
    EXPECT_GE(ms, 3900 * 1000);
    EXPECT_LT(ms, 3900 * 1000 + 1000);
    // Created is in local time, so its zone suffix follows the machine's zone; the next test
    // checks this.
    EXPECT_EQ(ts.Created->timeSpec(), Qt::LocalTime);
}

TEST(SecurityHeader, MachineZoneDecidesTheSuffix)
{
    // POSIX zone texts need no zone database: "XXX-3" is three hours east of UTC.
    const QByteArray saved = qgetenv("TZ");
    const struct {
        const char *tz;
        const char *suffix;
    } cases[] = {{"XXX-3", "+03:00"}, {"UTC0", "Z"}, {"XXX+4:30", "-04:30"}};
    for (const auto &c : cases) {
        // POSIX signs are reversed, so "XXX+4:30" is four and a half hours west of UTC and gives
        // -04:30.
        qputenv("TZ", c.tz);
        // tzset makes the C library reread TZ, so the local time taken by Stamp follows the new
        // value.
        tzset();
        Timestamp ts;
        ts.Stamp();
        EXPECT_TRUE(WsuDateTimeText(*ts.Created).endsWith(QLatin1String(c.suffix))) << c.tz;
        EXPECT_TRUE(WsuDateTimeText(*ts.Expires).endsWith(QLatin1String(c.suffix))) << c.tz;
    }
    // TZ is restored afterwards, or unset if it had no value, so later tests see the machine zone.
    // EXPECT failures do not leave the loop, so this restore is always reached.
    if (saved.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", saved);
    tzset();
}

TEST(ServiceRequest, WrapperAndParametersAreInTheServiceNamespaceAndModuleIdIsNil)
{
    const QDomDocument doc = ParseXml(requestWith("operator", "x"));
    EXPECT_EQ(QName(doc.documentElement()), "{http://schemas.xmlsoap.org/soap/envelope/}Envelope");
    // The wrapper and each parameter carry the service namespace, and the parameters keep the
    // order they were given in.
    const QDomElement wrapper = Path(doc, {"Body", "GetServerDriversFullInfo"});
    EXPECT_EQ(QName(wrapper), "{" + Service + "}GetServerDriversFullInfo");
    const QList<QDomElement> params = ChildElements(wrapper);
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(QName(params[0]), "{" + Service + "}serverID");
    EXPECT_EQ(params[0].text(), "AbC-1");
    EXPECT_EQ(QName(params[1]), "{" + Service + "}workplaceModuleId");
    // The nullopt parameter is written as an element marked xsi:nil="true".
    EXPECT_EQ(params[1].attributeNS(lns::XsiNs, "nil"), "true");
}

TEST(ServiceRequest, ActionsAndAddressAreFormedFromTheGivenTexts)
{
    // The SOAP action is the operation name appended to the interface URI and wrapped in double
    // quotes.
    EXPECT_EQ(SoapActionOf("GetVariable"), "\"http://tempuri.org/ILDataService/GetVariable\"");
    EXPECT_EQ(SoapActionOf("GetServerDriversFullInfo"), "\"http://tempuri.org/ILDataService/GetServerDriversFullInfo\"");
    EXPECT_EQ(ServiceUrl("10.0.0.2:8443"), "https://10.0.0.2:8443/LNetworkServer/LNetworkService.svc");
    // The address is inserted exactly as given, without trimming or checking, so a trailing space
    // stays in the URL.
    EXPECT_EQ(ServiceUrl("srv "), "https://srv /LNetworkServer/LNetworkService.svc");
}

TEST(ServiceReply, ValueRulesKeepAbsentNilAndEmptyApart)
{
    // The four items test the value states. i:nil gives Nil, an element with no content gives
    // Present with empty text, and a missing element gives Absent. A missing Id reads as an empty
    // string.
    const auto drivers = ReadGetServerDriversFullInfoReply(driversReply(
        "<a:LDriverFullInfo><a:Id>aBc-1</a:Id><a:Name i:nil=\"true\"/><a:ParentId i:nil=\"true\"/></a:LDriverFullInfo>"
        "<a:LDriverFullInfo><a:Id>2</a:Id><a:Name/></a:LDriverFullInfo>"
        "<a:LDriverFullInfo><a:Id>3</a:Id><a:Name>Вход</a:Name><a:ParentId>P-x</a:ParentId>"
        "<a:Properties><a:LResourcePropertyValue><a:PropertyName>BusAddress</a:PropertyName><a:Value/>"
        "</a:LResourcePropertyValue></a:Properties></a:LDriverFullInfo>"
        "<a:LDriverFullInfo/>"));
    ASSERT_EQ(drivers.size(), 4u);
    EXPECT_EQ(drivers[0].Id, "aBc-1");
    EXPECT_EQ(drivers[0].Name_.state, TSoapText::Nil);
    EXPECT_EQ(drivers[0].ParentId.state, TSoapText::Nil);
    // An item without a Properties element has an empty property list.
    EXPECT_TRUE(drivers[0].Properties.empty());
    EXPECT_EQ(drivers[1].Name_.state, TSoapText::Present);
    EXPECT_EQ(drivers[1].Name_.text, "");
    EXPECT_EQ(drivers[2].Name_.text, "Вход");
    EXPECT_EQ(drivers[2].ParentId.text, "P-x");
    ASSERT_EQ(drivers[2].Properties.size(), 1u);
    EXPECT_EQ(drivers[2].Properties[0].PropertyName.text, "BusAddress");
    // An empty Value element counts as Present, not Nil.
    EXPECT_EQ(drivers[2].Properties[0].Value.state, TSoapText::Present);
    EXPECT_EQ(drivers[3].Name_.state, TSoapText::Absent);
    EXPECT_EQ(drivers[3].Id, "");
    // A missing IsActive reads as false.
    EXPECT_FALSE(drivers[3].IsActive);
}

TEST(ServiceReply, ItemsAreHandedOverInOrderAndEverythingElseIsSkipped)
{
    // Strangers around and inside the items, a repeated member and an item in another
    // namespace: items count by local name, members the first time they occur.
    std::vector<QString> ids;
    // This overload hands each item to the callback instead of returning a list.
    ReadGetServerDriversFullInfoReply(
        driversReply("<x/><a:Other><a:LDriverFullInfo><a:Id>inside-other</a:Id></a:LDriverFullInfo></a:Other>"
                     "<a:LDriverFullInfo><y><a:Id>nested</a:Id></y><a:Id>first</a:Id><a:Id>again</a:Id>"
                     "<a:Properties><z/><a:LResourcePropertyValue><a:Value>v</a:Value><a:PropertyName>p</a:PropertyName>"
                     "<a:PropertyName>q</a:PropertyName></a:LResourcePropertyValue></a:Properties></a:LDriverFullInfo>"
                     "<x>text<x/></x>"
                     "<b:LDriverFullInfo xmlns:b=\"urn:elsewhere\"><b:Id>second</b:Id></b:LDriverFullInfo>"),
        [&](const LDriverFullInfo &d) {
            ids.push_back(d.Id);
            if (d.Id == "first") {
                ASSERT_EQ(d.Properties.size(), 1u);
                EXPECT_EQ(d.Properties[0].PropertyName.text, "p");
                // The first PropertyName wins over the repeated "q". Value is read even though it
                // comes before PropertyName, and the unknown z element is skipped.
                EXPECT_EQ(d.Properties[0].Value.text, "v");
            }
        });
    // Only two items arrive. The item inside a:Other is not a direct child of the result and is
    // ignored, and so is the Id nested under y. The b: item still counts because items match by
    // local name.
    EXPECT_EQ(ids, (std::vector<QString>{"first", "second"}));

    // A text split by a comment or given as CDATA reads whole; entities are resolved.
    const auto nets = ReadGetAllNetsReply(reply(
        "GetAllNets", "<GetAllNetsResult><LNetInfo><Id>ab<!-- c -->cd<![CDATA[<e>]]>&amp;</Id></LNetInfo></GetAllNetsResult>"));
    ASSERT_EQ(nets.size(), 1u);
    // The comment is dropped, the CDATA is kept as literal text and &amp; is resolved: "ab" + "cd"
    // + "<e>" + "&" gives "abcd<e>&".
    EXPECT_EQ(nets[0].Id, "abcd<e>&");
}

TEST(ServiceReply, ServerTypeReadsByNameAndDefaultsToDeviceServer)
{
    const auto servers = ReadGetNetServersReply(reply(
        "GetNetServers",
        "<GetNetServersResult xmlns:a=\"http://schemas.datacontract.org/2004/07/Brenmoor.Zorvan.DAL.Entities.Entity\">"
        "<a:LServerInfo><a:Id>s1</a:Id><a:ServerType>DataServer</a:ServerType></a:LServerInfo>"
        "<a:LServerInfo><a:Id>s2</a:Id></a:LServerInfo>"
        "<a:LServerInfo><a:Id>s3</a:Id><a:ServerType>ZorvanSignal</a:ServerType></a:LServerInfo>"
        "</GetNetServersResult>"));
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].ServerType_, ServerType::DataServer);
    // An item without a ServerType element reads as DeviceServer.
    EXPECT_EQ(servers[1].ServerType_, ServerType::DeviceServer);
    EXPECT_EQ(servers[2].ServerType_, ServerType::ZorvanSignal);
}

TEST(ServiceReply, MissingResultGivesEmptyArraysAndNoVariable)
{
    // A missing result element and an empty one both give an empty list for array replies.
    EXPECT_TRUE(ReadGetAllNetsReply(reply("GetAllNets", "")).empty());
    EXPECT_TRUE(ReadGetAllNetsReply(reply("GetAllNets", "<GetAllNetsResult/>")).empty());
    // For GetVariable, a missing result gives no variable at all. An empty result gives a variable
    // whose Value holds nothing.
    EXPECT_FALSE(ReadGetVariableReply(reply("GetVariable", "")).has_value());
    const auto v = ReadGetVariableReply(reply("GetVariable", "<GetVariableResult/>"));
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(v->Value.hasValue());
}

TEST(ServiceReply, FaultsAndForeignBodiesFailWithTheirText)
{
    const QByteArray fault =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
        "<faultcode>s:Client</faultcode><faultstring>Access denied</faultstring></s:Fault></s:Body></s:Envelope>";
    // A SOAP fault throws ESoapError with the faultstring as its text, and SoapFaultText returns
    // the same string.
    try {
        ReadGetAllNetsReply(fault);
        FAIL() << "a fault must fail the call";
    } catch (const ESoapError &e) {
        EXPECT_EQ(e.Text, "Access denied");
    }
    EXPECT_EQ(SoapFaultText(fault).value_or(""), "Access denied");
    // Non-SOAP markup, a SOAP 1.2 envelope, a truncated document, and a response for another
    // operation all throw, and none of them yields fault text.
    const QByteArray others[] = {
        "<html>oops</html>",
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body/></s:Envelope>",
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><GetAllNetsResp",
        reply("GetNetServers", ""),  // another operation's response
    };
    for (const QByteArray &body : others) {
        EXPECT_THROW(ReadGetAllNetsReply(body), ESoapError) << body.constData();
        EXPECT_FALSE(SoapFaultText(body).has_value());
    }

    // Read as a stream, a reply still counts as a whole: a fault after the result wins,
    // and a result whose envelope breaks off later is no reply.
    const QByteArray faultAfter =
        "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>"
        "<GetAllNetsResponse xmlns=\"http://tempuri.org\"><GetAllNetsResult><LNetInfo><Id>n</Id></LNetInfo>"
        "</GetAllNetsResult></GetAllNetsResponse><s:Fault><faultstring>late</faultstring></s:Fault></s:Body></s:Envelope>";
    // A fault that follows a complete result still fails the call, with the fault's own text.
    try {
        ReadGetAllNetsReply(faultAfter);
        ADD_FAILURE() << "a fault after the result must fail the call";
    } catch (const ESoapError &e) {
        EXPECT_EQ(e.Text, "late");
    }
    QByteArray brokenTail = reply("GetAllNets", "<GetAllNetsResult><LNetInfo><Id>n</Id></LNetInfo></GetAllNetsResult>");
    // The closing Envelope tag is removed and a second closing Body plus an unfinished tag are
    // appended. The document therefore breaks only after the result is complete, and the error
    // text mentions SOAP 1.1.
    brokenTail.chop(QByteArrayLiteral("</s:Envelope>").size());
    brokenTail += "</s:Body><oops";
    try {
        ReadGetAllNetsReply(brokenTail);
        ADD_FAILURE() << "a broken envelope must fail the call";
    } catch (const ESoapError &e) {
        EXPECT_TRUE(e.Text.contains("SOAP 1.1")) << e.Text.toStdString();
    }
}

TEST(ServiceReply, ServerTextsAreCutToFiveHundredCharactersWithAnEllipsis)
{
    // A character outside the basic plane takes two UTF-16 units.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 code units
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QString(500, u'a'), QString(500, u'a')},
        {QString(501, u'a'), QString(499, u'a') + u'…'},
        {QString(10'000'000, u'b'), QString(499, u'b') + u'…'},
        // Never half a letter outside the basic plane.
        {QString(498, u'c') + emoji + QString(10, u'c'), QString(498, u'c') + u'…'},
        {QString(497, u'c') + emoji + QString(10, u'c'), QString(497, u'c') + emoji + u'…'},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(zv::msg::ServerText(c.text), c.shown) << c.text.size();
        // ESoapError applies the same cut to both Text and what().
        EXPECT_EQ(ESoapError(c.text).Text, c.shown) << c.text.size();
        EXPECT_EQ(QString::fromStdString(ESoapError(c.text).what()), c.shown) << c.text.size();
    }
    // A fault of ten million characters comes out cut.
    const QByteArray fault = "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
                             "<faultstring>" + QByteArray(10'000'000, 'x') + "</faultstring></s:Fault></s:Body></s:Envelope>";
    try {
        ReadGetAllNetsReply(fault);
        ADD_FAILURE() << "a fault must fail the call";
    } catch (const ESoapError &e) {
        EXPECT_EQ(e.Text, QString(499, u'x') + u'…');
    }
    // SoapFaultText also shortens the ten-million-character fault; this test expects 501 UTF-16
    // units.
    EXPECT_EQ(SoapFaultText(fault).value_or("").size(), 501);
}

TEST(CertificateFingerprint, AcceptsHexWithOrWithoutColonsInAnyCase)
{
    const QString fp = QString(64, u'a');
    const struct {
        QString in;
        QString want;
    } cases[] = {
        {fp, fp.toUpper()},
        {FingerprintDisplay(fp), fp.toUpper()},
        {" " + fp.toUpper() + " ", fp.toUpper()},
        {fp.left(62), ""},
        {fp.left(63) + "g", ""},
        {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(NormalizeFingerprint(c.in), c.want) << c.in.toStdString();
    // FingerprintDisplay separates each pair of digits with a colon.
    EXPECT_EQ(FingerprintDisplay("0A1B"), "0A:1B");
}

TEST(SoapReply, DeepOrHugeRepliesAreRefusedWithAClearError)
{
    // 100,000 nested elements inside the result: far beyond any reply of the service.
    QByteArray deep;
    for (int i = 0; i < 100000; ++i)
        deep += "<a>";
    for (int i = 0; i < 100000; ++i)
        deep += "</a>";
    // The body is one byte over lns::MaxReplyBytes and all spaces. The size error is reported even
    // though the body is not XML at all.
    QByteArray huge(int(lns::MaxReplyBytes) + 1, ' ');
    const struct {
        QByteArray body;
        QString text;
    } cases[] = {
        {reply("GetAllNets", QString::fromLatin1(deep)), "Ошибка ответа сервера: вложенность элементов больше 64"},
        {huge, "Ответ сервера больше 32 МБ"},
    };
    for (const auto &c : cases) {
        try {
            ReadGetAllNetsReply(c.body);
            FAIL() << "refused";
        } catch (const ESoapError &e) {
            EXPECT_EQ(e.Text, c.text);
        }
        // SoapFaultText refuses the same bodies by throwing, rather than returning no fault.
        EXPECT_THROW(SoapFaultText(c.body), ESoapError);
    }
    // Nesting up to the bound still reads.
    QByteArray nested;
    // MaxReplyDepth - 5 levels sit inside Envelope, Body, the response and the result. That makes
    // a total depth of MaxReplyDepth - 1, one level under the bound.
    for (int i = 0; i < lns::MaxReplyDepth - 5; ++i)
        nested += "<a>";
    for (int i = 0; i < lns::MaxReplyDepth - 5; ++i)
        nested += "</a>";
    EXPECT_NO_THROW(ReadGetAllNetsReply(reply("GetAllNets", "<GetAllNetsResult>" + QString::fromLatin1(nested) + "</GetAllNetsResult>")));
}
