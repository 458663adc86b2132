// zvcli site as a script sees it, against zvsim (and zvsoapd for the server's list):
// snapshots, every difference from the last visit and from the server's list, the
// complete search and the visits.
#include "CliRunner.h"
#include "SimFixture.h"
#include "SoapServerFixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Lines as one text, so that a failure shows them readably.
std::string text(const QStringList &lines)
{
    // Joined with newlines, so that a failing comparison prints whole lines.
    return lines.join(u'\n').toStdString();
}

// Adds a key count to the simulated controller, defaulting to 100, so the key difference can be
// shown.
QJsonObject controller(const QString &serial, int bus, const QString &fw = "2.15", int keys = 100)
{
    QJsonObject c = SimController(serial, bus, 6, 1, fw);
    c["keys"] = keys;
    return c;
}

// The mask and gateway default to the values of the last visit, so only the device that changes
// them needs to pass them.
QJsonObject lanDevice(const QString &ip, const QString &mac, const QJsonArray &controllers,
                      const QString &mask = "255.255.255.0", const QString &gw = "127.0.0.1")
{
    return QJsonObject{{"ip", ip}, {"mac", mac}, {"mask", mask}, {"gw", gw}, {"fw", "3.2"}, {"controllers", controllers}};
}

class SiteCli : public ::testing::Test {
protected:
    // Each run writes to the test's own journal and configuration folders, so journal assertions
    // see only this test's runs.
    CliRun zvcli(const QStringList &args, const QByteArray &stdinText = {})
    {
        return RunZvcli(args + QStringList{"--journal", journal.filePath("journal.jsonl")}, stdinText,
                        {{"XDG_CONFIG_HOME", config.path()}}, 60000);
    }
    // The live side of a diff: a search at both addresses that also reads key counts.
    QStringList live() const { return {"--live", "--keys", "--ip", a, "--ip", b}; }

    // The site as it was at the last visit: two LAN devices with three controllers each.
    QJsonObject lastVisit() const
    {
        // Two devices plus six controllers give the "expected 8" that the diff summaries count
        // from.
        return QJsonObject{
            {"devices",
             QJsonArray{lanDevice(a, "00-03-FF-10-00-02",
                                  {controller("00-03-FF-00-00-01", 1), controller("00-03-FF-00-00-02", 2),
                                   controller("00-03-FF-00-00-03", 3)}),
                        lanDevice(b, "00-03-FF-10-00-03",
                                  {controller("00-03-FF-00-00-04", 1), controller("00-03-FF-00-00-05", 2),
                                   controller("00-03-FF-00-00-06", 3)})}}};
    }

    QTemporaryDir journal, config;
    SimSiteRunner sim;
    const QString a = SimAddress(2), b = SimAddress(3);
};

TEST_F(SiteCli, EveryChangeSinceTheLastVisitIsFoundAndNothingElse)
{
    ASSERT_TRUE(sim.start(lastVisit()));
    const CliRun saved = zvcli({"site", "save", "Склад 3", "--keys", "--ip", a, "--ip", b});
    ASSERT_EQ(saved.exitCode, 0) << saved.err.toStdString();
    EXPECT_TRUE(saved.out.contains("LAN-устройств 2, контроллеров 6")) << saved.out.toStdString();

    const CliRun same = zvcli(QStringList{"site", "diff", "--snapshot", "Склад 3"} + live());
    EXPECT_EQ(same.exitCode, 0) << same.out.toStdString() << same.err.toStdString();
    // With the site unchanged, all 8 are found and exit code 0 means no differences.
    EXPECT_EQ(text(same.outLines()), "Сверка: ожидалось 8, найдено 8, нет на месте 0, новых 0, изменено 0");
    EXPECT_TRUE(same.err.trimmed().endsWith("Найдено 2 из 2 ожидаемых")) << same.err.toStdString();

    // Removed (02), added (09), swapped at bus 3 (03 → 33), moved to the other device
    // (01 → b=7), flashed (05), keys enrolled (06), and b's mask and gateway changed.
    sim.stop();
    // Found is 8: the two devices and six controllers on the LAN. Missing is 1 (bus 2 on a) and
    // new is 1 (bus 9 on a). Changed is 5: b's settings, the swap, the version, the keys and the
    // move.
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices",
         QJsonArray{lanDevice(a, "00-03-FF-10-00-02",
                              {controller("00-03-FF-00-00-33", 3), controller("00-03-FF-00-00-09", 9)}),
                    lanDevice(b, "00-03-FF-10-00-03",
                              {controller("00-03-FF-00-00-04", 1), controller("00-03-FF-00-00-05", 2, "2.16"),
                               controller("00-03-FF-00-00-06", 3, "2.15", 140), controller("00-03-FF-00-00-01", 7)},
                              "255.255.0.0", "127.0.0.254")}}}));
    const CliRun changed = zvcli(QStringList{"site", "diff", "--snapshot", "Склад 3"} + live());
    // Exit code 1 signals that differences were found.
    EXPECT_EQ(changed.exitCode, 1) << changed.err.toStdString();
    // The LAN device comes first, then controllers ordered by address and bus: a=2, a=3, a=9, b=2,
    // b=3, b=7.
    EXPECT_EQ(text(changed.outLines()),
              text({"LAN-устройство " + b + " (00-03-FF-10-00-03): настройки изменены (маска 255.255.255.0, шлюз "
                               "127.0.0.1 → маска 255.255.0.0, шлюз 127.0.0.254)",
                           "контроллер " + a + "=2 (00-03-FF-00-00-02): нет на месте",
                           "контроллер " + a + "=3 (00-03-FF-00-00-33): заменён (был 00-03-FF-00-00-03)",
                           "контроллер " + a + "=9 (00-03-FF-00-00-09): новый",
                           "контроллер " + b + "=2 (00-03-FF-00-00-05): версия 2.15 → 2.16",
                           "контроллер " + b + "=3 (00-03-FF-00-00-06): ключей 100 → 140",
                           "контроллер " + b + "=7 (00-03-FF-00-00-01): перемещён (был " + a + "=1)",
                           "Сверка: ожидалось 8, найдено 8, нет на месте 1, новых 1, изменено 5"}))
        << changed.err.toStdString();

    const CliRun json = zvcli(QStringList{"site", "diff", "--json", "--snapshot", "Склад 3"} + live());
    EXPECT_EQ(json.exitCode, 1);
    const QJsonObject doc = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QStringList kinds;
    for (const QJsonValue &d : doc.value("differences").toArray())
        kinds << d.toObject().value("kind").toString();
    // The JSON output lists the same differences in the same order, each named by its kind.
    EXPECT_EQ(text(kinds), text({"settings", "missing", "replaced", "new", "version", "keys", "moved"}));
    EXPECT_EQ(doc.value("summary").toObject().value("changed"), 5);

    // The snapshot itself is compared with a later one the same way, without the LAN.
    const CliRun again = zvcli({"site", "save", "Склад 3", "--keys", "--ip", a, "--ip", b});
    ASSERT_EQ(again.exitCode, 0) << again.err.toStdString();
    const CliRun list = zvcli({"site", "list", "--json"});
    const QJsonArray sites = QJsonDocument::fromJson(list.out.toUtf8()).array();
    ASSERT_EQ(sites.size(), 1);
    const QJsonArray times = sites.at(0).toObject().value("snapshots").toArray();
    ASSERT_EQ(times.size(), 2);
    // The first 19 characters give the time down to the second. ParseSiteTime extends this to .999
    // of that second, which selects the first snapshot.
    const QString first = times.at(0).toString().left(19);
    const CliRun between = zvcli({"site", "diff", "--snapshot", "Склад 3@" + first, "--snapshot", "Склад 3"});
    EXPECT_EQ(between.exitCode, 1);
    // Seven differences plus the summary line, and the summary matches the live diff.
    EXPECT_EQ(between.outLines().size(), 8) << between.out.toStdString();
    EXPECT_EQ(between.outLines().last(), changed.outLines().last());

    const CliRun shown = zvcli({"site", "show", "Склад 3", "--at", first});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_TRUE(shown.out.contains("00-03-FF-00-00-03")) << "the first snapshot";
    EXPECT_FALSE(shown.out.contains("00-03-FF-00-00-33"));
}

// The server's list yields 8 expected items: three converters and five controllers. Found is 6,
// the two devices and four controllers on the LAN. Missing is 3: the absent converter, a=4 and
// absent=1. The lines for them show no serial, since the list names controllers only by address
// and bus.
TEST_F(SiteCli, TheServersListAgainstTheLan)
{
    // The server expects a=1, a=2, a=4 and b=1 behind two converters, and a third converter
    // with one controller that is not there; the LAN has a=3 it does not list.
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices",
         QJsonArray{lanDevice(a, "00-03-FF-10-00-02",
                              {controller("00-03-FF-00-00-01", 1), controller("00-03-FF-00-00-02", 2),
                               controller("00-03-FF-00-00-03", 3)}),
                    lanDevice(b, "00-03-FF-10-00-03", {controller("00-03-FF-00-00-04", 1)})}}}));
    const QString absent = SimAddress(9);
    SoapServerRunner server;
    ASSERT_TRUE(server.start(ImportScenario(
        {ConverterDriver("c-a", a), ConverterDriver("c-b", b), ConverterDriver("c-x", absent),
         ControllerDriver("1", "c-a", "Вход", 1, "KD-1"), ControllerDriver("2", "c-a", "Выход", 2, "KD-1"),
         ControllerDriver("4", "c-a", "Склад", 4, "KD-1"), ControllerDriver("5", "c-b", "Ворота", 1, "KD-1"),
         ControllerDriver("9", "c-x", "Гараж", 1, "KD-1")})));
    // --trust-cert takes the test server's certificate fingerprint, so its certificate is accepted
    // for this run.
    const CliRun r = zvcli({"site", "diff", "--server", server.address(), "--login", "admin", "--trust-cert",
                            SoapServerRunner::fingerprint(), "--live", "--ip", a, "--ip", b});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_EQ(text(r.outLines()), text({"LAN-устройство " + absent + ": нет на месте",
                                         "контроллер " + a + "=3 (00-03-FF-00-00-03): новый",
                                         "контроллер " + a + "=4: нет на месте",
                                         "контроллер " + absent + "=1: нет на месте",
                                         "Сверка: ожидалось 8, найдено 6, нет на месте 3, новых 1, изменено 0"}))
        << r.err.toStdString();
    // The converter the list names and the LAN lacks was asked at its address once more.
    EXPECT_TRUE(r.err.trimmed().endsWith("Найдено 2 из 3 ожидаемых; нет: " + absent)) << r.err.toStdString();
}

// Device b ignores its first discovery request. The diff still finds everything, because the
// complete search asks it again, and the simulator confirms that exactly one request was ignored.
TEST_F(SiteCli, ADeviceThatIgnoresTheFirstRequestIsStillFoundAgainstTheLastVisit)
{
    ASSERT_TRUE(sim.start(lastVisit()));
    ASSERT_EQ(zvcli({"site", "save", "s", "--ip", a, "--ip", b}).exitCode, 0);
    sim.stop();
    QJsonObject late = lastVisit();
    QJsonArray devices = late["devices"].toArray();
    QJsonObject second = devices[1].toObject();
    second["faults"] = QJsonObject{{"ignoreDiscoveries", 1}};
    devices[1] = second;
    late["devices"] = devices;
    ASSERT_TRUE(sim.start(late));
    const CliRun r = zvcli({"site", "diff", "--snapshot", "s", "--live", "--ip", a, "--ip", b});
    EXPECT_EQ(r.exitCode, 0) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.trimmed().endsWith("Найдено 2 из 2 ожидаемых")) << r.err.toStdString();
    EXPECT_EQ(sim.device(1).value("discoveriesIgnored"), 1);

    // Silent now: named on the last line, and missing with its controllers.
    sim.stop();
    // Once b stays silent, it and its three controllers are missing: found 4 and missing 4 out of
    // 8.
    second["faults"] = QJsonObject{{"silent", true}};
    devices[1] = second;
    late["devices"] = devices;
    ASSERT_TRUE(sim.start(late));
    const CliRun gone = zvcli({"site", "diff", "--snapshot", "s", "--live", "--ip", a, "--ip", b});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_TRUE(gone.err.trimmed().endsWith("Найдено 1 из 2 ожидаемых; нет: " + b + " (00-03-FF-10-00-03)"))
        << gone.err.toStdString();
    EXPECT_EQ(gone.outLines().last(), "Сверка: ожидалось 8, найдено 4, нет на месте 4, новых 0, изменено 0");
}

TEST_F(SiteCli, AControllerThatDoesNotTellItsInformationIsNoAgreement)
{
    ASSERT_TRUE(sim.start(lastVisit()));
    ASSERT_EQ(zvcli({"site", "save", "s", "--ip", a, "--ip", b}).exitCode, 0);
    sim.stop();
    QJsonObject mute = lastVisit();
    QJsonArray devices = mute["devices"].toArray();
    QJsonObject first = devices[0].toObject();
    QJsonArray controllers = first["controllers"].toArray();
    QJsonObject c = controllers[1].toObject();
    // Controller a=2 stays silent for the commands listed here, so it is found but cannot report
    // its information.
    c["silentCommands"] = QJsonArray{4};
    controllers[1] = c;
    first["controllers"] = controllers;
    devices[0] = first;
    mute["devices"] = devices;
    ASSERT_TRUE(sim.start(mute));
    const CliRun r = zvcli({"site", "diff", "--snapshot", "s", "--live", "--ip", a, "--ip", b});
    EXPECT_EQ(r.exitCode, 1) << r.out.toStdString() << r.err.toStdString();
    EXPECT_TRUE(r.err.contains("Контроллер " + a + "=2 не ответил")) << r.err.toStdString();
    // Its journal record does not pass it for an agreement either.
    QFile file(journal.filePath("journal.jsonl"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList results;
    // The journal holds one JSON object per line. The empty text after the last newline parses to
    // an empty object, whose op matches nothing.
    for (const QByteArray &line : file.readAll().split('\n'))
        if (const QJsonObject o = QJsonDocument::fromJson(line).object(); o.value("op").toString() == "site-diff")
            results << o.value("result").toString();
    // Exactly one site-diff record exists, and its result is failed rather than ok.
    EXPECT_EQ(results, QStringList{"failed"});
    const CliRun saved = zvcli({"site", "save", "s", "--ip", a, "--ip", b});
    // The save still writes the snapshot but exits 1, because one controller did not answer.
    EXPECT_EQ(saved.exitCode, 1);
    EXPECT_TRUE(saved.out.contains("сохранён")) << "saved all the same";
}

TEST_F(SiteCli, RefusedInputChangesNothingAndUnknownSitesFail)
{
    // Each of these exits with code 2: a refused site name, "..", a diff with only one side, a
    // time after '@' that cannot be parsed, two snapshots plus --live, and an unknown subcommand.
    for (const QStringList &args : {QStringList{"site", "save", "../escape", "--ip", a},
                                    QStringList{"site", "save", "a/b", "--ip", a}, QStringList{"site", "show", ".."},
                                    QStringList{"site", "diff", "--live"},
                                    QStringList{"site", "diff", "--snapshot", "x@yesterday", "--live"},
                                    QStringList{"site", "diff", "--snapshot", "x", "--snapshot", "y", "--live"},
                                    QStringList{"site", "frobnicate"}}) {
        const CliRun r = zvcli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString() << r.err.toStdString();
    }
    const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"));
    // Neither place that "../escape" could resolve to may exist after the refused saves.
    EXPECT_FALSE(QFileInfo::exists(data + "/ZVControllerConfig/escape"));
    EXPECT_FALSE(QFileInfo::exists(data + "/escape"));

    const CliRun unknown = zvcli({"site", "show", "Нигде"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_TRUE(unknown.err.contains("Нет снимков объекта Нигде")) << unknown.err.toStdString();
    // A site nobody answers at is not saved.
    const CliRun silent = zvcli({"site", "save", "Пусто", "--ip", SimAddress(8)});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(silent.err.contains("Снимок не сохранён"));
    EXPECT_EQ(zvcli({"site", "show", "Пусто"}).exitCode, 1);
}

TEST_F(SiteCli, VisitsListTheRunsAtTheSiteWithTheOperatorsLogin)
{
    ASSERT_TRUE(sim.start(lastVisit()));
    ASSERT_EQ(zvcli({"site", "save", "Офис", "--ip", a, "--ip", b}).exitCode, 0);
    // The reboot counts as a visit run because a is one of the site's addresses. The failed save
    // of another site at another address does not count.
    EXPECT_EQ(zvcli({"site", "diff", "--snapshot", "Офис", "--live", "--ip", a, "--ip", b}).exitCode, 0);
    EXPECT_EQ(zvcli({"reboot", a + "=1"}).exitCode, 0);
    EXPECT_EQ(zvcli({"site", "save", "Другой", "--ip", SimAddress(7)}).exitCode, 1);

    const CliRun r = zvcli({"site", "visits", "Офис"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QStringList lines = r.outLines();
    ASSERT_EQ(lines.size(), 5) << r.out.toStdString();
    // The runs took place today, so they fall in a visit dated today: save, diff and reboot make
    // three.
    EXPECT_TRUE(lines[0].startsWith("Визит " + QDate::currentDate().toString(Qt::ISODate) + ": запусков 3"))
        << lines[0].toStdString();
    // Falls back to "root" when USER is unset.
    const QString login = QString::fromLocal8Bit(qgetenv("USER")).isEmpty() ? "root" : QString::fromLocal8Bit(qgetenv("USER"));
    EXPECT_TRUE(lines[1].endsWith("zvcli  поиск 1")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith("zvcli  поиск 1, сверка 1")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith("zvcli  перезагрузка 1")) << lines[3].toStdString();
    EXPECT_TRUE(lines[1].contains("  " + login + "  ")) << lines[1].toStdString();
    // One header, three run lines and the closing total make five lines.
    EXPECT_EQ(lines[4], "Визитов: 1");
}

}  // namespace
