// The import end to end: the engine against zvsoapd over HTTPS on loopback and, for the
// converter queries, zvsim.
#include "BusTarget.h"
#include "CertPinStore.h"
#include "EnvelopeXml.h"
#include "LNetworkService.h"
#include "SimFixture.h"
#include "SoapHttpClient.h"
#include "SoapServerFixture.h"
#include "StatusTexts.h"
#include "ZvControllerBoot.h"

#include <QDateTime>
#include <QTcpServer>
#include <QThread>

#include <thread>

#include <gtest/gtest.h>

namespace {

// An engine whose log is kept and whose pin file lives in the test's folder.
class ImportTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Keeps each engine line in order, so tests can compare the exact lines logged.
        engine.setLogPrc([this](const QString &line) { log << line; });
        // The pin file is set before any import, because GetDataFromServer_All checks pins in it.
        engine.FCertPinFile = pinDir.filePath("pins.json");
    }
    // Starts the server and pins its certificate, as an operator would have done.
    void startTrusted(const QJsonObject &scenario)
    {
        ASSERT_TRUE(server.start(scenario));
        // The pin is stored under server.address(), host and port together. The pinned-certificate
        // test shows that a pin for another port does not count.
        ASSERT_TRUE(TCertPinStore(engine.FCertPinFile).Pin(server.address(), SoapServerRunner::fingerprint()));
    }
    bool import(TControllerDict &data, const QString &login = "operator", const QString &pass = "pw")
    {
        // Runs the whole import. It returns false when the address or login check, the connection
        // test or the certificate check stops the run. Failures of later calls are thrown as
        // ESoapError, as the later-call test shows.
        return engine.GetDataFromServer_All(server.address(), login, pass, data);
    }
    QStringList operations() const
    {
        // The operation names in the order the server received them.
        QStringList out;
        for (const QJsonValue &r : server.requests())
            out << r.toObject().value("operation").toString();
        return out;
    }
    QDomDocument requestBody(int i) const
    {
        // Parses the body of request i with namespaces on, so Path can match local names whatever
        // the prefixes.
        return ParseXml(server.requests().at(i).toObject().value("body").toString().toUtf8());
    }

    QTemporaryDir pinDir;
    SoapServerRunner server;
    TZvControllerBoot engine;
    QStringList log;
};

// A converter at a simulated address with controllers on its bus.
QJsonObject simConverter(int n, const QString &mac, QJsonArray controllers = {}, bool silent = false)
{
    QJsonObject d{{"ip", SimAddress(n)}, {"mac", mac}, {"controllers", controllers}};
    // A silent converter gets a fault that keeps it from answering, which leaves its controllers
    // without a key.
    if (silent)
        d.insert("faults", QJsonObject{{"silent", true}});
    return d;
}

TControllerData expected(const QString &ip, const QString &bus, const QString &name, const QString &hw,
                         const QString &convId)
{
    TControllerData r;
    r.Ip = TIpv4::Parse(ip);
    // The bus text goes through ParseBusAddress, the rule the import uses, with 0 for a refused
    // text.
    r.BusAdr = ParseBusAddress(bus).value_or(0);
    r.ContrName = name;
    r.ContrName_HW = hw;
    r.ConvId = convId;
    return r;
}

}  // namespace

TEST_F(ImportTest, MainTreeGivesOneRecordPerControllerAddressedThroughItsConverter)
{
    SimSiteRunner sim;
    ASSERT_TRUE(sim.start({{"devices", QJsonArray{simConverter(1, "00-03-FF-1A-2B-3C")}}}));
    const QString ip = SimAddress(1);
    // Three controllers on one converter. Each record takes the converter's address, its own bus,
    // name and hardware name, and the key taken from the converter's MAC.
    startTrusted(ImportScenario({ConverterDriver("conv-A", ip),
                                 ControllerDriver("ctl-1", "conv-A", "Проходная", 1, "ZV-CAN-1"),
                                 ControllerDriver("ctl-2", "conv-A", "Склад", 2, "ZV-CAN-2"),
                                 ControllerDriver("ctl-3", "conv-A", "Гараж", 5, "ZV-CAN-5")}));
    TControllerDict data;
    // A record the server does not list: the import adds to data and keeps this one.
    data["kept"].Ip = TIpv4::Parse("1.2.3.4");
    ASSERT_TRUE(import(data));

    EXPECT_TRUE(log.contains("Версия БД 7.3")) << log.join('\n').toStdString();
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data.at("kept").IpText(), "1.2.3.4");
    EXPECT_EQ(data.at("ctl-1"), expected(ip, "1", "Проходная", "ZV-CAN-1", "1A2B3C"));
    EXPECT_EQ(data.at("ctl-2"), expected(ip, "2", "Склад", "ZV-CAN-2", "1A2B3C"));
    EXPECT_EQ(data.at("ctl-3"), expected(ip, "5", "Гараж", "ZV-CAN-5", "1A2B3C"));
    // The four SOAP calls in order: the GetVariable connection test, the networks, the servers of
    // a network and the drivers of a server.
    EXPECT_EQ(operations(), (QStringList{"GetVariable", "GetAllNets", "GetNetServers", "GetServerDriversFullInfo"}));
}

TEST_F(ImportTest, SilentSecondConverterLeavesItsControllersWithoutKey)
{
    SimSiteRunner sim;
    ASSERT_TRUE(sim.start({{"devices", QJsonArray{simConverter(1, "00-03-FF-0A-0B-0C"),
                                                  simConverter(2, "00-03-FF-0D-0E-0F", {}, true)}}}));
    // conv-B is silent, and ctl-3's parent conv-none is not listed at all.
    startTrusted(ImportScenario({ConverterDriver("conv-A", SimAddress(1)), ConverterDriver("conv-B", SimAddress(2)),
                                 ControllerDriver("ctl-1", "conv-A", "A1", 1, "hw"),
                                 ControllerDriver("ctl-2", "conv-B", "B1", 3, "hw"),
                                 ControllerDriver("ctl-3", "conv-none", "X", 4, "hw")}));
    TControllerDict data;
    ASSERT_TRUE(import(data));
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data.at("ctl-1").ConvId, "0A0B0C");
    // ctl-2 still gets its converter's address; only the key is missing.
    EXPECT_EQ(data.at("ctl-2").IpText(), SimAddress(2));
    EXPECT_EQ(data.at("ctl-2").ConvId, "");
    // An unknown parent gives neither an address nor a key.
    EXPECT_EQ(data.at("ctl-3").IpText(), "");
    EXPECT_EQ(data.at("ctl-3").ConvId, "");
}

TEST_F(ImportTest, ServerOrderAndGuidTextArePassedBackExactly)
{
    // No converter: nothing is asked over UDP, only the SOAP walk is checked.
    QJsonObject scenario = ImportScenario({ControllerDriver("ctl-1", "x", "A", 1, "hw")});
    // The first network id mixes upper and lower case, to check that it is sent back exactly as
    // received.
    scenario.insert("GetAllNets", QJsonObject{{"nets", QJsonArray{"6f1c0b7e-3A9d-4c1e-9F00-aa11bb22cc33", "second"}}});
    startTrusted(scenario);
    TControllerDict data;
    ASSERT_TRUE(import(data));
    ASSERT_EQ(server.requests().size(), 4);
    // Request 2 is GetNetServers, and it carries the first network id from the GetAllNets reply.
    EXPECT_EQ(Path(requestBody(2), {"Body", "GetNetServers", "id"}).text(), "6f1c0b7e-3A9d-4c1e-9F00-aa11bb22cc33");
    const QDomElement drivers = Path(requestBody(3), {"Body", "GetServerDriversFullInfo"});
    // serverID is the server id taken from the GetNetServers reply.
    EXPECT_EQ(Path(requestBody(3), {"Body", "GetServerDriversFullInfo", "serverID"}).text(),
              "22222222-0000-0000-0000-00000000000B");
    // workplaceModuleId is sent as an element marked xsi:nil="true".
    EXPECT_EQ(Path(requestBody(3), {"Body", "GetServerDriversFullInfo", "workplaceModuleId"})
                  .attributeNS(lns::XsiNs, "nil"),
              "true");
}

TEST_F(ImportTest, WithoutDeviceServerTheDriverRequestCarriesAnEmptyServerId)
{
    QJsonObject scenario = ImportScenario({});
    // The only server listed is a DataServer, so there is no device server to ask for drivers.
    scenario.insert("GetNetServers",
                    QJsonObject{{"servers", QJsonArray{QJsonObject{{"id", "s1"}, {"type", "DataServer"}}}}});
    startTrusted(scenario);
    TControllerDict data;
    ASSERT_TRUE(import(data));
    EXPECT_TRUE(data.empty());
    const QDomElement id = Path(requestBody(3), {"Body", "GetServerDriversFullInfo", "serverID"});
    ASSERT_FALSE(id.isNull());
    // The serverID element is still sent, but empty, and the import succeeds with no records.
    EXPECT_EQ(id.text(), "");
}

TEST_F(ImportTest, EveryRequestCarriesTheHeaderWithFreshTimesAndTheServiceAction)
{
    startTrusted(ImportScenario({}));
    TControllerDict data;
    // A non-ASCII login and an empty password, to check both in the header.
    ASSERT_TRUE(import(data, "инженер", ""));
    const QJsonArray reqs = server.requests();
    ASSERT_EQ(reqs.size(), 4);
    QDateTime previous;
    for (int i = 0; i < reqs.size(); ++i) {
        const QJsonObject r = reqs[i].toObject();
        const QJsonObject headers = r.value("headers").toObject();
        EXPECT_EQ(r.value("method"), "POST");
        EXPECT_EQ(r.value("path"), "/LNetworkServer/LNetworkService.svc");
        EXPECT_EQ(headers.value("content-type"), "text/xml; charset=utf-8");
        // SOAPAction is quoted and ends in the operation's name.
        EXPECT_EQ(headers.value("soapaction"),
                  "\"http://tempuri.org/ILDataService/" + r.value("operation").toString() + "\"");
        // Credentials travel only in the security header, never in an HTTP Authorization header.
        EXPECT_FALSE(headers.contains("authorization"));
        const QDomDocument doc = requestBody(i);
        EXPECT_EQ(Path(doc, {"Header", "Security", "UsernameToken", "Username"}).text(), "инженер");
        const QDomElement password = Path(doc, {"Header", "Security", "UsernameToken", "Password"});
        EXPECT_FALSE(password.isNull());
        EXPECT_EQ(password.text(), "");
        const QString createdText = Path(doc, {"Header", "Security", "Timestamp", "Created"}).text();
        const QDateTime created = QDateTime::fromString(createdText, Qt::ISODateWithMs);
        const QDateTime expires =
            QDateTime::fromString(Path(doc, {"Header", "Security", "Timestamp", "Expires"}).text(), Qt::ISODateWithMs);
        ASSERT_TRUE(created.isValid() && expires.isValid()) << createdText.toStdString();
        // Expires is about 3900 s after Created, within one second.
        EXPECT_NEAR(created.msecsTo(expires), 3900 * 1000, 1000);
        // Created is within a minute of the local clock.
        EXPECT_LE(std::abs(created.msecsTo(QDateTime::currentDateTime())), 60 * 1000);
        if (previous.isValid()) {
            EXPECT_GE(created, previous);  // stamped before each call, not once per run
        }
        previous = created;
    }
}

// Every way the GetVariable connection test can fail must end the import the same way.
TEST_F(ImportTest, FailedConnectionTestLogsOnceAndStopsWithDataUntouched)
{
    const struct {
        const char *what;
        QJsonObject variable;
    } cases[] = {
        {"fault", {{"fault", "Неверный логин или пароль"}}},
        {"http error", {{"httpStatus", 503}}},
        {"malformed body", {{"raw", "<html><body>maintenance</body></html>"}}},
        {"missing Value", {{"noValue", true}}},
        {"nil Value", {{"value", QJsonValue::Null}}},
        {"no result", {{"noResult", true}}},
        {"slow reply", {{"value", "7.3"}, {"delayMs", 3000}}},
    };
    // A 400 ms receive timeout turns the 3000 ms delay of the last case into a failure.
    engine.FSoapReceiveTimeOut = 400;
    for (const auto &c : cases) {
        QJsonObject scenario = ImportScenario({});
        scenario.insert("GetVariable", c.variable);
        startTrusted(scenario);
        log.clear();
        TControllerDict data;
        data["old"].Ip = TIpv4::Parse("1.2.3.4");
        EXPECT_FALSE(import(data)) << c.what;
        // Exactly one line, the connection error line, whatever the cause.
        EXPECT_EQ(log, QStringList{"Ошибка подключения"}) << c.what;
        // data keeps only its earlier record.
        EXPECT_EQ(data.size(), 1u) << c.what;
        // Nothing is sent after the failed connection test.
        EXPECT_EQ(operations(), QStringList{"GetVariable"}) << c.what;
    }
}

TEST_F(ImportTest, StopDuringASlowReplyEndsTheImportWithNoRequestAfterIt)
{
    QJsonObject scenario = ImportScenario({});
    scenario.insert("GetVariable", QJsonObject{{"value", "7.3"}, {"delayMs", 600000}});
    startTrusted(scenario);
    // The receive timeout equals the server's delay.
    engine.FSoapReceiveTimeOut = 600000;  // only the stop can end the wait in time
    // A fresh stop token goes in before the run; StopAll from the other thread must end the wait.
    engine.SetStop(TStopToken());
    // The operator stops once the request is with the server, whose reply is slow.
    std::thread stopper([this] {
        // Spins until the server has the request, so that the stop arrives while the client waits
        // for the reply.
        while (server.requests().isEmpty())
            std::this_thread::yield();
        StopAll();
    });
    TControllerDict data;
    data["old"].Ip = TIpv4::Parse("1.2.3.4");
    EXPECT_FALSE(import(data));
    stopper.join();
    // The only line logged is the stopped status.
    EXPECT_EQ(log, QStringList{QString::fromUtf8(zv::status::Stopped)});
    EXPECT_EQ(data.size(), 1u);
    EXPECT_EQ(operations(), QStringList{"GetVariable"});
    // A call of the stopped run sends nothing.
    EXPECT_FALSE(import(data));
    EXPECT_EQ(operations(), QStringList{"GetVariable"});
}

TEST_F(ImportTest, EmptyVersionValueStillPasses)
{
    QJsonObject scenario = ImportScenario({});
    // An empty version value still passes the test, and the log line ends right after its label.
    scenario.insert("GetVariable", QJsonObject{{"value", ""}});
    startTrusted(scenario);
    TControllerDict data;
    ASSERT_TRUE(import(data));
    EXPECT_TRUE(log.contains("Версия БД ")) << log.join('\n').toStdString();
}

TEST_F(ImportTest, NothingListeningIsAConnectionError)
{
    QTcpServer closed;
    // Listening and then closing yields a local port with nothing behind it, so the connection is
    // refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString address = "127.0.0.1:" + QString::number(closed.serverPort());
    closed.close();
    TControllerDict data;
    EXPECT_FALSE(engine.GetDataFromServer_All(address, "operator", "pw", data));
    EXPECT_EQ(log, QStringList{"Ошибка подключения"});
    // With the diagnostic log the reason comes first, in Russian, Qt's own text after it.
    log.clear();
    // With the diagnostic log on, one reason line comes before the connection error line.
    engine.setNeedLog(true);
    EXPECT_FALSE(engine.GetDataFromServer_All(address, "operator", "pw", data));
    ASSERT_EQ(log.size(), 2) << log.join('\n').toStdString();
    EXPECT_TRUE(log[0].startsWith("Сервер отказал в подключении (")) << log[0].toStdString();
    EXPECT_EQ(log[1], "Ошибка подключения");
}

TEST_F(ImportTest, EmptyAddressOrLoginIsRefusedBeforeAnythingIsSent)
{
    ASSERT_TRUE(server.start(ImportScenario({})));
    const struct {
        QString address;
        QString login;
        const char *line;
    } cases[] = {
        {"", "operator", "Адрес сервера ZV не может быть пустым"},
        {"", "", "Адрес сервера ZV не может быть пустым"},
        {server.address(), "", "Логин пользователя ZV не может быть пустым"},
    };
    // The address is checked before the login, so a case with both empty logs only the address
    // line.
    for (const auto &c : cases) {
        log.clear();
        TControllerDict data;
        EXPECT_FALSE(engine.GetDataFromServer_All(c.address, c.login, "pw", data));
        EXPECT_EQ(log, QStringList{QString::fromUtf8(c.line)});
    }
    // The server saw no connection at all, not just no request.
    EXPECT_TRUE(server.records().isEmpty());
}

TEST_F(ImportTest, EmptyNetworkListEndsLikeAFailedConnectionTest)
{
    QJsonObject scenario = ImportScenario({});
    // An empty network list ends the run after GetAllNets, with the connection error line as its
    // last log line.
    scenario.insert("GetAllNets", QJsonObject{{"nets", QJsonArray{}}});
    startTrusted(scenario);
    TControllerDict data;
    EXPECT_FALSE(import(data));
    EXPECT_EQ(log.last(), "Ошибка подключения");
    EXPECT_EQ(operations(), (QStringList{"GetVariable", "GetAllNets"}));
}

TEST_F(ImportTest, LaterCallFailureRaisesItsTextAndLeavesDataUntouched)
{
    const struct {
        const char *op;
        QJsonObject reply;
        const char *text;
    } cases[] = {
        {"GetNetServers", {{"fault", "Сервер занят"}}, "Сервер занят"},
        {"GetServerDriversFullInfo", {{"httpStatus", 502}}, "HTTP 502"},
        {"GetAllNets", {{"raw", "not xml"}}, "SOAP 1.1"},
    };
    for (const auto &c : cases) {
        QJsonObject scenario = ImportScenario({ControllerDriver("c", "p", "n", 1, "h")});
        scenario.insert(c.op, c.reply);
        startTrusted(scenario);
        TControllerDict data;
        // Each of these failures must be thrown. If import returns at all, the case fails.
        try {
            import(data);
            ADD_FAILURE() << c.op << " failure must be raised";
        } catch (const ESoapError &e) {
            EXPECT_TRUE(e.Text.contains(QString::fromUtf8(c.text))) << e.Text.toStdString();
        }
        // A thrown failure leaves data as it was.
        EXPECT_TRUE(data.empty()) << c.op;
    }
}

TEST_F(ImportTest, UnpinnedSelfSignedCertificateIsRefusedBeforeAnyRequest)
{
    // No pin and no run-only trust, so the self-signed certificate is refused.
    ASSERT_TRUE(server.start(ImportScenario({})));
    TControllerDict data;
    EXPECT_FALSE(import(data));
    // Not the end of the import: the caller may still ask whether to trust it.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.last(), "Сертификат сервера не доверен");
    EXPECT_FALSE(log.contains("Ошибка подключения"));
    const QString reason = log[log.size() - 2];
    EXPECT_TRUE(reason.startsWith("Сертификат сервера не прошёл проверку: ")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("сертификат самоподписанный")) << reason.toStdString();
    const QString shown = FingerprintDisplay(SoapServerRunner::fingerprint());
    EXPECT_TRUE(log.join('\n').contains(shown)) << log.join('\n').toStdString();
    EXPECT_FALSE(log.join('\n').contains("pw"));
    // FRefusedCert keeps the refused fingerprint for the caller to pin or trust.
    EXPECT_EQ(engine.FRefusedCert, SoapServerRunner::fingerprint());
    EXPECT_TRUE(server.requests().isEmpty());
    // A connection was made, but no request was sent over it.
    EXPECT_FALSE(server.records().isEmpty()) << "the client must have tried to connect";
}

TEST_F(ImportTest, PinnedCertificateIsAcceptedForItsServerOnly)
{
    ASSERT_TRUE(server.start(ImportScenario({})));
    TCertPinStore pins(engine.FCertPinFile);
    TControllerDict data;
    // A pin for another port of the same host, or of another certificate, does not count.
    ASSERT_TRUE(pins.Pin("127.0.0.1:1", SoapServerRunner::fingerprint()));
    ASSERT_TRUE(pins.Pin(server.address(), QString(64, u'0')));
    EXPECT_FALSE(import(data));
    EXPECT_TRUE(server.requests().isEmpty());

    // A lower-cased display form stored as the pin is accepted.
    ASSERT_TRUE(pins.Pin(server.address(), FingerprintDisplay(SoapServerRunner::fingerprint()).toLower()));
    EXPECT_TRUE(import(data));
    EXPECT_EQ(server.requests().size(), 4);
    // A run that succeeds clears FRefusedCert.
    EXPECT_TRUE(engine.FRefusedCert.isEmpty());
}

TEST_F(ImportTest, FingerprintTrustedForTheRunIsAccepted)
{
    ASSERT_TRUE(server.start(ImportScenario({})));
    // FTrustedCerts trusts a fingerprint for this run only, without writing the pin file.
    engine.FTrustedCerts = {FingerprintDisplay(SoapServerRunner::fingerprint())};
    TControllerDict data;
    EXPECT_TRUE(import(data));
    EXPECT_FALSE(QFile::exists(engine.FCertPinFile)) << "a run-only trust is not stored";
}

TEST_F(ImportTest, RunsOnAWorkerThreadWithoutTheMainEventLoop)
{
    startTrusted(ImportScenario({ControllerDriver("ctl-1", "x", "A", 1, "hw")}));
    TControllerDict data;
    bool ran = false;
    const QString address = server.address();
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // A separate engine on the worker, sharing only the pin file, so nothing of the main
        // thread's engine is used there.
        TZvControllerBoot own;
        own.FCertPinFile = engine.FCertPinFile;
        ran = own.GetDataFromServer_All(address, "operator", "pw", data);
    }));
    worker->start();
    // The main thread waits without running its event loop: the import must not need it.
    ASSERT_TRUE(worker->wait(30000));
    EXPECT_TRUE(ran);
    EXPECT_EQ(data.size(), 1u);
}

TEST_F(ImportTest, NameRulesAndRepeatedDriversHoldThroughTheWire)
{
    // A second listing of ctl-1 with a null name, which keeps the first listing's name.
    QJsonObject nilName = ControllerDriver("ctl-1", "p", "", 7, "HW-7");
    nilName.insert("name", QJsonValue::Null);
    // ctl-3 is sent with no name at all.
    QJsonObject absentName = ControllerDriver("ctl-3", "p", "", 3, "HW-3");
    absentName.remove("name");
    // ctl-2 has an empty name, and CTL-2 differs from it only in case.
    startTrusted(ImportScenario({ControllerDriver("ctl-1", "p", "Первый", 1, "HW-1"), nilName,
                                 ControllerDriver("ctl-2", "p", "", 2, "HW-2"), absentName,
                                 ControllerDriver("CTL-2", "p", "Другой регистр", 9, "HW-9")}));
    TControllerDict data;
    ASSERT_TRUE(import(data));
    // Four records: ctl-1, ctl-2, ctl-3 and CTL-2.
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(data.at("ctl-1").ContrName, "Первый");  // nil keeps the first listing's name
    EXPECT_EQ(data.at("ctl-1").BusAdr, 7);          // the second listing overwrites the rest
    EXPECT_EQ(data.at("ctl-1").ContrName_HW, "HW-7");
    EXPECT_EQ(data.at("ctl-2").ContrName, "");
    EXPECT_EQ(data.at("ctl-3").ContrName, "");
    EXPECT_EQ(data.at("CTL-2").BusAdr, 9);  // ids are exact texts
}

TEST_F(ImportTest, ServerThatNeverCompletesTheHandshakeHitsTheConnectTimeout)
{
    // A listening socket that accepts and then stays silent: TLS never starts.
    QTcpServer mute;
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    // 300 ms is the limit for connecting, including the TLS handshake that never starts here.
    engine.FSoapConnectTimeOut = 300;
    engine.setNeedLog(true);
    TControllerDict data;
    EXPECT_FALSE(engine.GetDataFromServer_All("127.0.0.1:" + QString::number(mute.serverPort()), "operator", "pw", data));
    EXPECT_EQ(log.last(), "Ошибка подключения");
    EXPECT_TRUE(log.join('\n').contains("Превышено время ожидания подключения")) << log.join('\n').toStdString();
}

// A controller driver whose bus address property holds this text as the server sent it.
static QJsonObject DriverWithBusText(const QString &id, const QString &name, const QString &bus)
{
    QJsonObject d = ControllerDriver(id, "p", name, 1, "HW");
    // Replaces the properties so the BusAddress text is exactly the given one.
    d["properties"] = QJsonArray{QJsonArray{"HardwareName", "HW"}, QJsonArray{"BusAddress", bus}};
    return d;
}

TEST_F(ImportTest, BusAddressIsReadByTheOneRuleAndARefusedOneIsLoggedAndLeftOut)
{
    // Cut to a byte, 257 and -254 would address buses 1 and 2: other controllers.
    struct Case {
        const char *bus;
        const char *kept;  // the record's bus address; nullptr: refused
    };
    // Accepted: decimal 1 to 255, leading zeros allowed, and an empty text, which gives an empty
    // bus. Refused: over 255, negative, zero, a sign, a space or trailing characters.
    const Case cases[] = {
        {"1", "1"}, {"255", "255"}, {"05", "5"}, {"", ""},
        {"257", nullptr}, {"-254", nullptr}, {"0", nullptr}, {"+5", nullptr}, {" 5", nullptr}, {"5x", nullptr},
    };
    QJsonArray drivers;
    for (int i = 0; i < int(std::size(cases)); ++i)
        drivers.append(DriverWithBusText(QString::number(i), QStringLiteral("К%1").arg(i), cases[i].bus));
    startTrusted(ImportScenario(drivers));
    TControllerDict data;
    // Refused bus addresses do not fail the import; those controllers are only left out.
    ASSERT_TRUE(import(data));
    const QString text = log.join('\n');
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.bus);
        const QString id = QString::number(i);
        if (c.kept) {
            ASSERT_EQ(data.count(id), 1u);
            EXPECT_EQ(data.at(id).BusText(), c.kept);
        } else {
            EXPECT_EQ(data.count(id), 0u);
            // The log names the skipped controller by its name and adds the text BusAddressFault
            // gives for the refused bus text.
            EXPECT_TRUE(text.contains(QStringLiteral("Контроллер К%1 пропущен: ").arg(i) + BusAddressFault(c.bus)))
                << text.toStdString();
        }
    }
}

TEST_F(ImportTest, RepliesBeyondTheLimitSayTheyAreTooLargeCompressedOrNot)
{
    // Fillers of "<x/>" make a reply of any size; the limit is 32 MB after decompression.
    const qint64 over = lns::MaxReplyBytes / 4 + 500'000;  // about 34 MB
    const qint64 under = 5'000'000;                         // 20 MB, over 1000:1 when compressed
    const struct {
        const char *what;
        qint64 count;
        QJsonObject encoding;
        QString text;  // empty: the import runs
    } cases[] = {
        {"deflated beyond the limit", over, {{"encoding", "deflate"}}, "Ответ сервера больше 32 МБ"},
        {"plain beyond the limit", over, {}, "Ответ сервера больше 32 МБ"},
        {"deflated under the limit", under, {{"encoding", "deflate"}}, ""},
        {"broken deflate stream", 10, {{"claimEncoding", "deflate"}}, "Ответ сервера не распакован"},
    };
    for (const auto &c : cases) {
        // The count goes in as a double because JSON numbers are doubles.
        QJsonObject nets{{"nets", QJsonArray{"n1"}}, {"fill", QJsonObject{{"item", "<x/>"}, {"count", double(c.count)}}}};
        // The encoding keys are merged into the GetAllNets reply.
        for (auto it = c.encoding.begin(); it != c.encoding.end(); ++it)
            nets.insert(it.key(), it.value());
        QJsonObject scenario = ImportScenario({ControllerDriver("c", "p", "n", 1, "h")});
        scenario.insert("GetAllNets", nets);
        startTrusted(scenario);
        TControllerDict data;
        // A case either runs through or is thrown. Each path checks that the case expected it.
        try {
            EXPECT_TRUE(import(data)) << c.what;
            EXPECT_TRUE(c.text.isEmpty()) << c.what << " must fail";
            EXPECT_EQ(data.size(), 1u) << c.what;
        } catch (const ESoapError &e) {
            EXPECT_FALSE(c.text.isEmpty()) << c.what << ": " << e.Text.toStdString();
            EXPECT_TRUE(e.Text.startsWith(c.text)) << c.what << ": " << e.Text.toStdString();
            EXPECT_TRUE(data.empty()) << c.what;
        }
    }
}

TEST_F(ImportTest, LongServerTextsAreCutInErrorsLogLinesAndRecords)
{
    // A 100'000-character name and a 501-character hardware name, both over the 500-character cut.
    QJsonObject scenario = ImportScenario({ControllerDriver("c", "p", QString(100'000, u'n'), 1, QString(501, u'h'))});
    scenario.insert("GetVariable", QJsonObject{{"value", QString(100'000, u'v')}});
    startTrusted(scenario);
    TControllerDict data;
    ASSERT_TRUE(import(data));
    ASSERT_EQ(data.size(), 1u);
    // Cut to 499 characters plus an ellipsis, 500 in all.
    EXPECT_EQ(data.at("c").ContrName, QString(499, u'n') + u'…');
    EXPECT_EQ(data.at("c").ContrName_HW, QString(499, u'h') + u'…');
    EXPECT_EQ(log.value(0), "Версия БД " + QString(499, u'v') + u'…');

    // A fault of ten million characters, at the connection test (logged with the
    // engine's own log on) and later (raised).
    const QString huge(10'000'000, u'f');
    engine.setNeedLog(true);
    // The GetVariable fault is logged and the import returns false. The GetServerDriversFullInfo
    // fault is thrown. Both are cut the same way.
    for (const char *op : {"GetVariable", "GetServerDriversFullInfo"}) {
        scenario = ImportScenario({});
        scenario.insert(op, QJsonObject{{"fault", huge}});
        startTrusted(scenario);
        log.clear();
        try {
            EXPECT_FALSE(import(data)) << op;
            EXPECT_TRUE(log.contains(QString(499, u'f') + u'…')) << op;
        } catch (const ESoapError &e) {
            EXPECT_EQ(e.Text, QString(499, u'f') + u'…') << op;
        }
        // No log line is longer than the 500-character cut.
        for (const QString &line : log)
            EXPECT_LE(line.size(), 500) << op;
    }
}
