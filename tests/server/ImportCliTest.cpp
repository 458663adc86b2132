// zvcli import as a script sees it: exit codes, stdout and stderr, against zvsoapd and zvsim.
#include "CliRunner.h"
#include "SimFixture.h"
#include "SoapHttpClient.h"
#include "SoapServerFixture.h"

#include <QFile>
#include <QJsonDocument>

#include <cstring>

#include <gtest/gtest.h>

namespace {

// Runs the command-line import as a child process against a simulated equipment site and a SOAP
// server runner. Each test gets a fresh temporary configuration folder.
class ImportCli : public ::testing::Test {
protected:
    // zvcli with its configuration folder in the test's own folder, so that no pin of
    // the user's is read or written; stdin carries the given text.
    CliRun zvcli(const QStringList &args, const QByteArray &stdinText = {}, const QByteArray &tz = {})
    {
        QMap<QString, QString> env{{"XDG_CONFIG_HOME", config.path()}};
        // TZ is set only when a test gives one, so the other runs use the machine's own zone.
        if (!tz.isEmpty())
            env.insert("TZ", QString::fromLatin1(tz));
        return RunZvcli(args, stdinText, env, 60000);
    }
    QStringList importArgs(const QStringList &more) const
    {
        // Every run built from this logs in as admin and trusts the test server's fingerprint for
        // that run only. Tests append their remaining flags through more.
        return QStringList{"import", "--server", server.address(), "--login", "admin", "--trust-cert",
                           SoapServerRunner::fingerprint()}
               + more;
    }
    void startTree()
    {
        // Simulates one converter at address 3 with two controllers carrying firmware 2.7 and 2.8.
        // The server lists that converter and two controller drivers at bus addresses 1 and 2. The
        // firmware shows up only in runs that go on to query the controllers.
        const QString ip = SimAddress(3);
        ASSERT_TRUE(sim.start({{"devices", QJsonArray{QJsonObject{
                                               {"ip", ip},
                                               {"mac", "00-03-FF-1A-2B-3C"},
                                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-31", 1, 6, 1, "2.7"),
                                                                          SimController("00-03-FF-00-00-32", 2, 6, 2, "2.8")}}}}}}));
        ASSERT_TRUE(server.start(ImportScenario({ConverterDriver("conv", ip),
                                                 ControllerDriver("ctl-1", "conv", "Вход", 1, "KD-1"),
                                                 ControllerDriver("ctl-2", "conv", "Выход", 2, "KD-2")})));
    }

    QTemporaryDir config;
    SimSiteRunner sim;
    SoapServerRunner server;
};

// Finds the record whose Key equals the given id. It returns an empty object when none matches, so
// a missing record makes the following value checks fail instead of crashing.
QJsonObject byKey(const QJsonArray &records, const QString &key)
{
    for (const QJsonValue &v : records)
        if (v.toObject().value("Key") == key)
            return v.toObject();
    return {};
}

}  // namespace

TEST_F(ImportCli, ServerOnlyPrintsTheRecordsAsTheServerDescribesThem)
{
    startTree();
    // Only the first stdin line is the password, with its inner space kept. The body check below
    // expects the element to close right after "pa ss", so the second line is not sent.
    const CliRun r = zvcli(importArgs({"--password-stdin", "--server-only", "--json"}), "pa ss\nsecond line\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(records.size(), 2) << r.out.toStdString();
    const QJsonObject c1 = byKey(records, "ctl-1");
    EXPECT_EQ(c1.value("Ip"), SimAddress(3));
    // BusAdr is written as text in the JSON output.
    EXPECT_EQ(c1.value("BusAdr"), "1");
    EXPECT_EQ(c1.value("ContrName"), "Вход");
    EXPECT_EQ(c1.value("ContrName_HW"), "KD-1");
    // ConvId is the last three bytes of the converter's MAC without dashes: 00-03-FF-1A-2B-3C
    // gives 1A2B3C.
    EXPECT_EQ(c1.value("ConvId"), "1A2B3C");
    // Fw stays empty because --server-only skips querying the controllers.
    EXPECT_EQ(c1.value("Fw"), "");
    // The database version line goes to stderr, so stdout holds only the JSON.
    EXPECT_TRUE(r.err.contains("Версия БД 7.3"));
    // The password went to the server, and only there.
    const QString body = server.requests().at(0).toObject().value("body").toString();
    EXPECT_TRUE(body.contains(">pa ss<")) << body.toStdString();
    EXPECT_FALSE(r.out.contains("pa ss") || r.err.contains("pa ss"));
}

TEST_F(ImportCli, WithoutServerOnlyTheControllersAreQueriedAfterTheImport)
{
    startTree();
    // No --password-stdin here, so the header is sent with an empty password.
    const CliRun r = zvcli(importArgs({"--json"}));
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(records.size(), 2) << r.out.toStdString();
    // These firmware values come only from the simulated controllers, which shows they were
    // queried after the server walk.
    EXPECT_EQ(byKey(records, "ctl-1").value("Fw"), "2.7");
    EXPECT_EQ(byKey(records, "ctl-2").value("Fw"), "2.8");
    EXPECT_EQ(byKey(records, "ctl-2").value("ContrName"), "Выход");
    // No password on stdin: the header carries an empty one.
    const QString body = server.requests().at(0).toObject().value("body").toString();
    // Accepts an empty Password element written either as self-closing or as an open and close
    // pair, with any lower-case prefix.
    EXPECT_TRUE(body.contains(QRegularExpression("<[a-z]+:Password(/>|></[a-z]+:Password>)"))) << body.toStdString();
}

TEST_F(ImportCli, UnknownCertificateFailsWithItsFingerprintAndTrustLetsItThrough)
{
    ASSERT_TRUE(server.start(ImportScenario({})));
    // With no pin and no --trust-cert the certificate is refused with exit 1. The hint on stderr
    // carries the flag and the fingerprint in display form.
    const CliRun refused = zvcli({"import", "--server", server.address(), "--login", "admin"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains("Ошибка подключения"));
    EXPECT_TRUE(refused.err.contains("--trust-cert " + FingerprintDisplay(SoapServerRunner::fingerprint())))
        << refused.err.toStdString();
    // The refusal comes before any SOAP request reaches the server.
    EXPECT_TRUE(server.requests().isEmpty());

    // The lower-cased display form is accepted, so the fingerprint given to --trust-cert is
    // compared without regard to case.
    const CliRun trusted = zvcli({"import", "--server", server.address(), "--login", "admin", "--trust-cert",
                                  FingerprintDisplay(SoapServerRunner::fingerprint()).toLower(), "--server-only"});
    EXPECT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    // Four requests make up the whole server walk of a --server-only run.
    EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(ImportCli, FailuresGiveExitOneAndBadArgumentsExitTwo)
{
    QJsonObject scenario = ImportScenario({});
    // The fault on GetNetServers fails the run after the connection test has passed, and its text
    // reaches stderr.
    scenario.insert("GetNetServers", QJsonObject{{"fault", "Нет доступа к сети"}});
    ASSERT_TRUE(server.start(scenario));
    const CliRun later = zvcli(importArgs({"--server-only"}));
    EXPECT_EQ(later.exitCode, 1);
    EXPECT_TRUE(later.err.contains("Нет доступа к сети")) << later.err.toStdString();

    // An empty login is refused at run time with exit 1, not as an argument error.
    const CliRun emptyLogin = zvcli({"import", "--server", server.address(), "--login", ""});
    EXPECT_EQ(emptyLogin.exitCode, 1);
    EXPECT_TRUE(emptyLogin.err.contains("Логин пользователя ZV не может быть пустым"));

    // A malformed fingerprint, a missing login and a missing server are argument errors with exit
    // 2.
    EXPECT_EQ(zvcli({"import", "--server", server.address(), "--login", "a", "--trust-cert", "AB:CD"}).exitCode, 2);
    EXPECT_EQ(zvcli({"import", "--server", server.address()}).exitCode, 2);
    EXPECT_EQ(zvcli({"import", "--login", "a", "--password", "x"}).exitCode, 2);
    // Only the first run reached the server, with three requests up to the failing GetNetServers.
    // The runs refused afterwards sent nothing.
    EXPECT_EQ(server.requests().size(), 3);
}

TEST_F(ImportCli, AHugeFaultIsCutOnStderrAndInTheJournal)
{
    QJsonObject scenario = ImportScenario({});
    scenario.insert("GetNetServers", QJsonObject{{"fault", QString(10'000'000, u'z')}});
    ASSERT_TRUE(server.start(scenario));
    const QString journal = config.filePath("journal.jsonl");
    const CliRun r = zvcli(importArgs({"--server-only", "--journal", journal}));
    EXPECT_EQ(r.exitCode, 1);
    // The fault is cut to 499 characters plus an ellipsis, 500 in all, and stderr stays small.
    EXPECT_TRUE(r.err.contains(QString(499, u'z') + u'…')) << r.err.left(200).toStdString();
    EXPECT_LT(r.err.size(), 2000);
    QFile f(journal);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The journal holds one JSON record per line. trimmed drops the final newline so that fromJson
    // reads the single record.
    const QJsonObject record = QJsonDocument::fromJson(f.readAll().trimmed()).object();
    EXPECT_EQ(record.value("result"), "failed");
    EXPECT_EQ(record.value("text").toString(), QString(499, u'z') + u'…');
}

TEST_F(ImportCli, HeaderTimesCarryTheMachineZone)
{
    ASSERT_TRUE(server.start(ImportScenario({})));
    const struct {
        const char *tz;
        const char *suffix;
    } cases[] = {{"XXX-3", "+03:00"}, {"UTC0", "Z"}};
    int seen = 0;
    for (const auto &c : cases) {
        ASSERT_EQ(zvcli(importArgs({"--server-only"}), {}, c.tz).exitCode, 0);
        const QJsonArray reqs = server.requests();
        // seen carries over between cases, so each run's requests are checked only against that
        // run's zone.
        for (; seen < reqs.size(); ++seen) {
            const QString body = reqs[seen].toObject().value("body").toString();
            const QRegularExpression created(QStringLiteral("Created>([^<]+)<"));
            const QString text = created.match(body).captured(1);
            EXPECT_TRUE(text.endsWith(QLatin1String(c.suffix))) << c.tz << " " << text.toStdString();
        }
    }
    // Two runs of four requests each.
    EXPECT_EQ(seen, 8);
}

// The packet trace holds the equipment's datagrams of the import, never the HTTPS
// exchange with the server (which carries the password).
TEST_F(ImportCli, TraceOfAnImportHoldsOnlyTheDatagramsToTheEquipment)
{
    startTree();
    const QString trace = config.filePath("import.pcapng");
    const CliRun r = zvcli(importArgs({"--password-stdin", "--trace", trace}), "secret-password\n");
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    QFile f(trace);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_FALSE(bytes.contains("secret-password"));
    EXPECT_FALSE(bytes.contains("Envelope"));
    // Every packet block: IPv4, UDP, one end on port 5001.
    int packets = 0;
    // Walks the pcapng blocks. Each block starts with a 4-byte type and a 4-byte total length,
    // read in host byte order, and the next block starts that many bytes further on. The 12-byte
    // minimum is the header plus the trailing length word.
    for (qsizetype at = 0; at + 12 <= bytes.size();) {
        uint32_t type, length;
        std::memcpy(&type, bytes.constData() + at, 4);
        std::memcpy(&length, bytes.constData() + at + 4, 4);
        ASSERT_GE(length, 12u);
        // Type 6 is an Enhanced Packet Block. Its packet data starts at offset 28, after the type,
        // length, interface id, two timestamp words and two length words, and it begins directly
        // with the IPv4 header.
        if (type == 6) {
            const auto *ip = reinterpret_cast<const uint8_t *>(bytes.constData() + at + 28);
            // 0x45 is IPv4 with a 20-byte header, so the UDP header starts at ip[20]. Protocol 17
            // is UDP, and both ports are read big-endian.
            EXPECT_EQ(ip[0], 0x45);
            EXPECT_EQ(ip[9], 17);
            const int src = ip[20] << 8 | ip[21], dst = ip[22] << 8 | ip[23];
            EXPECT_TRUE(src == 5001 || dst == 5001) << src << " " << dst;
            ++packets;
        }
        at += length;
    }
    EXPECT_GE(packets, 4);  // discovery and the controllers' information
}

// The import succeeded, but a controller the server lists did not answer its query: the
// command names it and fails, as search and info do.
TEST_F(ImportCli, AControllerThatDoesNotAnswerItsQueryFailsTheImport)
{
    // Only the controller at bus 1 is simulated. The server also lists ctl-9 at bus 9, which will
    // get no answer.
    const QString ip = SimAddress(3);
    ASSERT_TRUE(sim.start({{"devices", QJsonArray{QJsonObject{
                                           {"ip", ip},
                                           {"mac", "00-03-FF-1A-2B-3C"},
                                           {"controllers", QJsonArray{SimController("00-03-FF-00-00-31", 1, 6, 1, "2.7")}}}}}}));
    ASSERT_TRUE(server.start(ImportScenario({ConverterDriver("conv", ip), ControllerDriver("ctl-1", "conv", "Вход", 1, "KD-1"),
                                             ControllerDriver("ctl-9", "conv", "Склад", 9, "KD-9")})));
    const CliRun r = zvcli(importArgs({"--json"}));
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // The failure names the converter address with bus 9, and the controller that answered is not
    // named.
    EXPECT_TRUE(r.err.contains(QStringLiteral("Контроллер %1=9 не ответил").arg(ip))) << r.err.toStdString();
    EXPECT_FALSE(r.err.contains(QStringLiteral("%1=1 не ответил").arg(ip)));
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array().size(), 2);  // both listed all the same
    // Without the query there is nothing to fail.
    EXPECT_EQ(zvcli(importArgs({"--server-only"})).exitCode, 0);
}
