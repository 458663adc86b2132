// Update campaigns against zvsim: a plan turned into runs, their order, what the plan leaves
// alone, one summary over them all.
#include "CliRunner.h"
#include "FirmwareFixture.h"
#include "FlashCampaign.h"
#include "FlashPlan.h"
#include "Journal.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

using S = TFlashEvent::State;

// Fixture shared by the campaign tests. It owns the simulated site, a temporary directory holding
// the journal, and the two controller images. It also keeps the lists that run() fills with every
// event, outcome and record the campaign emits. Each test builds a plan with entry(), runs one
// TFlashCampaign to its end, then inspects those lists, the simulator's state and the journal.
class FlashCampaignTest : public ::testing::Test {
protected:
    // A plan entry of a controller of the site to flash with image (Flash), or with another verdict.
    TPlanEntry entry(int bus, const QString &model, const QString &before, const TPlanImage &image,
                     TPlanVerdict verdict = TPlanVerdict::Flash, const QString &ip = {}, bool lanSide = false)
    {
        // With no ip the entry targets device a. Whatever address is used must parse, because the
        // parsed result is dereferenced. lanSide marks the controller reached through the device's
        // own port, which the first test expects to run last.
        TPlanEntry e{.Target = TTarget{*TIpv4::Parse(ip.isEmpty() ? a : ip), static_cast<uint8_t>(bus), lanSide},
                     .Verdict = verdict,
                     .Model = model,
                     .Before = before};
        // Only Flash and Skip entries keep the image passed in. For NoAnswer or Unfit it is
        // dropped, so entry(9, {}, {}, {}, NoAnswer) and the Unfit entry in the nothing-to-flash
        // test carry none.
        if (verdict == TPlanVerdict::Flash || verdict == TPlanVerdict::Skip)
            e.Image = image;
        return e;
    }
    TBootJob baseJob()
    {
        TBootJob job;
        // Verification waits up to 3000 ms for the new version to be read back. The journal goes
        // to the same file that journal() reads.
        job.Engine.VerifyWaitMs = 3000;
        job.Journal = TJournal::Open(dir.filePath("journal.jsonl"), "zvcli");
        return job;
    }
    // Runs the campaign to its end, recording what it shows.
    void run(TFlashCampaign &c)
    {
        // The lists are appended to and never cleared here, so a second run in one test adds to
        // the first unless the test clears them itself.
        QEventLoop loop;
        QObject::connect(&c, &TFlashCampaign::Event, [&](const TFlashEvent &e) {
            events << e;
            if (onEvent)
                onEvent(e);
        });
        // Each outcome arrives with the journal record written for it. The first test checks that
        // these are the same records found in the file.
        QObject::connect(&c, &TFlashCampaign::Outcome, [&](const TFlashOutcome &o, const QJsonObject &record) {
            outcomes << o;
            records << record;
        });
        QObject::connect(&c, &TFlashCampaign::Ended, [&] {
            ++ended;
            loop.quit();
        });
        // A plan with nothing to flash ends inside Start() and emits Ended before exec() is
        // reached. A quit() issued before exec() does not stop a later exec(), so entering the
        // loop then would never return; checking Running() skips the loop in that case.
        c.Start();
        if (c.Running())
            loop.exec();
    }
    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> out;
        // Records come back in file order. The tests rely on that through first(), at() and
        // last().
        ReadJournal(dir.filePath("journal.jsonl"), out);
        return out;
    }
    // The image each controller of device index last took (hex), by bus address.
    QMap<int, QString> images(int device = 0)
    {
        QMap<int, QString> out;
        // Keyed by the controller's bus. The image string is empty for a controller that never
        // took one, which is what the tests compare against QString().
        for (const QJsonValue &ctl : sim.device(device).value("controllers").toArray())
            out.insert(ctl.toObject().value("bus").toInt(), ctl.toObject().value("firmware").toObject().value("image").toString());
        return out;
    }
    // The last event of a controller.
    TFlashEvent last(int bus, const QString &ip = {}) const
    {
        TFlashEvent found;
        // Events with Chan < 0 belong to the controller itself rather than to a reader channel.
        // The last match wins; with no match a default TFlashEvent is returned.
        for (const TFlashEvent &e : events)
            if (e.Target.Ip.Text() == (ip.isEmpty() ? a : ip) && e.Target.Bus == bus && e.Chan < 0)
                found = e;
        return found;
    }

    QTemporaryDir dir;
    SimSiteRunner sim;
    const QString a = SimAddress(2);
    // The two files are built with different sizes, 300 and 200, which shows up in
    // Progress().Total in the first test.
    const QByteArray kd12File = ControllerFile(300);
    const QByteArray kd22File = ControllerFile(200, 11);
    // The third field is the version the image should bring. The tests that leave it empty check
    // that a controller's expected version comes from another of its model changed with the same
    // image.
    const TPlanImage kd12{"kd12.bin", kd12File, "2.16"};
    const TPlanImage kd22{"kd22.bin", kd22File, "3.1"};
    QList<TFlashEvent> events;
    QList<TFlashOutcome> outcomes;
    QList<QJsonObject> records;
    // Counts Ended signals, so a campaign that ended twice would show 2.
    int ended = 0;
    // Optional hook, run on each event after it is recorded. Tests use it to stop the job at a
    // chosen moment.
    std::function<void(const TFlashEvent &)> onEvent;
};

// Builds a simulated controller that reports after as its version once an image is written. The
// tests pair type 1 with KD-12 and type 6 with KD-22.
QJsonObject controller(const QString &serial, int bus, int type, const QString &fw, const QString &after)
{
    QJsonObject c = SimController(serial, bus, type, 0, fw);
    c["fwAfterFlash"] = after;
    return c;
}

}  // namespace

TEST_F(FlashCampaignTest, EachImageInARunOfItsOwnTheLanSideLastTheRestJournaledAndOneSummary)
{
    // Device a's own controller (bus 1, a KD-12) is flashed through its own port: after the
    // KD-12 on bus 2 and the KD-22 on bus 3 behind it. Bus 4 is current, bus 9 kept silent.
    const QString mac = "00-03-FF-00-00-01";
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller(mac, 1, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-03", 3, 6, "3.0", "3.1")})));
    // Bus 4 is already at 2.16 and is skipped. Bus 9 is planned as not answering, with no image.
    // Four workers may run in parallel, yet the outcome order below is still fixed.
    const QList<TPlanEntry> plan{entry(1, "KD-12", "2.15", kd12, TPlanVerdict::Flash, a, true),
                                 entry(2, "KD-12", "2.15", kd12), entry(3, "KD-22", "3.0", kd22),
                                 entry(4, "KD-12", "2.16", kd12, TPlanVerdict::Skip),
                                 entry(9, {}, {}, {}, TPlanVerdict::NoAnswer)};
    TFlashCampaign c(plan, baseJob(), TCampaignOptions{.MaxWorkers = 4});
    run(c);

    EXPECT_EQ(ended, 1);
    EXPECT_FALSE(c.Running());
    // What the plan leaves alone ends first, then one run per image, the LAN side last.
    QList<int> order;
    for (const TFlashOutcome &o : outcomes)
        order << o.Target.Bus;
    // The left-alone buses end first, in plan order (4, then 9). Next come bus 2 (kd12) and bus 3
    // (kd22), each in the run of its image. Bus 1 comes last, after both, although its image is
    // kd12, because it sits on the LAN side.
    EXPECT_EQ(order, (QList<int>{4, 9, 2, 3, 1}));
    const QMap<int, QString> got = images();
    // The simulator holds what was written, which equals the file past its first four bytes.
    EXPECT_EQ(got.value(1), Hex(kd12File.mid(4)));
    EXPECT_EQ(got.value(2), Hex(kd12File.mid(4)));
    EXPECT_EQ(got.value(3), Hex(kd22File.mid(4)));
    EXPECT_EQ(last(1).Text, "Проверено: версия 2.16");
    EXPECT_EQ(last(3).Text, "Проверено: версия 3.1");
    EXPECT_EQ(last(4).Status, S::Skipped);
    EXPECT_EQ(last(4).Text, "пропустить: уже 2.16");
    EXPECT_EQ(last(9).Status, S::NoAnswer);
    EXPECT_EQ(last(9).Text, "нет ответа");

    // The elapsed time sits between the fixed start and the trailing skipped count, so only the
    // two ends are matched.
    EXPECT_TRUE(c.Summary().startsWith("Итог: успешно 3, с ошибкой 0, без ответа 1, прервано 0, время "))
        << c.Summary().toStdString();
    EXPECT_TRUE(c.Summary().endsWith(", пропущено 1"));
    // Only the no-answer target counts as a failure here; the skipped one does not.
    EXPECT_EQ(c.Failures(), 1);
    const TRunProgress p = c.Progress();
    // Progress covers only the three flashed targets. Total is 2 × 300 + 200 = 800: two KD-12 at
    // kd12File's 300 and one KD-22 at 200. All of it was acknowledged.
    EXPECT_EQ(p.Targets, 3);
    EXPECT_EQ(p.Ended, 3);
    EXPECT_EQ(p.Total, 2 * 300 + 200);
    EXPECT_EQ(p.Acked, p.Total);

    // The journal: each target left alone once, each flashed one started and ended, and one
    // summary at the end with the campaign's counts.
    const QList<QJsonObject> j = journal();
    ASSERT_FALSE(j.isEmpty());
    int summaries = 0;
    for (const QJsonObject &r : j)
        summaries += r.value("op") == "summary";
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(j.last().value("op"), "summary");
    EXPECT_EQ(j.last().value("text"), c.Summary());
    EXPECT_EQ(j.last().value("counts").toObject(),
              (QJsonObject{{"ok", 3}, {"failed", 0}, {"no-answer", 1}, {"stopped", 0}, {"skipped", 1}, {"unchanged", 0}}));
    EXPECT_EQ(j.first().value("bus"), 4);
    EXPECT_EQ(j.first().value("result"), "skipped");
    EXPECT_EQ(j.first().value("image").toObject().value("name"), "kd12.bin");
    EXPECT_EQ(j.at(1).value("result"), "no-answer");
    // Two left-alone records (buses 4 and 9), a started and an ended record for each of the 3
    // flashed targets, and 1 summary: 9 in all.
    EXPECT_EQ(j.size(), 2 + 3 * 2 + 1);
    // Records handed on are those written.
    ASSERT_EQ(records.size(), 5);
    // The run identifier of the first record handed on matches the journal's first line.
    EXPECT_EQ(records.first().value("run"), j.first().value("run"));
}

TEST_F(FlashCampaignTest, AStopInTheFirstRunStartsNoOther)
{
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-03", 3, 6, "3.0", "3.1")})));
    TBootJob job = baseJob();
    // Asks job.Stop to stop at bus 1's first progress event. The campaign is constructed from this
    // job, and the expectations below show the stop reaching it.
    onEvent = [&](const TFlashEvent &e) {
        if (e.Target.Bus == 1 && e.Status == S::Progress)
            job.Stop.Stop();
    };
    TFlashCampaign c({entry(1, "KD-12", "2.15", kd12), entry(3, "KD-22", "3.0", kd22)}, job, {});
    run(c);

    EXPECT_EQ(ended, 1);
    EXPECT_EQ(last(1).Status, S::Stopped);
    EXPECT_EQ(last(3).Status, S::NotStarted);
    EXPECT_EQ(images().value(3), QString());
    // The never-started bus 3 is tallied as stopped too, so Stopped is 2 and both count as
    // failures.
    EXPECT_EQ(c.Tally().Stopped, 2);
    EXPECT_EQ(c.Failures(), 2);
    EXPECT_EQ(journal().last().value("counts").toObject().value("stopped"), 2);
}

TEST_F(FlashCampaignTest, APlanWithNothingToFlashEndsWithinStart)
{
    // No simulator is started. The plan holds only a Skip and an Unfit entry, so nothing is sent
    // and the campaign ends inside Start().
    TFlashCampaign c({entry(4, "KD-12", "2.16", kd12, TPlanVerdict::Skip), entry(5, "KD-15", "2.15", {}, TPlanVerdict::Unfit)},
                     baseJob(), {});
    run(c);
    EXPECT_EQ(ended, 1);
    // Each left-alone entry still yields one outcome.
    EXPECT_EQ(outcomes.size(), 2);
    EXPECT_EQ(c.Failures(), 0);
    // There are no flashed targets to track.
    EXPECT_EQ(c.Progress().Targets, 0);
    // One record per left-alone entry plus the summary: 3.
    EXPECT_EQ(journal().size(), 3);
}

TEST_F(FlashCampaignTest, AControllerThatKeptItsVersionFailsOnceAnotherOfItsModelChangedWithTheSameImage)
{
    // One worker, in this order: a KD-12 that keeps 2.15 (it ends before any other of its
    // model changed), a KD-12 that goes to 2.16, a second KD-12 that keeps 2.15, and a
    // KD-22 that keeps 3.0 with no other of its model beside it. The images say no version.
    QJsonObject kept1 = controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16");
    // keepsOldFirmware makes the simulated controller still report 2.15 after taking the image.
    kept1["keepsOldFirmware"] = true;
    QJsonObject kept3 = kept1;
    kept3["bus"] = 3;
    kept3["serial"] = "00-03-FF-00-01-03";
    QJsonObject kept4 = controller("00-03-FF-00-01-04", 4, 6, "3.0", "3.1");
    kept4["keepsOldFirmware"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {kept1, controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16"), kept3, kept4})));
    const TPlanImage any12{"kd12.bin", kd12File, {}};
    const TPlanImage any22{"kd22.bin", kd22File, {}};
    // One worker makes the targets run in plan order, so bus 1 ends before bus 2 has changed.
    TFlashCampaign c({entry(1, "KD-12", "2.15", any12), entry(2, "KD-12", "2.15", any12), entry(3, "KD-12", "2.15", any12),
                      entry(4, "KD-22", "3.0", any22)},
                     baseJob(), TCampaignOptions{.MaxWorkers = 1});
    run(c);

    // Bus 1 first ends unchanged. It is turned into a failure once bus 2, of its model and with
    // the same image, reaches 2.16. Bus 3 ends after that and fails directly.
    EXPECT_EQ(last(1).Text, "Версия 2.15 вместо 2.16");
    EXPECT_EQ(last(2).Text, "Проверено: версия 2.16");
    EXPECT_EQ(last(3).Text, "Версия 2.15 вместо 2.16");
    // No other KD-22 is in the plan, so keeping 3.0 stays unchanged rather than failed.
    EXPECT_EQ(last(4).Text, "Проверено: версия 3.0 (не изменилась)");
    const TRunTally t = c.Tally();
    EXPECT_EQ(t.Ok, 1);
    EXPECT_EQ(t.Failed, 2);
    EXPECT_EQ(t.Unchanged, 1);
    // Unchanged is not a failure: Failures equals Failed, 2.
    EXPECT_EQ(c.Failures(), 2);
    EXPECT_TRUE(c.Summary().endsWith(", без изменений 1")) << c.Summary().toStdString();
    // Bus 1's journal says first what it reported, then that it failed after all.
    QStringList bus1;
    for (const QJsonObject &r : journal())
        if (r.value("bus") == 1)
            bus1 << r.value("result").toString();
    // The later failure is appended as a new record after "unchanged"; the earlier record is not
    // rewritten.
    EXPECT_EQ(bus1, (QStringList{"started", "unchanged", "failed"}));
}

TEST_F(FlashCampaignTest, WithAnExpectedVersionHavingItBeforeIsUnchangedAndKeepingAnotherFails)
{
    QJsonObject keeps = controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16");
    keeps["keepsOldFirmware"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller("00-03-FF-00-01-01", 1, 1, "2.16", "2.16"), keeps})));
    // kd12 names 2.16. Bus 1 is already at 2.16 and stays there, so it is unchanged. Bus 2 keeps
    // 2.15 and fails at once, because the expected version is known without a peer.
    TFlashCampaign c({entry(1, "KD-12", "2.16", kd12), entry(2, "KD-12", "2.15", kd12)}, baseJob(), {});
    run(c);
    EXPECT_EQ(last(1).Text, "Проверено: версия 2.16 (не изменилась)");
    EXPECT_EQ(last(2).Text, "Версия 2.15 вместо 2.16");
    EXPECT_EQ(c.Tally().Unchanged, 1);
    EXPECT_EQ(c.Tally().Failed, 1);
    EXPECT_EQ(journal().last().value("counts").toObject().value("unchanged"), 1);
}

TEST_F(FlashCampaignTest, ZvcliCountsUnchangedApartExitsZeroForThemAndListsThemFromTheJournal)
{
    // A re-flash of the version each already has: legitimate, nothing failed, nothing changed.
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.15"),
                                            controller("00-03-FF-00-01-03", 3, 6, "3.0", "3.0")})));
    // One file for all targets, written into the temporary directory for zvcli to read.
    QFile bin(dir.filePath("any.bin"));
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.write(kd12File);
    bin.close();
    const QString j = dir.filePath("journal.jsonl");
    // The same file goes to the KD-22 on bus 3 and to the KD-12 on bus 2. Each stays at the
    // version it had, so both end unchanged and zvcli exits 0.
    const CliRun r = RunZvcli({"flash", "--journal", j, "--firmware", bin.fileName(), a + "=3", a + "=2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(", без изменений 2")) << r.err.toStdString();
    const CliRun listed = RunZvcli({"journal", "--journal", j, "--last", "--unchanged", "--targets"});
    EXPECT_EQ(listed.exitCode, 0);
    // Sorted before comparing, because the listing's order is not asserted.
    QStringList got = listed.outLines();
    got.sort();
    EXPECT_EQ(got, (QStringList{a + "=2", a + "=3"}));

    // Once bus 1 of the same model changes with that file, bus 2 keeping its version failed.
    const CliRun mixed = RunZvcli({"flash", "--journal", j, "--workers", "1", "--firmware", bin.fileName(), a + "=2", a + "=1"});
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err.toStdString();
    EXPECT_EQ(linesOf(mixed.outLines(), a + "=2: ").last(), "Версия 2.15 вместо 2.16");
    // --last reads only the latest run, which has no unchanged target left and lists bus 2 as
    // failed.
    EXPECT_TRUE(RunZvcli({"journal", "--journal", j, "--last", "--unchanged", "--targets"}).outLines().isEmpty());
    EXPECT_EQ(RunZvcli({"journal", "--journal", j, "--last", "--failed", "--targets"}).outLines(), QStringList{a + "=2"});
}

TEST_F(FlashCampaignTest, TheCanaryGoesFirstOneOfEachModelAndAFailedOneHoldsBackTheRest)
{
    // Two KD-12 (buses 1, 2) and two KD-22 (3, 4); with refusing, bus 1 refuses its image.
    for (const bool refusing : {false, true}) {
        // Both passes share one fixture, so each restarts the simulator, clears events and
        // outcomes and deletes the journal before its run.
        SCOPED_TRACE(refusing);
        sim.stop();
        events.clear();
        outcomes.clear();
        QFile::remove(dir.filePath("journal.jsonl"));
        QJsonObject first = controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16");
        // In the refusing pass a firmware script makes bus 1 refuse its image.
        if (refusing)
            first["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
        ASSERT_TRUE(sim.start(OneDeviceSite(a, {first, controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16"),
                                                controller("00-03-FF-00-01-03", 3, 6, "3.0", "3.1"),
                                                controller("00-03-FF-00-01-04", 4, 6, "3.0", "3.1")})));
        // Canary 2 with four workers: one controller of each model (buses 1 and 3) goes first, and
        // the remaining two only afterwards.
        TFlashCampaign c({entry(1, "KD-12", "2.15", kd12), entry(2, "KD-12", "2.15", kd12), entry(3, "KD-22", "3.0", kd22),
                          entry(4, "KD-22", "3.0", kd22)},
                         baseJob(), TCampaignOptions{.MaxWorkers = 4, .Canary = 2});
        run(c);

        QList<int> order;
        for (const TFlashOutcome &o : outcomes)
            order << o.Target.Bus;
        if (!refusing) {
            EXPECT_EQ(order, (QList<int>{1, 3, 2, 4}));
            EXPECT_EQ(c.Tally().Ok, 4);
            continue;
        }
        // Only the canaries' order is fixed when one of them fails.
        EXPECT_EQ(order.mid(0, 2), (QList<int>{1, 3}));
        for (const int bus : {2, 4}) {
            EXPECT_EQ(last(bus).Status, S::NotStarted) << bus;
            EXPECT_EQ(last(bus).Text, "Не начато: пробная прошивка не удалась") << bus;
            EXPECT_EQ(images().value(bus), QString()) << bus;
        }
        // The held-back targets are tallied as skipped, yet Failures is 3: bus 1's failure plus
        // the two held back.
        EXPECT_EQ(c.Tally().Skipped, 2);
        EXPECT_EQ(c.Failures(), 3);
        // Counts only skipped records that give the canary reason.
        int skipped = 0;
        for (const QJsonObject &r : journal())
            skipped += r.value("result") == "skipped" && r.value("text") == "Не начато: пробная прошивка не удалась";
        EXPECT_EQ(skipped, 2);
    }
}

TEST_F(FlashCampaignTest, OnceFailuresReachTheThresholdNoFurtherTransferStarts)
{
    // One worker, in order: two controllers that refuse, then two that would take the image.
    QJsonObject refuses1 = controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16");
    // The same refusal script as in the canary test.
    refuses1["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    QJsonObject refuses2 = refuses1;
    refuses2["bus"] = 2;
    refuses2["serial"] = "00-03-FF-00-01-02";
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {refuses1, refuses2, controller("00-03-FF-00-01-03", 3, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-04", 4, 1, "2.15", "2.16")})));
    const QList<TPlanEntry> plan{entry(1, "KD-12", "2.15", kd12), entry(2, "KD-12", "2.15", kd12),
                                 entry(3, "KD-12", "2.15", kd12), entry(4, "KD-12", "2.15", kd12)};
    // As a count and as a share of the four (50 % of 4: 2; 1 % rounds up to one).
    EXPECT_EQ(TFlashCampaign(plan, baseJob(), {.MaxFailPercent = 50}).FailLimit(), 2);
    EXPECT_EQ(TFlashCampaign(plan, baseJob(), {.MaxFailPercent = 1}).FailLimit(), 1);
    // With neither MaxFail nor MaxFailPercent set, the limit reads 0.
    EXPECT_EQ(TFlashCampaign(plan, baseJob(), {}).FailLimit(), 0);
    // One worker runs the two refusing controllers first, so MaxFail 2 is reached once bus 2 has
    // failed.
    TFlashCampaign c(plan, baseJob(), TCampaignOptions{.MaxWorkers = 1, .MaxFail = 2});
    run(c);

    EXPECT_EQ(last(2).Status, S::Failed);
    for (const int bus : {3, 4}) {
        EXPECT_EQ(last(bus).Text, "Не начато: порог ошибок") << bus;
        EXPECT_EQ(images().value(bus), QString()) << bus;
    }
    // Two failed and two held back; the preceding figures stay at zero.
    EXPECT_TRUE(c.Summary().startsWith("Итог: успешно 0, с ошибкой 2, без ответа 0, прервано 0")) << c.Summary().toStdString();
    EXPECT_TRUE(c.Summary().endsWith(", пропущено 2"));
    // Failures 4 counts the held-back targets along with the two failed ones.
    EXPECT_EQ(c.Failures(), 4);
    QStringList bus3;
    for (const QJsonObject &r : journal())
        if (r.value("bus") == 3)
            bus3 << r.value("result").toString();
    // Bus 3 has only its skipped record: no transfer was started for it.
    EXPECT_EQ(bus3, QStringList{"skipped"});
}

TEST_F(FlashCampaignTest, RetriesComeAfterTheRestAndALostFinalAcknowledgementIsVerifiedNotFlashedAgain)
{
    // Bus 1 takes the image but its last answer is lost; bus 2 refuses; bus 3 never answers.
    QJsonObject lost = controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16");
    lost["lostFinalAck"] = true;
    QJsonObject refuses = controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16");
    refuses["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    QJsonObject silent = controller("00-03-FF-00-01-03", 3, 1, "2.15", "2.16");
    silent["silent"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {lost, refuses, silent, controller("00-03-FF-00-01-04", 4, 1, "2.15", "2.16")})));
    TBootJob job = baseJob();
    // Short end and data waits let the silent bus 3 and the lost last answer time out quickly.
    job.Engine.FwEndWaitMs = 1000;
    job.Engine.FwDataWaitMs = 500;
    // Retries 2 allows up to three attempts, which bus 3 uses. RetryPauseMs 0 starts each retry
    // without a pause.
    TFlashCampaign c({entry(1, "KD-12", "2.15", kd12), entry(2, "KD-12", "2.15", kd12), entry(3, {}, {}, kd12),
                      entry(4, "KD-12", "2.15", kd12)},
                     job, TCampaignOptions{.MaxWorkers = 1, .Retries = 2, .RetryPauseMs = 0});
    run(c);

    EXPECT_EQ(last(1).Text, "Проверено: версия 2.16");
    // Index 0 of device 0 is bus 1. It took exactly one image, so its second attempt read the
    // version instead of writing again.
    EXPECT_EQ(FirmwareOf(sim.device(0), 0).value("images").toInt(), 1);
    EXPECT_EQ(last(2).Text, "Завершено c ошибкой");
    EXPECT_EQ(last(3).Status, S::NoAnswer);
    // Channel -1 addresses the controller itself. Bus 1 needed 2 attempts, bus 2's refusal was not
    // retried (1), and bus 3 used all 3.
    EXPECT_EQ(c.AttemptOf(TTarget{*TIpv4::Parse(a), 1}, -1), 2);
    EXPECT_EQ(c.AttemptOf(TTarget{*TIpv4::Parse(a), 2}, -1), 1);
    EXPECT_EQ(c.AttemptOf(TTarget{*TIpv4::Parse(a), 3}, -1), 3);
    const TRunTally t = c.Tally();
    // Ok counts buses 1 and 4; the refusal is Failed and the silent bus is NoAnswer.
    EXPECT_EQ(t.Ok, 2);
    EXPECT_EQ(t.Failed, 1);
    EXPECT_EQ(t.NoAnswer, 1);

    // The journal, by target: every attempt's records, each with its number. The first
    // attempt of bus 1 ended broken off; its second was only the version read.
    QMap<int, QStringList> steps;
    // Builds "attempt:result" per bus from the flash records, for example "1:started".
    for (const QJsonObject &r : journal())
        if (r.value("op") == "flash")
            steps[r.value("bus").toInt()] << QStringLiteral("%1:%2").arg(r.value("attempt").toInt()).arg(r.value("result").toString());
    EXPECT_EQ(steps[1], (QStringList{"1:started", "1:failed", "2:ok"}));
    EXPECT_EQ(steps[2], (QStringList{"1:started", "1:failed"}));
    EXPECT_EQ(steps[3], (QStringList{"1:started", "1:no-answer", "2:started", "2:no-answer", "3:started", "3:no-answer"}));
    EXPECT_EQ(steps[4], (QStringList{"1:started", "1:ok"}));
    // Retries after the rest: bus 4 ended before any second attempt began.
    qsizetype bus4 = -1, firstRetry = -1;
    // Both indexes stay -1 if not found. Outcomes are listed in arrival order, so bus 4's index
    // must come before the first attempt-2 outcome.
    for (qsizetype i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].Target.Bus == 4)
            bus4 = i;
        if (outcomes[i].Attempt == 2 && firstRetry < 0)
            firstRetry = i;
    }
    EXPECT_LT(bus4, firstRetry);
}

TEST_F(FlashCampaignTest, AStopDuringThePauseBeforeARetryEndsTheCampaignAtOnce)
{
    QJsonObject silent = controller("00-03-FF-00-01-03", 3, 1, "2.15", "2.16");
    silent["silent"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {silent})));
    TBootJob job = baseJob();
    job.Engine.FwEndWaitMs = 500;
    job.Engine.FwDataWaitMs = 300;
    // A 600000 ms pause, ten minutes, precedes any retry; the other options keep their defaults.
    TFlashCampaign c({entry(3, {}, {}, kd12)}, job, TCampaignOptions{.RetryPauseMs = 600000});
    // The log line announcing the retry triggers the stop while the campaign is in that pause.
    QObject::connect(&c, &TFlashCampaign::Log, [&](const QString &line) {
        if (line.startsWith("Повтор"))
            job.Stop.Stop();
    });
    run(c);
    EXPECT_EQ(ended, 1);
    // The retry never began, so the attempt count stays at 1.
    EXPECT_EQ(c.AttemptOf(TTarget{*TIpv4::Parse(a), 3}, -1), 1);
    EXPECT_EQ(last(3).Status, S::NoAnswer);
    // An elapsed time under a minute shows the ten-minute pause was cut short rather than waited
    // out.
    EXPECT_LT(c.Progress().ElapsedMs, 60000);
}
