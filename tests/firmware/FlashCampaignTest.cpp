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

class FlashCampaignTest : public ::testing::Test {
protected:
    // A plan entry of a controller of the site to flash with image (Flash), or with another verdict.
    TPlanEntry entry(int bus, const QString &model, const QString &before, const TPlanImage &image,
                     TPlanVerdict verdict = TPlanVerdict::Flash, const QString &ip = {}, bool lanSide = false)
    {
        TPlanEntry e{.Target = TTarget{*TIpv4::Parse(ip.isEmpty() ? a : ip), static_cast<uint8_t>(bus), lanSide},
                     .Verdict = verdict,
                     .Model = model,
                     .Before = before};
        if (verdict == TPlanVerdict::Flash || verdict == TPlanVerdict::Skip)
            e.Image = image;
        return e;
    }
    TBootJob baseJob()
    {
        TBootJob job;
        job.Engine.VerifyWaitMs = 3000;
        job.Journal = TJournal::Open(dir.filePath("journal.jsonl"), "zvcli");
        return job;
    }
    // Runs the campaign to its end, recording what it shows.
    void run(TFlashCampaign &c)
    {
        QEventLoop loop;
        QObject::connect(&c, &TFlashCampaign::Event, [&](const TFlashEvent &e) {
            events << e;
            if (onEvent)
                onEvent(e);
        });
        QObject::connect(&c, &TFlashCampaign::Outcome, [&](const TFlashOutcome &o, const QJsonObject &record) {
            outcomes << o;
            records << record;
        });
        QObject::connect(&c, &TFlashCampaign::Ended, [&] {
            ++ended;
            loop.quit();
        });
        c.Start();
        if (c.Running())
            loop.exec();
    }
    QList<QJsonObject> journal() const
    {
        QList<QJsonObject> out;
        ReadJournal(dir.filePath("journal.jsonl"), out);
        return out;
    }
    // The image each controller of device index last took (hex), by bus address.
    QMap<int, QString> images(int device = 0)
    {
        QMap<int, QString> out;
        for (const QJsonValue &ctl : sim.device(device).value("controllers").toArray())
            out.insert(ctl.toObject().value("bus").toInt(), ctl.toObject().value("firmware").toObject().value("image").toString());
        return out;
    }
    // The last event of a controller.
    TFlashEvent last(int bus, const QString &ip = {}) const
    {
        TFlashEvent found;
        for (const TFlashEvent &e : events)
            if (e.Target.Ip.Text() == (ip.isEmpty() ? a : ip) && e.Target.Bus == bus && e.Chan < 0)
                found = e;
        return found;
    }

    QTemporaryDir dir;
    SimSiteRunner sim;
    const QString a = SimAddress(2);
    const QByteArray kd12File = ControllerFile(300);
    const QByteArray kd22File = ControllerFile(200, 11);
    const TPlanImage kd12{"kd12.bin", kd12File, "2.16"};
    const TPlanImage kd22{"kd22.bin", kd22File, "3.1"};
    QList<TFlashEvent> events;
    QList<TFlashOutcome> outcomes;
    QList<QJsonObject> records;
    int ended = 0;
    std::function<void(const TFlashEvent &)> onEvent;
};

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
    EXPECT_EQ(order, (QList<int>{4, 9, 2, 3, 1}));
    const QMap<int, QString> got = images();
    EXPECT_EQ(got.value(1), Hex(kd12File.mid(4)));
    EXPECT_EQ(got.value(2), Hex(kd12File.mid(4)));
    EXPECT_EQ(got.value(3), Hex(kd22File.mid(4)));
    EXPECT_EQ(last(1).Text, "Проверено: версия 2.16");
    EXPECT_EQ(last(3).Text, "Проверено: версия 3.1");
    EXPECT_EQ(last(4).Status, S::Skipped);
    EXPECT_EQ(last(4).Text, "пропустить: уже 2.16");
    EXPECT_EQ(last(9).Status, S::NoAnswer);
    EXPECT_EQ(last(9).Text, "нет ответа");

    EXPECT_TRUE(c.Summary().startsWith("Итог: успешно 3, с ошибкой 0, без ответа 1, прервано 0, время "))
        << c.Summary().toStdString();
    EXPECT_TRUE(c.Summary().endsWith(", пропущено 1"));
    EXPECT_EQ(c.Failures(), 1);
    const TRunProgress p = c.Progress();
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
    EXPECT_EQ(j.size(), 2 + 3 * 2 + 1);
    // Records handed on are those written.
    ASSERT_EQ(records.size(), 5);
    EXPECT_EQ(records.first().value("run"), j.first().value("run"));
}

TEST_F(FlashCampaignTest, AStopInTheFirstRunStartsNoOther)
{
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16"),
                                            controller("00-03-FF-00-01-03", 3, 6, "3.0", "3.1")})));
    TBootJob job = baseJob();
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
    EXPECT_EQ(c.Tally().Stopped, 2);
    EXPECT_EQ(c.Failures(), 2);
    EXPECT_EQ(journal().last().value("counts").toObject().value("stopped"), 2);
}

TEST_F(FlashCampaignTest, APlanWithNothingToFlashEndsWithinStart)
{
    TFlashCampaign c({entry(4, "KD-12", "2.16", kd12, TPlanVerdict::Skip), entry(5, "KD-15", "2.15", {}, TPlanVerdict::Unfit)},
                     baseJob(), {});
    run(c);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(outcomes.size(), 2);
    EXPECT_EQ(c.Failures(), 0);
    EXPECT_EQ(c.Progress().Targets, 0);
    EXPECT_EQ(journal().size(), 3);
}

TEST_F(FlashCampaignTest, AControllerThatKeptItsVersionFailsOnceAnotherOfItsModelChangedWithTheSameImage)
{
    // One worker, in this order: a KD-12 that keeps 2.15 (it ends before any other of its
    // model changed), a KD-12 that goes to 2.16, a second KD-12 that keeps 2.15, and a
    // KD-22 that keeps 3.0 with no other of its model beside it. The images say no version.
    QJsonObject kept1 = controller("00-03-FF-00-01-01", 1, 1, "2.15", "2.16");
    kept1["keepsOldFirmware"] = true;
    QJsonObject kept3 = kept1;
    kept3["bus"] = 3;
    kept3["serial"] = "00-03-FF-00-01-03";
    QJsonObject kept4 = controller("00-03-FF-00-01-04", 4, 6, "3.0", "3.1");
    kept4["keepsOldFirmware"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {kept1, controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16"), kept3, kept4})));
    const TPlanImage any12{"kd12.bin", kd12File, {}};
    const TPlanImage any22{"kd22.bin", kd22File, {}};
    TFlashCampaign c({entry(1, "KD-12", "2.15", any12), entry(2, "KD-12", "2.15", any12), entry(3, "KD-12", "2.15", any12),
                      entry(4, "KD-22", "3.0", any22)},
                     baseJob(), TCampaignOptions{.MaxWorkers = 1});
    run(c);

    EXPECT_EQ(last(1).Text, "Версия 2.15 вместо 2.16");
    EXPECT_EQ(last(2).Text, "Проверено: версия 2.16");
    EXPECT_EQ(last(3).Text, "Версия 2.15 вместо 2.16");
    EXPECT_EQ(last(4).Text, "Проверено: версия 3.0 (не изменилась)");
    const TRunTally t = c.Tally();
    EXPECT_EQ(t.Ok, 1);
    EXPECT_EQ(t.Failed, 2);
    EXPECT_EQ(t.Unchanged, 1);
    EXPECT_EQ(c.Failures(), 2);
    EXPECT_TRUE(c.Summary().endsWith(", без изменений 1")) << c.Summary().toStdString();
    // Bus 1's journal says first what it reported, then that it failed after all.
    QStringList bus1;
    for (const QJsonObject &r : journal())
        if (r.value("bus") == 1)
            bus1 << r.value("result").toString();
    EXPECT_EQ(bus1, (QStringList{"started", "unchanged", "failed"}));
}

TEST_F(FlashCampaignTest, WithAnExpectedVersionHavingItBeforeIsUnchangedAndKeepingAnotherFails)
{
    QJsonObject keeps = controller("00-03-FF-00-01-02", 2, 1, "2.15", "2.16");
    keeps["keepsOldFirmware"] = true;
    ASSERT_TRUE(sim.start(OneDeviceSite(a, {controller("00-03-FF-00-01-01", 1, 1, "2.16", "2.16"), keeps})));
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
    QFile bin(dir.filePath("any.bin"));
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.write(kd12File);
    bin.close();
    const QString j = dir.filePath("journal.jsonl");
    const CliRun r = RunZvcli({"flash", "--journal", j, "--firmware", bin.fileName(), a + "=3", a + "=2"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(", без изменений 2")) << r.err.toStdString();
    const CliRun listed = RunZvcli({"journal", "--journal", j, "--last", "--unchanged", "--targets"});
    EXPECT_EQ(listed.exitCode, 0);
    QStringList got = listed.outLines();
    got.sort();
    EXPECT_EQ(got, (QStringList{a + "=2", a + "=3"}));

    // Once bus 1 of the same model changes with that file, bus 2 keeping its version failed.
    const CliRun mixed = RunZvcli({"flash", "--journal", j, "--workers", "1", "--firmware", bin.fileName(), a + "=2", a + "=1"});
    EXPECT_EQ(mixed.exitCode, 1) << mixed.err.toStdString();
    EXPECT_EQ(linesOf(mixed.outLines(), a + "=2: ").last(), "Версия 2.15 вместо 2.16");
    EXPECT_TRUE(RunZvcli({"journal", "--journal", j, "--last", "--unchanged", "--targets"}).outLines().isEmpty());
    EXPECT_EQ(RunZvcli({"journal", "--journal", j, "--last", "--failed", "--targets"}).outLines(), QStringList{a + "=2"});
}
