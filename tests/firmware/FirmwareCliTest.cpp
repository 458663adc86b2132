// zvcli flash, flash-readers, readers, reboot and send-key as a script sees them.
#include "CliRunner.h"
#include "FirmwareFixture.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QThread>
#include <QRegularExpression>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>

namespace {

// Short name for running the built zvcli with the given arguments. The result carries the exit
// code, stdout and stderr.
CliRun zvcli(const QStringList &args)
{
    return RunZvcli(args);
}

// Fixture for each CLI test: a temporary folder for firmware and journal files, a simulated site,
// and two simulator addresses, a and b.
class FirmwareCli : public ::testing::Test {
protected:
    // Device a: a LAN controller (bus 1) with readers on channels 0 and 1 and a controller
    // on bus 2 behind it; device b: a converter with a controller on bus 7 whose image end
    // is refused with "Ошибка SID" when failB is set.
    void startSite(bool failB = false, const QJsonObject &reader1 = {{"chan", 1}, {"type", 61}, {"fw", "1.2"}})
    {
        QJsonObject c7 = SimController("00-03-FF-00-00-07", 7);
        if (failB)
            c7["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
        // Device a holds controllers on buses 1 and 2. Its channel 1 reader comes from the
        // argument, so tests can give that one channel a fault or a version change.
        const QJsonObject devA{{"ip", a},
                               {"mac", "00-03-FF-00-00-01"},
                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1),
                                                          SimController("00-03-FF-00-00-02", 2)}},
                               {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}}, reader1}}};
        const QJsonObject devB{{"ip", b}, {"mac", "00-03-FF-00-00-09"}, {"controllers", QJsonArray{c7}}};
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, devB}}}));
    }
    // Writes the bytes into the temporary folder and returns the full path, ready for --firmware.
    QString file(const QString &name, const QByteArray &bytes)
    {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // Sums the commands each simulated device received. Zero after refused runs shows that nothing
    // was sent.
    int traffic()
    {
        int total = 0;
        for (const QJsonValue &d : sim.state().value("devices").toArray())
            total += d.toObject().value("receivedTotal").toInt();
        return total;
    }

    QTemporaryDir dir;
    SimSiteRunner sim;
    const QString a = SimAddress(2);
    const QString b = SimAddress(3);
};

}  // namespace

// Checks that every target reports its statuses and that the "+" controller starts only after the
// one behind it is done.
TEST_F(FirmwareCli, FlashPrintsEveryStatusAndFlashesTheLanSideControllerLast)
{
    startSite();
    const QByteArray bytes = ControllerFile(700);
    // The "+" form names a=1 as device a's own LAN controller. a=2 on the same device and b=7 are
    // given plainly.
    const CliRun r = zvcli({"flash", "--firmware", file("c.bin", bytes), "+" + a + "=1", a + "=2", b + "=7"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Each target prints lines prefixed "target: ": waiting first, done second to last, and
    // verification last. The simulator keeps version 2.5, so verification reports it unchanged.
    for (const QString &t : {a + "=1", a + "=2", b + "=7"}) {
        const QStringList s = linesOf(r.outLines(), t + ": ");
        ASSERT_GE(s.size(), 3) << t.toStdString();
        EXPECT_EQ(s.first(), "Ожидает прошивки");
        EXPECT_EQ(s.at(s.size() - 2), "Завершено");
        EXPECT_EQ(s.last(), "Проверено: версия 2.5 (не изменилась)");
    }
    // The first progress of the LAN-side controller (a burst comes as its latest).
    const QStringList out = r.outLines();
    // Progress lines end in '%'. The first one for a=1 marks when its transfer began.
    const auto firstStep = std::find_if(out.begin(), out.end(), [&](const QString &l) {
        return l.startsWith(a + "=1: ") && l.endsWith(u'%');
    });
    ASSERT_NE(firstStep, out.end());
    // a=2's done line comes before a=1's first progress, so a=1 began only after the controller
    // behind it had finished.
    EXPECT_LT(out.indexOf(a + "=2: Завершено"), firstStep - out.begin());
    const QJsonArray devices = sim.state().value("devices").toArray();
    // Every controller on both devices holds the image. The simulator's stored image equals the
    // file without its first four bytes.
    for (const QJsonValue &d : devices)
        for (const QJsonValue &c : d.toObject().value("controllers").toArray())
            EXPECT_EQ(c.toObject().value("firmware").toObject().value("image").toString(), Hex(bytes.mid(4)));
}

TEST_F(FirmwareCli, FlashExitsWithFailureWhenOneControllerFails)
{
    startSite(true);
    // One worker runs the targets one at a time. a=2 still ends verified while b=7 fails, and one
    // failure alone makes the exit code 1.
    const CliRun r = zvcli({"flash", "--workers", "1", "--firmware", file("c.bin", ControllerFile(100)), a + "=2", b + "=7"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(linesOf(r.outLines(), a + "=2: ").last(), "Проверено: версия 2.5 (не изменилась)");
    EXPECT_EQ(linesOf(r.outLines(), b + "=7: ").last(), "Завершено c ошибкой");
    EXPECT_TRUE(r.err.contains("Ошибка SID")) << r.err.toStdString();
}

// Checks that bad files and options are refused with exit code 2 before anything reaches the
// simulator.
TEST_F(FirmwareCli, UnusableFilesAndOptionsAreRefusedBeforeAnyTraffic)
{
    startSite();
    const QString good = file("good.bin", ControllerFile(10));
    // Each case must exit 2 with the fragment in stderr. Traced: --workers 0 and 101 fall outside
    // the range, and 1 is accepted elsewhere. Naming a=1 both plainly and with "+" is refused. No
    // target at all is refused. 65536 * 32 + 1 = 2097153 bytes is one past a reader image limit of
    // 2097152. 18446744073709551616 is 2^64, one past the largest 64-bit key. Power channel 5 is
    // refused, while 3 is used later.
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"flash", "--firmware", dir.filePath("missing.bin"), a + "=1"}, "Не удалось прочитать"},
        {{"flash", "--firmware", file("empty.bin", {}), a + "=1"}, "пуст"},
        {{"flash", "--firmware", file("head.bin", "HEAD"), a + "=1"}, "пуст"},
        {{"flash", "--firmware", file("long.bin", ControllerFile(196609)), a + "=1"}, "слишком велик"},
        {{"flash", "--firmware", good, "--workers", "0", a + "=1"}, "--workers"},
        {{"flash", "--firmware", good, "--workers", "101", a + "=1"}, "--workers"},
        {{"flash", "--firmware", good, a + "=1", "+" + a + "=1", "+" + a + "=2"}, "+"},
        {{"flash", "--firmware", good}, "ни один"},
        {{"flash-readers", "--firmware", file("empty.bin", {}), a + "=1"}, "пуст"},
        {{"flash-readers", "--firmware", file("long.rdr", QByteArray(65536 * 32 + 1, 'x')), a + "=1"}, "слишком велик"},
        {{"flash-readers", "--firmware", good, "--channels", "3", a + "=1"}, "--channels"},
        {{"flash-readers", "--firmware", good, "--channels", "", a + "=1"}, "Не выбран ни один канал считывателей"},
        {{"flash-readers", "--firmware", good, "--channels=", a + "=1"}, "Не выбран ни один канал считывателей"},
        {{"flash-readers", "--firmware", good, "--channels", " ", a + "=1"}, "Не выбран ни один канал считывателей"},
        {{"send-key", "--key", "без цифр", a + "=1"}, "нет цифр"},
        {{"send-key", "--key", "18446744073709551616", a + "=1"}, "64"},
        {{"reboot", "--power-channel", "5", a + "=1"}, "--power-channel"},
    };
    for (const auto &c : cases) {
        const CliRun r = zvcli(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.says))) << r.err.toStdString();
    }
    // Checked once after all cases: none of the refused commands sent a single command.
    EXPECT_EQ(traffic(), 0);
}

TEST_F(FirmwareCli, FlashReadersReportsEveryChannelAndFailsWhenOneFails)
{
    // Channel 1's reader is configured with error fields so its transfer fails. Channel 0 keeps
    // the fixture's working reader.
    startSite(false, QJsonObject{{"chan", 1}, {"type", 61}, {"errorBlock", 0}, {"errorCode", 1}, {"errorTimes", 1}});
    const QByteArray bytes = PatternBytes(70);
    const CliRun r = zvcli({"flash-readers", "--firmware", file("r.bin", bytes), "--link-quality", "5", a + "=1"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // A burst of progress is printed as its latest: the steps come in order, the last one
    // always, some before it may be left out.
    QStringList ch0 = linesOf(r.outLines(), a + "=1 ch0: ");
    // Splits channel 0's lines into progress steps and status lines, each kept in printed order.
    QStringList steps;
    for (const QString &l : std::as_const(ch0))
        if (l.endsWith(u'%'))
            steps << l;
    ch0.removeIf([](const QString &l) { return l.endsWith(u'%'); });
    EXPECT_EQ(ch0, (QStringList{"Ожидает прошивки", "BOOT", "Завершено", "Проверено: RD-B2 | fw:3.5"}));
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps.last(), "20%");
    // Percentages must rise strictly. chopped(1) drops the '%' before the number is read.
    for (qsizetype i = 1; i < steps.size(); ++i)
        EXPECT_LT(steps[i - 1].chopped(1).toInt(), steps[i].chopped(1).toInt()) << steps.join(' ').toStdString();
    // The last progress step is printed immediately before the done line, so the latest step of a
    // burst is never dropped.
    EXPECT_EQ(linesOf(r.outLines(), a + "=1 ch0: ").indexOf(steps.last()),
              linesOf(r.outLines(), a + "=1 ch0: ").indexOf("Завершено") - 1);
    // A failed transfer keeps its own status: no reader text after it.
    EXPECT_EQ(linesOf(r.outLines(), a + "=1 ch1: ").last(), "ERROR MODEL");
    // The summary goes to stderr: channel 0 succeeded and channel 1 failed.
    EXPECT_TRUE(r.err.contains("Итог: успешно 1, с ошибкой 1, без ответа 0, прервано 0, время 00:"))
        << r.err.toStdString();
    // Without --channels, nothing is printed for channel 2.
    EXPECT_TRUE(linesOf(r.outLines(), a + "=1 ch2: ").isEmpty());
    // Unlike a controller, the reader on channel 0 holds the whole file, with no leading bytes
    // removed.
    EXPECT_EQ(sim.device(0).value("readers").toArray().at(0).toObject().value("image").toString(), Hex(bytes));
}

// Checks that a channel whose information read fails comes out as null in the JSON, and that the
// command then exits 1.
TEST_F(FirmwareCli, ReadersAsJsonGiveNullForAChannelThatFailed)
{
    // Channel 1's reader is configured so that, as the expected null shows, its information answer
    // is not taken.
    startSite(false, QJsonObject{{"chan", 1}, {"type", 61}, {"infoReplyCmd", 0x8F}});
    const CliRun r = zvcli({"readers", "--json", a});
    EXPECT_EQ(r.exitCode, 1);
    // RBus1 is channel 0 and RBus2 is channel 1, so channel numbers are one-based in the JSON
    // keys.
    const QJsonArray want{QJsonObject{{"Ip", a}, {"RBus1", "RD-B2 | fw:3.5"}, {"RBus2", QJsonValue::Null}}};
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array(), want) << r.out.toStdString();
}

// Checks that reboots and keys reach the controllers and that the simulator records them.
TEST_F(FirmwareCli, RebootAndKeyReachTheControllers)
{
    startSite();
    // A plain reboot is recorded as 255 on each controller. With --power-channel 3, the recorded
    // value is 3.
    CliRun r = zvcli({"reboot", a + "=1", b + "=7"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.outLines(), QStringList{"Перезагрузка контроллеров выполнена"});
    r = zvcli({"reboot", "--power-channel", "3", a + "=2"});
    EXPECT_EQ(r.outLines(), QStringList{"Перезагрузка каналов 3 выполнена"});
    // The key "00,12,345" reaches the controller as "12345", together with the --exit and --face
    // flags.
    r = zvcli({"send-key", "--key", "00,12,345", "--exit", "--face", b + "=7"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QJsonArray devices = sim.state().value("devices").toArray();
    const QJsonArray ctlA = devices.at(0).toObject().value("controllers").toArray();
    const QJsonObject c7 = devices.at(1).toObject().value("controllers").toArray().at(0).toObject();
    EXPECT_EQ(ctlA.at(0).toObject().value("reboots").toArray(), QJsonArray{255});
    EXPECT_EQ(ctlA.at(1).toObject().value("reboots").toArray(), QJsonArray{3});
    EXPECT_EQ(c7.value("reboots").toArray(), QJsonArray{255});
    EXPECT_EQ(c7.value("keys").toArray(),
              (QJsonArray{QJsonObject{{"key", "12345"}, {"exit", true}, {"face", true}}}));
}

// Checks that each target command takes the "+" form and refuses a bus outside 1..255.
TEST_F(FirmwareCli, EveryTargetCommandTakesThePlusFormAndRefusesABusOutside1To255)
{
    startSite();
    const QString good = file("r.bin", PatternBytes(40));
    const QStringList heads[] = {
        {"info"},
        {"reboot"},
        {"send-key", "--key", "12345"},
        {"flash-readers", "--firmware", good},
        {"flash", "--firmware", file("c.bin", ControllerFile(10))},
    };
    // 300 taken modulo 256 would be 44; 0 is no controller's address.
    for (const QStringList &head : heads)
        for (const QString &bad : {a + "=300", "+" + a + "=300", a + "=256", a + "=0", a + "=-1"}) {
            const CliRun r = zvcli(head + QStringList{bad});
            EXPECT_EQ(r.exitCode, 2) << (head + QStringList{bad}).join(' ').toStdString();
            EXPECT_TRUE(r.err.contains("1..255")) << r.err.toStdString();
        }
    // None of the 25 refused runs reached the simulator.
    EXPECT_EQ(traffic(), 0);

    // The same commands with a valid "+" target now have to succeed.
    const QString lan = "+" + a + "=1";
    CliRun r = zvcli({"flash-readers", "--firmware", good, "--channels", "0", "--link-quality", "5", lan});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = zvcli({"info", "--json", lan});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The "+" form still addresses bus 1.
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array().at(0).toObject().value("BusAdr"), "1");
    r = zvcli({"send-key", "--key", "12345", lan});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    r = zvcli({"reboot", lan});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();

    const QJsonObject dev = sim.device(0);
    const QJsonObject c1 = dev.value("controllers").toArray().at(0).toObject();
    EXPECT_EQ(dev.value("readers").toArray().at(0).toObject().value("image").toString(), Hex(PatternBytes(40)));
    EXPECT_EQ(c1.value("keys").toArray().size(), 1);
    // The "+" reboot is recorded as 255, like a plain one.
    EXPECT_EQ(c1.value("reboots").toArray(), QJsonArray{255});
}

namespace {

// Reads a journal written as one JSON object per line. A missing file gives an empty list, blank
// lines are skipped, and a line that is not an object parses as an empty object.
QList<QJsonObject> journalLines(const QString &path)
{
    QList<QJsonObject> out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty())
            out << QJsonDocument::fromJson(line).object();
    return out;
}

}  // namespace

// Checks each verification outcome, the journal records of every controller, and the targets
// listed as failed afterwards.
TEST_F(FirmwareCli, FlashVerifiesEveryControllerAndJournalsItsStartItsEndAndTheSummary)
{
    // One controller of each kind behind one converter.
    QJsonObject newer = SimController("00-03-FF-00-01-01", 1, 1, 0, "2.5");
    newer["fwAfterFlash"] = "2.6";
    const QJsonObject unchanged = SimController("00-03-FF-00-01-02", 2, 1, 0, "2.6");
    QJsonObject keepsOld = SimController("00-03-FF-00-01-03", 3, 1, 0, "2.5");
    keepsOld["fwAfterFlash"] = "2.6";
    keepsOld["keepsOldFirmware"] = true;
    QJsonObject silent = SimController("00-03-FF-00-01-04", 4, 1, 0, "2.5");
    silent["silentAfterFlash"] = true;
    const QString c = SimAddress(4);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", c},
                                          {"mac", "00-03-FF-00-00-04"},
                                          {"controllers", QJsonArray{newer, unchanged, keepsOld, silent}}}}}}));
    const QByteArray bytes = ControllerFile(300);
    const QString journal = dir.filePath("journal.jsonl");
    // A one-second verify timeout keeps the wait on the silent bus 4 short. With no retries, each
    // transfer is attempted once.
    const CliRun r = zvcli({"flash", "--journal", journal, "--firmware", file("c.bin", bytes), "--verify-timeout", "1",
                            "--expect-version", "2.6", "--retries", "0", c + "=1", c + "=2", c + "=3", c + "=4"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // Indexed by bus minus one, matching the four outcomes above.
    const QString want[] = {"Проверено: версия 2.6", "Проверено: версия 2.6 (не изменилась)", "Версия 2.5 вместо 2.6",
                            "Нет ответа после прошивки"};
    for (int bus = 1; bus <= 4; ++bus) {
        const QStringList s = linesOf(r.outLines(), c + QStringLiteral("=%1: ").arg(bus));
        ASSERT_GE(s.size(), 2);
        EXPECT_EQ(s.at(s.size() - 2), "Завершено") << bus;
        EXPECT_EQ(s.last(), want[bus - 1]) << bus;
    }
    // Bus 2 had the version already: no failure, but no update either.
    EXPECT_TRUE(r.err.contains("Итог: успешно 1, с ошибкой 1, без ответа 1, прервано 0, время 00:"))
        << r.err.toStdString();
    // The unchanged count is added after the main summary counts.
    EXPECT_TRUE(r.err.contains(", без изменений 1\n")) << r.err.toStdString();

    // Per controller a record as its transfer begins (no "after") and one as it ends; the
    // run's summary last.
    QList<QJsonObject> lines = journalLines(journal);
    // Four start records, four end records and one summary make nine.
    ASSERT_EQ(lines.size(), 9);
    const QJsonObject summary = lines.takeLast();
    EXPECT_EQ(summary.value("op"), "summary");
    EXPECT_EQ(summary.value("of"), "flash");
    // All records of one run share its run id.
    EXPECT_EQ(summary.value("run"), lines.first().value("run"));
    EXPECT_EQ(summary.value("counts").toObject(),
              (QJsonObject{{"ok", 1}, {"failed", 1}, {"no-answer", 1}, {"stopped", 0}, {"skipped", 0}, {"unchanged", 1}}));
    EXPECT_TRUE(summary.value("text").toString().startsWith("Итог: успешно 1, с ошибкой 1, без ответа 1, прервано 0"));
    QList<QJsonObject> starts;
    // Walking backwards lets takeAt remove items without shifting those still to visit. prepend
    // restores the original order.
    for (qsizetype i = lines.size() - 1; i >= 0; --i)
        if (lines[i].value("result") == "started")
            starts.prepend(lines.takeAt(i));
    ASSERT_EQ(starts.size(), 4);
    ASSERT_EQ(lines.size(), 4);
    const char *results[] = {"ok", "unchanged", "failed", "no-answer"};
    const char *before[] = {"2.5", "2.6", "2.5", "2.5"};
    const char *after[] = {"2.6", "2.6", "2.5", ""};
    // The image is described by its bare file name, its size and its SHA-256 as lowercase hex.
    const QJsonObject image{{"name", "c.bin"},
                            {"size", bytes.size()},
                            {"sha256", QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex())}};
    for (const QJsonObject &l : lines) {
        // The bus picks the expected values, so the order in which workers finished does not
        // matter.
        const int bus = l.value("bus").toInt();
        ASSERT_TRUE(bus >= 1 && bus <= 4);
        EXPECT_EQ(l.value("op"), "flash");
        EXPECT_EQ(l.value("tool"), "zvcli");
        EXPECT_FALSE(l.value("version").toString().isEmpty());
        EXPECT_EQ(l.value("run"), lines.first().value("run"));
        EXPECT_EQ(l.value("ip"), c);
        EXPECT_EQ(l.value("image").toObject(), image);
        EXPECT_EQ(l.value("before"), before[bus - 1]) << bus;
        // The silent controller's end record has "after" present as an empty string. An absent key
        // would not compare equal to "".
        EXPECT_EQ(l.value("after"), after[bus - 1]) << bus;
        EXPECT_EQ(l.value("result"), results[bus - 1]) << bus;
        EXPECT_EQ(l.value("text"), want[bus - 1]) << bus;
        EXPECT_TRUE(l.value("elapsed_ms").isDouble());
        EXPECT_EQ(l.value("retransmissions").toInt(), 0);
        // Local time with its offset.
        EXPECT_TRUE(QDateTime::fromString(l.value("time").toString(), Qt::ISODateWithMs).isValid());
        EXPECT_TRUE(l.value("time").toString().contains(QRegularExpression("[+-]\\d\\d:\\d\\d$|Z$")));
    }
    for (const QJsonObject &l : starts) {
        const int bus = l.value("bus").toInt();
        ASSERT_TRUE(bus >= 1 && bus <= 4);
        EXPECT_EQ(l.value("op"), "flash");
        EXPECT_EQ(l.value("run"), lines.first().value("run"));
        EXPECT_EQ(l.value("image").toObject(), image);
        EXPECT_EQ(l.value("before"), before[bus - 1]) << bus;
        EXPECT_FALSE(l.contains("after"));
        EXPECT_EQ(l.value("text"), "Передача начата");
    }
    // Only bus 3 (failed) and bus 4 (no answer) are listed. Bus 2, unchanged, is not treated as a
    // failure here.
    const CliRun t = zvcli({"journal", "--journal", journal, "--last", "--failed", "--targets"});
    EXPECT_EQ(t.exitCode, 0);
    EXPECT_EQ(t.outLines(), (QStringList{c + "=3", c + "=4"}));
}

// Checks that the failed targets listed from the journal, fed back into flash, reflash only those
// controllers.
TEST_F(FirmwareCli, JournalTargetsOfTheFailuresFlashExactlyThoseAgain)
{
    // The LAN controller refuses its first image and the controller on bus 7 its first
    // one; the second attempt of each is taken.
    QJsonObject own = SimController("00-03-FF-00-00-01", 1);
    own["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    QJsonObject c7 = SimController("00-03-FF-00-00-07", 7);
    c7["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    const QJsonObject devA{{"ip", a},
                           {"mac", "00-03-FF-00-00-01"},
                           {"controllers", QJsonArray{own, SimController("00-03-FF-00-00-02", 2)}}};
    const QJsonObject devB{{"ip", b}, {"mac", "00-03-FF-00-00-09"}, {"controllers", QJsonArray{c7}}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, devB}}}));
    const QString journal = dir.filePath("j.jsonl");
    const QString fw = file("c.bin", ControllerFile(100));
    // First run: a=1 and b=7 refuse their image.
    CliRun r = zvcli({"flash", "--journal", journal, "--firmware", fw, "+" + a + "=1", a + "=2", b + "=7"});
    EXPECT_EQ(r.exitCode, 1);
    // Bus 2 took the image and kept its version (the simulator's default).
    EXPECT_TRUE(r.err.contains("Итог: успешно 0, с ошибкой 2, без ответа 0, прервано 0")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(", без изменений 1")) << r.err.toStdString();

    const CliRun t = zvcli({"journal", "--journal", journal, "--last", "--failed", "--targets"});
    ASSERT_EQ(t.exitCode, 0);
    // The list keeps the "+" mark on a=1, so the rerun addresses it the same way as the first run
    // did.
    EXPECT_EQ(t.outLines(), (QStringList{b + "=7", "+" + a + "=1"}));
    // The listed targets are passed straight back as command-line arguments.
    r = zvcli(QStringList{"flash", "--journal", journal, "--firmware", fw} + t.outLines());
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(linesOf(r.outLines(), a + "=2: ").isEmpty());

    const QJsonArray devices = sim.state().value("devices").toArray();
    const QJsonArray ctlA = devices.at(0).toObject().value("controllers").toArray();
    // Each controller holds exactly one taken image. The refused attempts left none, and a=2 was
    // not flashed a second time.
    EXPECT_EQ(ctlA.at(0).toObject().value("firmware").toObject().value("images").toInt(), 1);
    EXPECT_EQ(ctlA.at(1).toObject().value("firmware").toObject().value("images").toInt(), 1);
    EXPECT_EQ(devices.at(1).toObject().value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("images").toInt(), 1);

    // Nothing failed in the last run; the whole journal as JSON holds both runs.
    EXPECT_TRUE(zvcli({"journal", "--journal", journal, "--last", "--failed", "--targets"}).outLines().isEmpty());
    // Started records that their end followed are left out: 3 + 2 ends and 2 summaries.
    const CliRun all = zvcli({"journal", "--journal", journal, "--json"});
    EXPECT_EQ(QJsonDocument::fromJson(all.out.toUtf8()).array().size(), 7);
    // The journal command refuses "-" as its journal path with exit 2, although flash accepts
    // --journal -.
    EXPECT_EQ(zvcli({"journal", "--journal", "-"}).exitCode, 2);

    // A reboot is journalled, but is no target to flash.
    ASSERT_EQ(zvcli({"reboot", "--journal", journal, b + "=7"}).exitCode, 0);
    // After the reboot, --last means the reboot run, which holds a single record.
    const CliRun last = zvcli({"journal", "--journal", journal, "--last", "--json"});
    const QJsonArray reboot = QJsonDocument::fromJson(last.out.toUtf8()).array();
    ASSERT_EQ(reboot.size(), 1);
    EXPECT_EQ(reboot[0].toObject().value("op"), "reboot");
    // A reboot record gives no targets, even though its target is b=7.
    EXPECT_TRUE(zvcli({"journal", "--journal", journal, "--last", "--targets"}).outLines().isEmpty());
}

// Checks that --no-verify ends at the transfer and that a journal which cannot be written costs
// one message, not one per record.
TEST_F(FirmwareCli, FlashWithoutVerificationEndsAtTheTransferAndAnUnwritableJournalCostsOneLine)
{
    startSite();
    // No file can be created under /proc/no/such, so every journal write fails. The flash itself
    // still succeeds.
    const CliRun r = zvcli({"flash", "--no-verify", "--journal", "/proc/no/such/journal.jsonl", "--firmware",
                            file("c.bin", ControllerFile(50)), b + "=7"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Without verification, the last status is the done line.
    EXPECT_EQ(linesOf(r.outLines(), b + "=7: ").last(), "Завершено");
    EXPECT_EQ(r.err.count("Журнал не записан"), 1) << r.err.toStdString();
    // No information query went out.
    EXPECT_EQ(sim.device(1).value("cmdCounts").toObject().value("6.4").toInt(), 0);
}

// Checks that reader verification shows the new version and that the journal records before and
// after.
TEST_F(FirmwareCli, ReaderVerificationShowsTheNewReaderVersion)
{
    // Channel 1's reader reports 1.2 before the transfer and 1.3 after it.
    startSite(false, QJsonObject{{"chan", 1}, {"type", 61}, {"fw", "1.2"}, {"fwAfterFlash", "1.3"}});
    const QString journal = dir.filePath("j.jsonl");
    const CliRun r = zvcli({"flash-readers", "--journal", journal, "--firmware", file("r.bin", PatternBytes(40)),
                            "--channels", "1", "--link-quality", "5", a + "=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QString last = linesOf(r.outLines(), a + "=1 ch1: ").last();
    EXPECT_TRUE(last.startsWith("Проверено: ") && last.endsWith(" | fw:1.3")) << last.toStdString();
    // The channel's start, its end and the run's summary.
    const QList<QJsonObject> lines = journalLines(journal);
    // Only channel 1 was flashed: its start record, its end record, and the summary.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].value("result"), "started");
    EXPECT_EQ(lines[0].value("chan"), 1);
    EXPECT_FALSE(lines[0].contains("after"));
    EXPECT_EQ(lines[1].value("op"), "reader-flash");
    EXPECT_EQ(lines[1].value("chan"), 1);
    // Before and after hold the same text as the verification line, ending in the firmware
    // version.
    EXPECT_TRUE(lines[1].value("before").toString().endsWith("fw:1.2"));
    EXPECT_TRUE(lines[1].value("after").toString().endsWith("fw:1.3"));
    EXPECT_EQ(lines[1].value("result"), "ok");
    EXPECT_EQ(lines[2].value("op"), "summary");
    EXPECT_EQ(lines[2].value("of"), "reader-flash");
}

namespace {

// The controllers a site's state shows half written: page blocks arrived, no image taken.
QStringList halfWritten(const QJsonObject &state)
{
    // Controllers are collected as "ip=bus" and sorted, so they compare directly with the sorted
    // list of targets from the journal.
    QStringList found;
    for (const QJsonValue &d : state.value("devices").toArray())
        for (const QJsonValue &c : d.toObject().value("controllers").toArray()) {
            const QJsonObject fw = c.toObject().value("firmware").toObject();
            // Half written means pages arrived but no whole image was taken.
            if (!fw.value("pageStarts").toArray().isEmpty() && fw.value("images").toInt() == 0)
                found << d.toObject().value("ip").toString() + u'=' + QString::number(c.toObject().value("bus").toInt());
        }
    found.sort();
    return found;
}

}  // namespace

// A run killed in the middle: the journal names exactly the controllers left with half an
// image, never those done or not yet begun, nor a failure of the run before.
TEST_F(FirmwareCli, KilledFlashLeavesTheHalfWrittenControllersAsUnfinishedTargets)
{
    // One quick converter and two slow ones (each of their transfers takes seconds), so the
    // run is caught with the quick ones done and the first of each slow one half written;
    // controller 4 of the quick one refuses its image in the run before.
    const QString c = SimAddress(4), d = SimAddress(5), e = SimAddress(6);
    // Builds a device whose every answer is delayed by latencyMs.
    auto device = [](const QString &ip, const QString &mac, int latencyMs, QJsonArray controllers) {
        return QJsonObject{{"ip", ip}, {"mac", mac}, {"controllers", controllers},
                           {"faults", QJsonObject{{"latencyMs", latencyMs}}}};
    };
    QJsonObject refusing = SimController("00-03-FF-00-04-04", 4);
    refusing["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices",
         QJsonArray{device(c, "00-03-FF-00-00-04", 0,
                           {SimController("00-03-FF-00-04-01", 1), SimController("00-03-FF-00-04-02", 2), refusing}),
                    device(d, "00-03-FF-00-00-05", 20,
                           {SimController("00-03-FF-00-05-01", 1), SimController("00-03-FF-00-05-02", 2)}),
                    device(e, "00-03-FF-00-00-06", 20,
                           {SimController("00-03-FF-00-06-01", 1), SimController("00-03-FF-00-06-02", 2)})}}}));
    const QString journal = dir.filePath("j.jsonl");
    const QString fw = file("c.bin", ControllerFile(2560));
    // The run before: a small image to c=4, which refuses it, so the run exits 1.
    ASSERT_EQ(zvcli({"flash", "--no-verify", "--journal", journal, "--firmware", file("small.bin", ControllerFile(40)),
                     c + "=4"})
                  .exitCode,
              1);
    // Its refused image leaves pages on it: that one is the run before's business.
    const QStringList refused = halfWritten(sim.state());
    ASSERT_EQ(refused, QStringList{c + "=4"});

    // Started as a separate process so it can be killed partway through.
    QProcess flash;
    flash.start(BuiltProgram("zvcli"), {"flash", "--no-verify", "--workers", "3", "--journal", journal, "--firmware",
                                        fw, c + "=1", c + "=2", d + "=1", d + "=2", e + "=1", e + "=2"});
    ASSERT_TRUE(flash.waitForStarted());
    // Killed once the quick ones are done and every begun one holds pages on its device.
    QDeadlineTimer deadline(60000);
    bool caught = false;
    // Polls the journal and the simulator every 10 ms for up to 60 s, until the moment wanted is
    // reached.
    while (!caught && !deadline.hasExpired() && flash.state() == QProcess::Running) {
        int done = 0;
        QSet<QString> open;
        const QList<QJsonObject> records = journalLines(journal);
        for (const QJsonObject &r : records) {
            // The run before's records come first in the journal, and any record with its run id
            // is skipped.
            if (r.value("run") == records.first().value("run"))
                continue;  // the run before
            const QString t = r.value("ip").toString() + u'=' + QString::number(r.value("bus").toInt());
            // A start record opens a target and its end record closes it. done counts only the
            // ends that succeeded.
            if (r.value("result") == "started")
                open.insert(t);
            else if (r.value("op") == "flash") {
                open.remove(t);
                done += r.value("result") == "ok" ? 1 : 0;
            }
        }
        // The moment wanted: the two quick targets have ended and every open target already holds
        // pages on its device. A kill now leaves exactly those half written.
        if (done == 2 && !open.isEmpty()) {
            const QStringList held = halfWritten(sim.state());
            caught = std::all_of(open.begin(), open.end(), [&](const QString &t) { return held.contains(t); });
        }
        if (!caught)
            QThread::msleep(10);
    }
    ASSERT_TRUE(caught) << "the run ended before it could be caught mid-transfer";
    ::kill(static_cast<pid_t>(flash.processId()), SIGKILL);
    ASSERT_TRUE(flash.waitForFinished(10000));

    QStringList held = halfWritten(sim.state());
    // c=4 was left half written by the run before, so it is set aside.
    held.removeAll(c + "=4");
    EXPECT_EQ(held, (QStringList{d + "=1", e + "=1"}));
    CliRun t = zvcli({"journal", "--journal", journal, "--last", "--failed", "--targets"});
    EXPECT_EQ(t.exitCode, 0) << t.err.toStdString();
    QStringList named = t.outLines();
    named.sort();
    // The journal's failed targets for the last run are exactly the half-written ones. c=4, from
    // the run before, is not among them.
    EXPECT_EQ(named, held);

    // The table says so of each of them and of the run.
    const CliRun table = zvcli({"journal", "--journal", journal, "--last"});
    // The table marks each half-written controller once, and marks the run itself as unfinished by
    // its id.
    EXPECT_EQ(table.out.count("не завершено"), held.size()) << table.out.toStdString();
    const QString run = journalLines(journal).last().value("run").toString();
    EXPECT_TRUE(table.out.contains(QStringLiteral("run %1 не завершён").arg(run))) << table.out.toStdString();
    // The run before ended with its summary.
    const QString before = journalLines(journal).first().value("run").toString();
    // The run before ended with a summary, so it is not shown as unfinished.
    EXPECT_FALSE(zvcli({"journal", "--journal", journal, "--run", before}).out.contains("не завершён"));

    // Flashed again, they end the journal's unfinished business.
    const CliRun again =
        zvcli(QStringList{"flash", "--no-verify", "--journal", journal, "--firmware", dir.filePath("small.bin")} + named);
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    // After the reflash only c=4 from the run before is still half written.
    EXPECT_EQ(halfWritten(sim.state()), refused);
}

// Checks that verification on slow links finds the new version and that the image is sent only
// once.
TEST_F(FirmwareCli, VerificationOnASlowLinkFindsTheNewVersionAndTheImageIsWrittenOnce)
{
    // Every other command works on these links; the version read after the transfer must
    // too, also when its reply comes after the next query went out.
    const QJsonObject links[] = {
        QJsonObject{{"latencyMs", 600}},
        QJsonObject{{"latencyMs", 1000}},
        QJsonObject{{"replyDelayMs", 1600}},
    };
    const QByteArray bytes = ControllerFile(5);
    // Each link setting gets a fresh simulator, stopped at the end of the pass so the next start
    // can use address a again.
    for (const QJsonObject &faults : links) {
        const std::string name = QJsonDocument(faults).toJson(QJsonDocument::Compact).toStdString();
        QJsonObject controller = SimController("00-03-FF-00-01-01", 1, 1, 0, "2.5");
        controller["fwAfterFlash"] = "2.6";
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", a},
                                                                            {"mac", "00-03-FF-00-00-04"},
                                                                            {"faults", faults},
                                                                            {"controllers", QJsonArray{controller}}}}}}));
        const CliRun r = zvcli({"flash", "--journal", "-", "--firmware", file("c.bin", bytes), a + "=1"});
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err.toStdString();
        const QStringList s = linesOf(r.outLines(), a + "=1: ");
        ASSERT_FALSE(s.isEmpty()) << name;
        EXPECT_EQ(s.last(), "Проверено: версия 2.6") << name;
        // Exactly one image taken: waiting for a late version reply did not lead to a second
        // transfer.
        EXPECT_EQ(FirmwareOf(sim.device(0)).value("images").toInt(), 1) << name;
        sim.stop();
    }
}

// Checks that channels without a reader are skipped and that a silent device is reported as no
// answer.
TEST_F(FirmwareCli, FlashReadersSkipsChannelsWithoutAReaderAndTellsASilentControllerApart)
{
    // A LAN controller whose device answers nothing.
    QJsonObject silent{{"ip", SimAddress(4)},
                       {"mac", "00-03-FF-00-00-04"},
                       {"faults", QJsonObject{{"silent", true}}},
                       {"controllers", QJsonArray{SimController("00-03-FF-00-00-04", 1)}},
                       {"readers", QJsonArray{QJsonObject{{"chan", 0}}}}};
    // Device a has readers only on channels 0 and 1, so channel 2 is empty.
    const QJsonObject devA{{"ip", a},
                           {"mac", "00-03-FF-00-00-01"},
                           {"controllers", QJsonArray{SimController("00-03-FF-00-00-01", 1)}},
                           {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}},
                                                  QJsonObject{{"chan", 1}, {"type", 61}, {"fw", "1.2"}}}}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{devA, silent}}}));
    const QString journal = dir.filePath("j.jsonl");
    const QString fw = file("r.bin", PatternBytes(40));
    const QString c = SimAddress(4);
    CliRun r = zvcli({"flash-readers", "--journal", journal, "--firmware", fw, "--channels", "0,1,2", "--link-quality",
                      "5", a + "=1", c + "=1"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(linesOf(r.outLines(), a + "=1 ch0: ").last().startsWith("Проверено: "));
    EXPECT_TRUE(linesOf(r.outLines(), a + "=1 ch1: ").last().startsWith("Проверено: "));
    // Nothing is sent to an empty channel but the question whether a reader is there.
    EXPECT_EQ(linesOf(r.outLines(), a + "=1 ch2: "), (QStringList{"Ожидает прошивки", "Нет считывателя"}));
    // On the silent device, every requested channel ends with no answer.
    for (const char *ch : {" ch0: ", " ch1: ", " ch2: "})
        EXPECT_EQ(linesOf(r.outLines(), c + "=1" + ch), (QStringList{"Ожидает прошивки", "Нет ответа"})) << ch;
    // a's empty channel counts as skipped, and the silent device's three channels count as no
    // answer.
    EXPECT_TRUE(r.err.contains(QRegularExpression("Итог: успешно 2, с ошибкой 0, без ответа 3, прервано 0, время "
                                                  "\\d\\d:\\d\\d, пропущено 1\n")))
        << r.err.toStdString();
    QStringList results;
    for (const QJsonObject &l : journalLines(journal)) {
        if (l.value("op") != "reader-flash" || l.value("result") == "started")
            continue;  // the run's summary; the starts of the channels flashed
        results << QStringLiteral("%1 ch%2 %3").arg(l.value("ip").toString()).arg(l.value("chan").toInt()).arg(l.value("result").toString());
    }
    results.sort();
    // The sorted results name every channel of both devices, each with one outcome.
    EXPECT_EQ(results, (QStringList{a + " ch0 ok", a + " ch1 ok", a + " ch2 skipped", c + " ch0 no-answer",
                                    c + " ch1 no-answer", c + " ch2 no-answer"}));

    // A channel without a reader is no failure of the command.
    r = zvcli({"flash-readers", "--journal", "-", "--firmware", fw, "--channels", "1,2", "--link-quality", "5", a + "=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(linesOf(r.outLines(), a + "=1 ch2: ").last(), "Нет считывателя");
}

namespace {

// A converter whose answers each come 10 ms late: a 700-byte image takes about a second.
QJsonObject slowConverter(const QString &ip, int controllers)
{
    QJsonArray list;
    // The MAC is made from the bus, padded to two digits: bus 3 gives "00-03-FF-00-05-03".
    for (int bus = 1; bus <= controllers; ++bus)
        list.append(SimController(QStringLiteral("00-03-FF-00-05-%1").arg(bus, 2, 10, QLatin1Char('0')), bus));
    return QJsonObject{{"ip", ip}, {"mac", "00-03-FF-00-05-00"}, {"faults", QJsonObject{{"latencyMs", 10}}},
                       {"controllers", list}};
}

// Captures the targets done, the total, the percentage, and the time left as mm:ss, or --:-- when
// not known.
const QRegularExpression ProgressLine("^Прошивка: (\\d+) из (\\d+), (\\d+) %, осталось ~(\\d\\d:\\d\\d|--:--)$");

}  // namespace

// Checks that, when stderr is a pipe, the overall progress line is printed once per tenth of the
// bytes.
TEST_F(FirmwareCli, FlashProgressLineComesEveryTenthOfTheBytesWhenStderrIsNoTerminal)
{
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{slowConverter(a, 2)}}}));
    const CliRun r = zvcli({"flash", "--journal", "-", "--no-verify", "--firmware", file("c.bin", ControllerFile(700)),
                            a + "=1", a + "=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Output to a pipe carries no carriage returns, so each progress line stands on its own line.
    EXPECT_FALSE(r.err.contains('\r'));
    QStringList progress;
    for (const QString &l : r.err.split('\n', Qt::SkipEmptyParts))
        if (ProgressLine.match(l).hasMatch())
            progress << l;
    ASSERT_FALSE(progress.isEmpty()) << r.err.toStdString();
    const QString last = progress.last();
    int lastTenth = 0;
    for (qsizetype i = 0; i < progress.size(); ++i) {
        const QRegularExpressionMatch m = ProgressLine.match(progress[i]);
        // The total of targets is two on every line.
        EXPECT_EQ(m.captured(2), "2");
        // Each line stands for another tenth of the bytes; the run's closing line may
        // repeat the last tenth (the bytes were all taken before the last target ended).
        const int tenth = m.captured(3).toInt() / 10;
        if (i + 1 < progress.size())
            EXPECT_GT(tenth, lastTenth) << progress[i].toStdString();
        else
            EXPECT_GE(tenth, lastTenth) << progress[i].toStdString();
        lastTenth = tenth;
    }
    const int lines = static_cast<int>(progress.size());
    // Two transfers of 700 bytes each must show at least four distinct tenths.
    EXPECT_GE(lines, 4) << r.err.toStdString();
    EXPECT_LE(lines, 11);  // ten tenths at most, and the closing line
    EXPECT_EQ(last, "Прошивка: 2 из 2, 100 %, осталось ~00:00");
}

// Checks that, on a terminal, the progress line is wiped and redrawn in place.
TEST_F(FirmwareCli, FlashProgressLineIsRewrittenInPlaceOnATerminal)
{
    const QString script = QStandardPaths::findExecutable("script");
    if (script.isEmpty())
        GTEST_SKIP() << "script (util-linux) is not installed";
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{slowConverter(a, 1)}}}));
    const QStringList args{BuiltProgram("zvcli"), "flash", "--journal", "-", "--no-verify", "--firmware",
                           file("c.bin", ControllerFile(700)), a + "=1"};
    QStringList quoted;
    // Each argument is wrapped in single quotes for the shell that script uses to run the command
    // line.
    for (const QString &arg : args)
        quoted << "'" + arg + "'";
    QProcess p;
    // script gives the command a terminal and copies what it shows.
    p.start(script, {"-qec", quoted.join(' '), "/dev/null"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString shown = QString::fromUtf8(p.readAllStandardOutput());
    // The line is wiped and drawn again where it stands, around the status lines too.
    EXPECT_GE(shown.count("\r\x1b[KПрошивка: 0 из 1, "), 2) << shown.toStdString();
    // The final line ends with \r\n as the terminal shows a newline.
    EXPECT_TRUE(shown.contains("\r\x1b[KПрошивка: 1 из 1, 100 %, осталось ~00:00\r\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(a + "=1: Завершено")) << shown.toStdString();
}

// Checks that Ctrl-C interrupts the target in progress and leaves the others not started.
TEST_F(FirmwareCli, CtrlCLeavesTheControllersNotReachedNotStarted)
{
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{slowConverter(a, 3)}}}));
    QProcess p;
    // With one worker and a 3000-byte image on the slow converter, a=2 and a=3 are still waiting
    // when a=1 reaches 10%.
    p.start(BuiltProgram("zvcli"), {"flash", "--journal", "-", "--workers", "1", "--firmware",
                                    file("c.bin", ControllerFile(3000)), a + "=1", a + "=2", a + "=3"});
    QByteArray out;
    // Reads stdout until a=1 reports 10%, or until 20 s pass with no new output.
    while (!out.contains("=1: 10%") && p.waitForReadyRead(20000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("=1: 10%")) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(20000));
    out += p.readAllStandardOutput();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1);
    const QStringList lines = QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(linesOf(lines, a + "=1: ").last(), "Операция прервана");
    // Controllers never reached show only waiting, then not started.
    EXPECT_EQ(linesOf(lines, a + "=2: "), (QStringList{"Ожидает прошивки", "Не начато"}));
    EXPECT_EQ(linesOf(lines, a + "=3: "), (QStringList{"Ожидает прошивки", "Не начато"}));
    // The interrupted target and the two never begun all count as interrupted.
    EXPECT_TRUE(err.contains("Итог: успешно 0, с ошибкой 0, без ответа 0, прервано 3, время ")) << err.toStdString();
    // The last progress line is that of a run that ended, not of one still waiting for two.
    EXPECT_TRUE(err.contains(QRegularExpression("Прошивка: 3 из 3, \\d+ %, осталось ~00:00\n"))) << err.toStdString();
}
