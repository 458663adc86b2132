// The plan read with one engine and with several at once, against a simulated site of
// several LAN devices: the same entries in the same order.
#include "FirmwareFixture.h"
#include "FlashPlan.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

constexpr int Devices = 4;

class FlashPlanRead : public ::testing::Test {
protected:
    // Behind each LAN device: a KD-12 at 2.15 (bus 1), a KD-13 at 2.16 (bus 2), a KD-22 at
    // 3.0 (bus 4); nobody at bus 9. Its LAN controller has an RD-B2 reader at 3.5 on channel
    // 0, an RD-A1 at 3.6 on channel 1 and, but for the first device, one at 3.6 on channel 2.
    void SetUp() override
    {
        QJsonArray devices;
        for (int d = 1; d <= Devices; ++d) {
            const QString serial = QStringLiteral("00-03-FF-00-%1-0").arg(d, 2, 10, QLatin1Char('0'));
            QJsonObject device{{"ip", SimAddress(d)},
                               {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(d, 2, 10, QLatin1Char('0'))},
                               {"controllers", QJsonArray{SimController(serial + "1", 1, 1, 0, "2.15"),
                                                          SimController(serial + "2", 2, 2, 0, "2.16"),
                                                          SimController(serial + "4", 4, 6, 0, "3.0")}}};
            QJsonArray readers{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}},
                               QJsonObject{{"chan", 1}, {"type", 0}, {"fw", "3.6"}}};
            if (d > 1)
                readers.append(QJsonObject{{"chan", 2}, {"type", 0}, {"fw", "3.6"}});
            device["readers"] = readers;
            devices.append(device);
        }
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}}));
        engine.setReplyWaitMs(100);
    }
    // Bus address first, then device: the targets of one address are far apart in the list.
    QList<TTarget> targets() const
    {
        QList<TTarget> list;
        for (const int bus : {1, 9, 2, 4})
            for (int d = Devices; d >= 1; --d)
                list << TTarget{*TIpv4::Parse(SimAddress(d)), uint8_t(bus)};
        return list;
    }
    static QStringList texts(const QList<TPlanEntry> &plan)
    {
        QStringList out;
        for (const TPlanEntry &e : plan)
            out << QString::fromUtf8(QJsonDocument(PlanEntryJson(e)).toJson(QJsonDocument::Compact));
        return out;
    }
    // A reader bundle for the RD-B2 and the RD-A1, version 3.6.
    TFirmwareBundle readerBundle()
    {
        const QByteArray image = PatternBytes(64);
        QFile f(dir.filePath("rd.bin"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(image);
        f.close();
        const QJsonObject entry{{"file", "rd.bin"},
                                {"sha256", QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex())},
                                {"kind", "reader"},
                                {"models", QJsonArray{"RD-B2", "RD-A1"}},
                                {"version", "3.6"}};
        QFile m(dir.filePath("r.zvfw.json"));
        EXPECT_TRUE(m.open(QIODevice::WriteOnly));
        m.write(QJsonDocument(QJsonObject{{"images", QJsonArray{entry}}}).toJson());
        m.close();
        QString error;
        std::optional<TFirmwareBundle> bundle = TFirmwareBundle::Load(m.fileName(), error);
        EXPECT_TRUE(bundle) << error.toStdString();
        return bundle ? *bundle : TFirmwareBundle{};
    }

    SimSiteRunner sim;
    QTemporaryDir dir;
    TZvControllerBoot engine;
    const TPlanImage single{"kd.bin", ControllerFile(64), "2.16"};
};

}  // namespace

TEST_F(FlashPlanRead, SeveralEnginesGiveTheSingleEnginesPlanInTheTargetsOrder)
{
    const QList<TPlanEntry> one = MakeFlashPlan(engine, targets(), nullptr, single, true, 1);
    // What one engine reads: every target in the order given, each with its own answer.
    ASSERT_EQ(one.size(), targets().size());
    for (qsizetype i = 0; i < one.size(); ++i) {
        const TPlanEntry &e = one[i];
        EXPECT_EQ(e.Target, targets()[i]);
        const TPlanVerdict expected = e.Target.Bus == 9   ? TPlanVerdict::NoAnswer
                                      : e.Target.Bus == 2 ? TPlanVerdict::Skip
                                                          : TPlanVerdict::Flash;
        EXPECT_EQ(e.Verdict, expected) << e.Target.Text().toStdString();
    }
    // Fewer engines than devices, as many, and more (the extra ones have nothing to take).
    for (const int readers : {2, Devices, 30}) {
        EXPECT_EQ(texts(MakeFlashPlan(engine, targets(), nullptr, single, true, readers)), texts(one))
            << readers << " engines";
    }
    // Only information queries reached the site.
    for (const QJsonValue &d : sim.state().value("devices").toArray())
        for (const QString &kind : d.toObject().value("cmdCounts").toObject().keys())
            EXPECT_TRUE(kind == "6.3" || kind == "6.4") << kind.toStdString();
}

TEST_F(FlashPlanRead, ReadersArePlannedAlikeByOneEngineAndBySeveral)
{
    const TFirmwareBundle bundle = readerBundle();
    QList<TTarget> lan;
    for (int d = Devices; d >= 1; --d)
        lan << TTarget{*TIpv4::Parse(SimAddress(d)), 1, true};
    const QList<TPlanEntry> one = MakeReaderPlan(engine, lan, {0, 1, 2}, bundle, true, 1);
    ASSERT_EQ(one.size(), lan.size() * 3);
    // Each device's readers: one outdated, one current, and on the first device (last in
    // the list) an empty channel.
    for (qsizetype i = 0; i < one.size(); ++i) {
        const TPlanVerdict expected = i % 3 == 0 ? TPlanVerdict::Flash
                                      : i % 3 == 1 || i < 9 ? TPlanVerdict::Skip
                                                            : TPlanVerdict::Absent;
        EXPECT_EQ(one[i].Verdict, expected) << i;
    }
    EXPECT_EQ(texts(MakeReaderPlan(engine, lan, {0, 1, 2}, bundle, true, 3)), texts(one));
}

TEST_F(FlashPlanRead, AfterAStopNoEngineReadsAndThePlanIsEmpty)
{
    TStopToken run;
    engine.SetStop(run);
    run.Stop();
    for (const int readers : {1, 3}) {
        EXPECT_TRUE(MakeFlashPlan(engine, targets(), nullptr, single, true, readers).isEmpty()) << readers;
        EXPECT_TRUE(MakeReaderPlan(engine, targets(), {0}, TFirmwareBundle{}, true, readers).isEmpty()) << readers;
    }
    for (const QJsonValue &d : sim.state().value("devices").toArray())
        EXPECT_EQ(d.toObject().value("receivedTotal").toInt(), 0);
}
