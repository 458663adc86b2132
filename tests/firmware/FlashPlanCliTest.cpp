// zvcli flash with a firmware bundle and with a plan, over a simulated site of mixed models.
#include "CliRunner.h"
#include "FirmwareFixture.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QProcess>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Each test runs the built zvcli against the simulated site from SetUp and checks its output
// lines, exit code, journal and the simulator's state. The bundle file lists two controller images
// and one reader image, all written into the test's temporary directory.
class FlashPlanCli : public ::testing::Test {
protected:
    // Behind one converter: a KD-12 at 2.15 (bus 1) and a KD-13 already at 2.16 (bus 2),
    // both fitted by one image; a KD-15 that no image fits (bus 3); a KD-22 at 3.0 with an
    // image of its own (bus 4). Bus 9 holds nobody.
    void SetUp() override
    {
        QJsonObject kd12 = SimController("00-03-FF-00-02-01", 1, 1, 0, "2.15");
        kd12["fwAfterFlash"] = "2.16";
        QJsonObject kd13 = SimController("00-03-FF-00-02-02", 2, 2, 0, "2.16");
        kd13["fwAfterFlash"] = "2.16";
        QJsonObject kd15 = SimController("00-03-FF-00-02-03", 3, 4, 0, "2.15");
        kd15["fwAfterFlash"] = "2.16";
        QJsonObject kd22 = SimController("00-03-FF-00-02-04", 4, 6, 0, "3.0");
        kd22["fwAfterFlash"] = "3.1";
        // One device at address c with the four controllers; bus 9 is absent from the list, so it
        // never answers.
        site = QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", c},
                                                              {"mac", "00-03-FF-00-00-05"},
                                                              {"controllers", QJsonArray{kd12, kd13, kd15, kd22}}}}}};
        ASSERT_TRUE(sim.start(site));
        // The reader image sits in the bundle too. It fits no controller, so controller flashing
        // has to leave it aside.
        const QJsonArray images{image("kd12.bin", kd12File, "controller", {"KD-12", "KD-13"}, "2.16"),
                                image("kd22.bin", kd22File, "controller", {"KD-22"}, "3.1"),
                                image("rd.bin", readerFile, "reader", {"RD-A1"}, "3.6")};
        // bundle holds the path of the JSON document; its images refer to their files by name in
        // the same directory.
        bundle = file("site.zvfw.json", QJsonDocument(QJsonObject{{"images", images}}).toJson());
    }
    QJsonObject image(const QString &name, const QByteArray &bytes, const QString &kind, const QStringList &models,
                      const QString &version)
    {
        // The bytes are written next to the bundle under name. The entry records their SHA-256,
        // kind, fitting models and the version they bring.
        file(name, bytes);
        return QJsonObject{{"file", name},
                           {"sha256", sha(bytes)},
                           {"kind", kind},
                           {"models", QJsonArray::fromStringList(models)},
                           {"version", version}};
    }
    QString file(const QString &name, const QByteArray &bytes)
    {
        // WriteOnly replaces any earlier file of the name. The file is closed, and so written out,
        // when f goes out of scope after its path is taken.
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    }
    // Targets take the form "address=bus".
    QString target(int bus) const { return c + QStringLiteral("=%1").arg(bus); }
    // The image each controller last accepted (hex, empty: none), by bus address.
    QMap<int, QString> images()
    {
        QMap<int, QString> out;
        // Results are keyed by bus alone, so controllers on different devices with equal buses
        // overwrite one another. The SetUp site has one device.
        for (const QJsonValue &d : sim.state().value("devices").toArray())
            for (const QJsonValue &ctl : d.toObject().value("controllers").toArray()) {
                const QJsonObject o = ctl.toObject();
                out.insert(o.value("bus").toInt(), o.value("firmware").toObject().value("image").toString());
            }
        return out;
    }
    // The kinds of CAN datagram the site received, "class.command".
    QStringList commandsReceived()
    {
        QStringList kinds;
        // A kind received by several devices appears once per device.
        for (const QJsonValue &d : sim.state().value("devices").toArray())
            kinds << d.toObject().value("cmdCounts").toObject().keys();
        return kinds;
    }

    QTemporaryDir dir;
    QJsonObject site;
    SimSiteRunner sim;
    const QString c = SimAddress(5);
    const QByteArray kd12File = ControllerFile(300);
    const QByteArray kd22File = ControllerFile(200, 11);
    const QByteArray readerFile = PatternBytes(64);
    QString bundle;
};

}  // namespace

TEST_F(FlashPlanCli, PlanReadsEveryControllerAndSendsNothingButInformationQueries)
{
    // Writing the journal to "-" keeps any journal file out of this test.
    const CliRun r = RunZvcli({"flash", "--plan", "--bundle", bundle, "--journal", "-", target(1), target(2), target(3),
                               target(4), target(9)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // One line per target in argument order, then the plan totals. Bus 2 is skipped as current,
    // bus 3 is unfit, bus 9 gives no answer.
    EXPECT_EQ(r.outLines(), (QStringList{target(1) + ": прошить: 2.15 → 2.16", target(2) + ": пропустить: уже 2.16",
                                         target(3) + ": не подходит: модель KD-15", target(4) + ": прошить: 3.0 → 3.1",
                                         target(9) + ": нет ответа",
                                         "План: прошить 2, пропустить 1, не подходит 1, нет ответа 1"}));
    // Version and type queries only: no boot, data or reboot datagram.
    for (const QString &kind : commandsReceived())
        EXPECT_TRUE(kind == "6.3" || kind == "6.4") << kind.toStdString();
    // After the query check above, no controller holds an image either.
    for (const QString &image : images())
        EXPECT_TRUE(image.isEmpty());
}

TEST_F(FlashPlanCli, PlanAsJsonGivesTheSameAsObjects)
{
    // --all with --plan plans bus 2 for flashing even though it is already at 2.16.
    const CliRun r = RunZvcli({"flash", "--plan", "--json", "--bundle", bundle, "--all", target(2), target(3)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The whole standard output is a single JSON document.
    const QJsonObject plan = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray targets = plan.value("targets").toArray();
    ASSERT_EQ(targets.size(), 2);
    // The targets array keeps argument order, so index 0 is bus 2.
    const QJsonObject kd13 = targets.at(0).toObject();
    EXPECT_EQ(kd13.value("verdict"), "flash");  // --all: current ones are flashed again
    EXPECT_EQ(kd13.value("text"), "прошить: 2.16 → 2.16");
    EXPECT_EQ(kd13.value("model"), "KD-13");
    // The KD-13 gets kd12.bin, the image whose models list both KD-12 and KD-13.
    EXPECT_EQ(kd13.value("file"), "kd12.bin");
    EXPECT_EQ(targets.at(1).toObject().value("verdict"), "unfit");
    EXPECT_EQ(plan.value("summary").toObject().value("flash"), 1);
    EXPECT_EQ(plan.value("summary").toObject().value("unfit"), 1);
}

TEST_F(FlashPlanCli, PlanWithOneFileNeedsTheExpectedVersionAndFitsEveryModel)
{
    const QString bin = file("any.bin", kd12File);
    // A single file without --expect-version is refused with exit code 2.
    EXPECT_EQ(RunZvcli({"flash", "--plan", "--firmware", bin, target(1)}).exitCode, 2);
    // A single file fits every model, so the KD-15 on bus 3, unfit under the bundle, is planned
    // here. The expected version marks bus 2 as current.
    const CliRun r = RunZvcli({"flash", "--plan", "--only-outdated", "--firmware", bin, "--expect-version", "2.16",
                               target(2), target(3)});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.outLines(), (QStringList{target(2) + ": пропустить: уже 2.16", target(3) + ": прошить: 2.15 → 2.16",
                                         "План: прошить 1, пропустить 1, не подходит 0, нет ответа 0"}));
}

TEST_F(FlashPlanCli, BundleFlashesEachModelWithItsImageAndOnlyTheOutdatedByDefault)
{
    const struct {
        QStringList options;
        // A bus missing from flashed must hold no image.
        QMap<int, QByteArray> flashed;  // bus → the image it must hold; the others none
    } cases[] = {
        {{}, {{1, kd12File}, {4, kd22File}}},
        {{"--all"}, {{1, kd12File}, {2, kd12File}, {4, kd22File}}},
    };
    for (const auto &cs : cases) {
        // Each case starts from SetUp's site, so in the second case bus 1 is back at 2.15 before
        // flashing.
        sim.stop();  // every case from the site as it was
        ASSERT_TRUE(sim.start(site)) << sim.error().toStdString();
        const QString journal = dir.filePath("j.jsonl");
        QFile::remove(journal);
        const CliRun r = RunZvcli(QStringList{"flash", "--bundle", bundle, "--journal", journal} + cs.options
                                  + QStringList{target(1), target(2), target(3), target(4)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        const QMap<int, QString> got = images();
        // Controller images are compared without the file's first four bytes.
        for (int bus : {1, 2, 3, 4})
            EXPECT_EQ(got.value(bus), cs.flashed.contains(bus) ? Hex(cs.flashed[bus].mid(4)) : QString())
                << cs.options.join(' ').toStdString() << " bus " << bus;
        // Buses 1 and 4 verify in both cases, and bus 3 gets only its unfit line.
        EXPECT_EQ(linesOf(r.outLines(), target(1) + ": ").last(), "Проверено: версия 2.16");
        EXPECT_EQ(linesOf(r.outLines(), target(4) + ": ").last(), "Проверено: версия 3.1");
        EXPECT_EQ(linesOf(r.outLines(), target(3) + ": "), QStringList{"не подходит: модель KD-15"});
        if (cs.options.isEmpty()) {
            // Without --all, bus 2's only line is the skip.
            EXPECT_EQ(linesOf(r.outLines(), target(2) + ": "), QStringList{"пропустить: уже 2.16"});
        }

        // The controllers left alone are journaled as skipped, saying why.
        QFile f(journal);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QMap<int, QJsonObject> skipped;
        // A line that does not parse gives an empty object and is passed over. This includes the
        // empty piece after the final newline.
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("result") == "skipped")
                skipped.insert(o.value("bus").toInt(), o);
        }
        EXPECT_EQ(skipped.value(3).value("text"), "не подходит: модель KD-15");
        // Bus 2 is journaled as skipped only in the case without --all.
        EXPECT_EQ(skipped.contains(2), cs.options.isEmpty());
        if (cs.options.isEmpty()) {
            EXPECT_EQ(skipped.value(2).value("image").toObject().value("name"), "kd12.bin");
        }
    }
}

TEST_F(FlashPlanCli, ARefusedBundleSendsNothing)
{
    // The entry names kd22.bin but carries kd12File's digest, so the bundle is refused.
    QJsonObject wrong{{"file", "kd22.bin"}, {"sha256", sha(kd12File)}, {"kind", "controller"},
                      {"models", QJsonArray{"KD-22"}}, {"version", "3.1"}};
    const QString bad = file("bad.zvfw.json", QJsonDocument(QJsonObject{{"images", QJsonArray{wrong}}}).toJson());
    // A bundle holding only the reader image, which offers nothing for a controller target.
    const QString readersOnly =
        file("rd.zvfw.json", QJsonDocument(QJsonObject{{"images", QJsonArray{image("rd.bin", readerFile, "reader",
                                                                                   {"RD-A1"}, "3.6")}}})
                                 .toJson());
    // Each case must exit with code 2 and write an error containing its fragment.
    const struct {
        QStringList args;
        const char *says;
    } cases[] = {
        {{"flash", "--bundle", bad, target(1)}, "образ 1 (kd22.bin)"},
        {{"flash", "--plan", "--bundle", bad, target(1)}, "SHA-256"},
        {{"flash", "--bundle", readersOnly, target(1)}, "нет образа для контроллеров"},
        {{"flash", "--bundle", bundle, "--firmware", file("x.bin", kd12File), target(1)}, "--bundle"},
        {{"flash", "--bundle", bundle, "--expect-version", "2.16", target(1)}, "--expect-version"},
        {{"flash", "--bundle", bundle, "--all", "--only-outdated", target(1)}, "--all"},
        {{"flash", "--bundle", bundle, "--max-fail", "0", target(1)}, "--max-fail"},
        {{"flash", "--bundle", bundle, "--max-fail", "120%", target(1)}, "--max-fail"},
        {{"flash", "--bundle", bundle, "--max-fail", "x", target(1)}, "--max-fail"},
        {{"flash", "--bundle", bundle, "--retries", "11", target(1)}, "--retries"},
        {{"flash", "--bundle", bundle, "--canary", "0", target(1)}, "--canary"},
        {{"flash", "--plan", "--bundle", bundle, "--events", target(1)}, "--plan"},
        {{"flash-readers", "--firmware", file("r.bin", readerFile), "--canary", "1", target(1)}, "--bundle"},
    };
    // The cases include option conflicts, out-of-range --max-fail, --retries and --canary values,
    // and --events with --plan. None of them may reach the site.
    for (const auto &cs : cases) {
        const CliRun r = RunZvcli(cs.args);
        EXPECT_EQ(r.exitCode, 2) << cs.args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(cs.says))) << r.err.toStdString();
    }
    // receivedTotal 0 on every device shows that not one datagram was sent across all the cases.
    for (const QJsonValue &d : sim.state().value("devices").toArray())
        EXPECT_EQ(d.toObject().value("receivedTotal").toInt(), 0);
}

TEST_F(FlashPlanCli, ReaderBundleGivesEachReaderTheImageOfItsModelAndSkipsTheCurrentOnes)
{
    // A LAN controller with an outdated RD-B2 (channel 0), a current RD-A1 (1) and a reader no
    // image fits (2).
    sim.stop();
    const QString lan = SimAddress(6);
    // Readers by channel: RD-B2 outdated on 0, RD-A1 current on 1, and on 2 a model that the
    // output names ZV-Lock and no image fits.
    QJsonObject b2{{"chan", 0}, {"type", 11}, {"fw", "3.5"}, {"fwAfterFlash", "3.6"}};
    QJsonObject a1{{"chan", 1}, {"type", 0}, {"fw", "3.6"}, {"fwAfterFlash", "3.6"}};
    QJsonObject lock{{"chan", 2}, {"type", 61}, {"fw", "1.2"}, {"fwAfterFlash", "1.3"}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", lan},
                                          {"mac", "00-03-FF-00-00-06"},
                                          {"controllers", QJsonArray{SimController("00-03-FF-00-00-06", 1)}},
                                          {"readers", QJsonArray{b2, a1, lock}}}}}}));
    const QByteArray b2File = PatternBytes(96, 3);
    // The bundle also lists a controller image. flash-readers must leave the controller alone, as
    // the final check shows.
    const QJsonArray images{image("kd12.bin", kd12File, "controller", {"KD-12"}, "2.16"),
                            image("rb2.bin", b2File, "reader", {"RD-B2"}, "3.6"),
                            image("rd.bin", readerFile, "reader", {"RD-A1"}, "3.6")};
    const QString readers = file("readers.zvfw.json", QJsonDocument(QJsonObject{{"images", images}}).toJson());
    const QString journal = dir.filePath("r.jsonl");
    // The channels are those of the controller at bus 1 on lan.
    const CliRun r = RunZvcli({"flash-readers", "--bundle", readers, "--channels", "0,1,2", "--journal", journal,
                               lan + "=1"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(linesOf(r.outLines(), lan + "=1 ch1: "), QStringList{"пропустить: уже 3.6"});
    EXPECT_EQ(linesOf(r.outLines(), lan + "=1 ch2: "), QStringList{"не подходит: модель ZV-Lock"});
    // Only channel 0 is flashed; its last line starts with the model and version read back.
    EXPECT_TRUE(linesOf(r.outLines(), lan + "=1 ch0: ").last().startsWith("Проверено: RD-B2 | fw:3.6"))
        << r.out.toStdString();
    const QJsonObject dev = sim.device(0);
    QMap<int, QString> got;
    for (const QJsonValue &rd : dev.value("readers").toArray())
        got.insert(rd.toObject().value("chan").toInt(), rd.toObject().value("image").toString());
    // Reader images are compared against the whole file, unlike the trimmed controller images.
    EXPECT_EQ(got.value(0), Hex(b2File));
    EXPECT_EQ(got.value(1), QString());
    EXPECT_EQ(got.value(2), QString());
    EXPECT_EQ(dev.value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("image").toString(),
              QString());
}

TEST_F(FlashPlanCli, CtrlCWhileThePlanIsReadFlashesNothing)
{
    // Bus 1 is read and planned for flashing; the silent bus 9 holds the plan up meanwhile.
    QProcess p;
    // The silent bus 9 keeps the plan being read while bus 1 has already been planned for
    // flashing.
    p.start(BuiltProgram("zvcli"), {"flash", "--journal", "-", "--bundle", bundle, target(1), target(9)});
    ASSERT_TRUE(p.waitForStarted());
    // Upper bound for both the wait below and the process's exit.
    const QDeadlineTimer limit(30000);
    // Counts of 6.4 datagrams on device 0, read afresh on each call.
    auto versionQueries = [&] {
        return sim.device(0).value("cmdCounts").toObject().value("6.4").toInt();
    };
    // Each look awaits the simulator's state.
    while (versionQueries() < 2 && !limit.hasExpired() && p.state() == QProcess::Running) {
    }
    // The loop also stops when the process exits or time runs out; this assertion tells those
    // cases apart.
    ASSERT_GE(versionQueries(), 2);
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(30000));
    // The interrupted run exits 1, and its error output says nothing was flashed.
    EXPECT_EQ(p.exitCode(), 1);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_TRUE(err.contains("ничего не прошито")) << err.toStdString();
    EXPECT_EQ(images().value(1), QString());
    // Only the two query kinds reached the device: no flashing datagram followed the interrupt.
    EXPECT_EQ(sim.device(0).value("cmdCounts").toObject().keys(), (QStringList{"6.3", "6.4"}));
}

namespace {

// The objects of an event stream, one a line; a line that is not one object fails.
QList<QJsonObject> streamOf(const CliRun &r)
{
    // Each line must parse to exactly one object. A bad line fails the check but still adds an
    // empty object, so the result keeps one entry per line.
    QList<QJsonObject> out;
    for (const QString &line : r.outLines()) {
        QJsonParseError error;
        const QJsonDocument d = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_TRUE(error.error == QJsonParseError::NoError && d.isObject()) << line.toStdString();
        out << d.object();
    }
    return out;
}

}  // namespace

TEST_F(FlashPlanCli, TheEventStreamIsOneObjectALineEndingWithTheSummary)
{
    const CliRun r = RunZvcli({"flash", "--bundle", bundle, "--events", "--journal", "-", target(1), target(2), target(9)});
    // Exit code 1 because bus 9 does not answer, even though bus 1 succeeds.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();  // bus 9 does not answer
    const QList<QJsonObject> stream = streamOf(r);
    ASSERT_FALSE(stream.isEmpty());
    const QJsonObject summary = stream.last();
    EXPECT_EQ(summary.value("type"), "summary");
    EXPECT_EQ(summary.value("counts").toObject().value("ok"), 1);
    EXPECT_TRUE(summary.value("text").toString().startsWith("Итог: успешно 1"));
    QMap<QString, QJsonObject> outcomes;
    QStringList states;
    for (const QJsonObject &o : stream) {
        // Every object except the summary must carry all nine members, channel and attempt
        // included, even for a controller target.
        for (const char *member : {"type", "time", "run", "target", "channel", "text", "before", "after", "attempt"})
            if (o.value("type") != "summary") {
                EXPECT_TRUE(o.contains(member)) << member;
            }
        if (o.value("type") == "outcome")
            outcomes.insert(o.value("target").toString(), o);
        if (o.value("type") == "event" && o.value("target") == target(1))
            states << o.value("state").toString();
    }
    // Bus 1's events run from waiting, through progress, to verified.
    EXPECT_EQ(states.first(), "waiting");
    EXPECT_TRUE(states.contains("progress"));
    EXPECT_EQ(states.last(), "verified");
    const QJsonObject kd12 = outcomes.value(target(1));
    EXPECT_EQ(kd12.value("result"), "ok");
    EXPECT_EQ(kd12.value("before"), "2.15");
    EXPECT_EQ(kd12.value("after"), "2.16");
    EXPECT_EQ(kd12.value("attempt"), 1);
    // A controller target carries a null channel.
    EXPECT_TRUE(kd12.value("channel").isNull());
    EXPECT_EQ(outcomes.value(target(2)).value("result"), "skipped");
    EXPECT_EQ(outcomes.value(target(9)).value("result"), "no-answer");
    EXPECT_EQ(outcomes.value(target(9)).value("attempt"), 0);  // the plan found nobody: never tried

    // Readers too: each channel's events, the summary last.
    sim.stop();
    const QString lan = SimAddress(6);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", lan},
                                          {"mac", "00-03-FF-00-00-06"},
                                          {"controllers", QJsonArray{SimController("00-03-FF-00-00-06", 1)}},
                                          {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 0}, {"fw", "3.5"}}}}}}}}));
    // A reader run with a single file, on one channel, in the same event format.
    const CliRun rd = RunZvcli({"flash-readers", "--events", "--journal", "-", "--channels", "0", "--firmware",
                                file("r.bin", readerFile), lan + "=1"});
    EXPECT_EQ(rd.exitCode, 0) << rd.err.toStdString();
    const QList<QJsonObject> readerStream = streamOf(rd);
    ASSERT_GE(readerStream.size(), 3);
    EXPECT_EQ(readerStream.last().value("type"), "summary");
    // A reader event carries its channel as a number.
    EXPECT_EQ(readerStream.at(0).value("channel"), 0);
    // The outcome comes just before the closing summary.
    EXPECT_EQ(readerStream.at(readerStream.size() - 2).value("type"), "outcome");
}

TEST_F(FlashPlanCli, AMixedSiteIsUpdatedFromOneBundleWithOneCommandAsPlanned)
{
    // Three models on two devices: behind m a KD-12 going to 2.16, a KD-12 that keeps its
    // old firmware, a KD-13 already at 2.16 and a KD-13 silent after its image; behind l,
    // which loses 2 % of what it receives, a KD-22 whose last answer of the image is lost.
    sim.stop();
    const QString m = SimAddress(7), l = SimAddress(8);
    // The site's devices are m at index 0 and l at index 1, as the sim.device calls below assume.
    ASSERT_TRUE(sim.start(MixedCampaignSite(m, l)));
    const QStringList targets{m + "=1", m + "=2", m + "=3", m + "=4", l + "=1"};

    // The plan only reads the controllers; its lines match the states described above.
    const CliRun plan = RunZvcli(QStringList{"flash", "--plan", "--bundle", bundle, "--journal", "-"} + targets);
    ASSERT_EQ(plan.exitCode, 0) << plan.err.toStdString();
    EXPECT_EQ(plan.outLines(), (QStringList{m + "=1: прошить: 2.15 → 2.16", m + "=2: прошить: 2.15 → 2.16",
                                            m + "=3: пропустить: уже 2.16", m + "=4: прошить: 2.15 → 2.16",
                                            l + "=1: прошить: 3.0 → 3.1",
                                            "План: прошить 4, пропустить 1, не подходит 0, нет ответа 0"}));

    const QString journal = dir.filePath("site.jsonl");
    // A short verification timeout and no retry pause keep the run brief.
    const CliRun r = RunZvcli(QStringList{"flash", "--bundle", bundle, "--journal", journal, "--verify-timeout", "2",
                                          "--retry-pause-ms", "0"}
                              + targets);
    // Exit code 1, because one target failed and one never answered.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(linesOf(r.outLines(), m + "=1: ").last(), "Проверено: версия 2.16");
    EXPECT_EQ(linesOf(r.outLines(), m + "=2: ").last(), "Версия 2.15 вместо 2.16");
    EXPECT_EQ(linesOf(r.outLines(), m + "=3: "), QStringList{"пропустить: уже 2.16"});
    EXPECT_EQ(linesOf(r.outLines(), m + "=4: ").last(), "Нет ответа");
    EXPECT_EQ(linesOf(r.outLines(), l + "=1: ").last(), "Проверено: версия 3.1");
    EXPECT_TRUE(r.err.contains("Итог: успешно 2, с ошибкой 1, без ответа 1, прервано 0, время ")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(", пропущено 1")) << r.err.toStdString();
    // Only the outdated were touched, the lossy one once: its retry found the new version.
    const QJsonObject mState = sim.device(0), lState = sim.device(1);
    // Index 2 of m is the KD-13 already at 2.16. Zero end blocks shows nothing was written to it.
    EXPECT_EQ(FirmwareOf(mState, 2).value("endBlocks").toInt(), 0);
    // l's KD-22 took one image, and it holds kd22File past its first four bytes.
    EXPECT_EQ(FirmwareOf(lState, 0).value("images").toInt(), 1);
    EXPECT_EQ(FirmwareOf(lState, 0).value("image").toString(), Hex(kd22File.mid(4)));

    // The journal tells each step, attempt by attempt.
    int summaries = 0;
    // Steps are keyed "address=bus" as "attempt:result"; summaries counts the summary records.
    std::map<QString, QStringList> steps = JournalFlashSteps(journal, &summaries);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(steps[m + "=1"], (QStringList{"1:started", "1:ok"}));
    EXPECT_EQ(steps[m + "=2"], (QStringList{"1:started", "1:failed"}));
    // The planned skip is journaled with attempt 0.
    EXPECT_EQ(steps[m + "=3"], QStringList{"0:skipped"});
    // The KD-13 silent after its image gets two attempts, both without an answer.
    EXPECT_EQ(steps[m + "=4"], (QStringList{"1:started", "1:no-answer", "2:started", "2:no-answer"}));
    // Its image ends in its first page's end block: that answer lost, the controller never
    // answered at all as far as the tool can tell.
    EXPECT_EQ(steps[l + "=1"], (QStringList{"1:started", "1:no-answer", "2:ok"}));
}
