// Reboot and test key against zvsim: what the controller records, and a bad key refused
// before anything is sent.
#include "FirmwareFixture.h"
#include "ZvControllerBootDeff.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

// SetUp starts zvsim with one device that holds one controller, and a failed start fails the test.
class Service : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start(OneDeviceSite(ip, QJsonArray{SimController("00-03-FF-00-00-01", 1)})));
    }
    // Reads zvsim's record of the first controller on its first device.
    QJsonObject controller() { return sim.device(0).value("controllers").toArray().at(0).toObject(); }

    QString ip = SimAddress(2);
    SimSiteRunner sim;
    TZvControllerBoot engine;
};

}  // namespace

TEST_F(Service, RebootReachesTheControllerWithItsPowerChannel)
{
    // The fresh token set next must not be affected by the earlier stop.
    StopAll();  // a stop requested before this run began does not touch it
    engine.SetStop(TStopToken());
    engine.setReplyWaitMs(100);  // after the acknowledgement the exchange waits for silence
    // Three power channels are sent in this order.
    for (uint8_t chan : {uint8_t(255), uint8_t(1), uint8_t(4)})
        engine.ContrReboot(TTarget{*TIpv4::Parse(ip), 1}, chan);
    EXPECT_FALSE(engine.RunStop().Stopped());
    // The controller records each reboot with its channel, in the order sent.
    EXPECT_EQ(controller().value("reboots").toArray(), (QJsonArray{255, 1, 4}));
    // The device counts all three reboots under the command key "1.33".
    EXPECT_EQ(sim.device(0).value("cmdCounts").toObject().value("1.33").toInt(), 3);
}

TEST_F(Service, RebootIsSentOnceEvenWithoutAnswer)
{
    // The device is started with its silent fault on, so nothing answers.
    sim.start(OneDeviceSite(ip, QJsonArray{SimController("00-03-FF-00-00-01", 1)},
                            QJsonObject{{"faults", QJsonObject{{"silent", true}}}}));
    engine.setReplyWaitMs(50);
    engine.ContrReboot(TTarget{*TIpv4::Parse(ip), 1}, zv::service::PwrChanController);
    // One datagram received means the reboot is not repeated when no answer comes.
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 1);
}

TEST_F(Service, KeyArrivesAsOneNumberWithItsReaderAndFaceFlags)
{
    const struct {
        const char *text;
        bool exit, face;
        const char *number;  // what the controller takes: the lowest 48 bits
    } cases[] = {
        {"123456", false, false, "123456"},
        {"12,34,56", true, true, "123456"},
        {"281474976710657", false, true, "1"},  // 2^48 + 1
    };
    for (const auto &c : cases)
        engine.SendKey(TTarget{*TIpv4::Parse(ip), 1}, c.exit, c.face, QString::fromUtf8(c.text));
    const QJsonArray keys = controller().value("keys").toArray();
    ASSERT_EQ(keys.size(), 3);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject k = keys.at(i).toObject();
        EXPECT_EQ(k.value("key").toString(), QString::fromUtf8(cases[i].number));
        EXPECT_EQ(k.value("exit").toBool(), cases[i].exit);
        EXPECT_EQ(k.value("face").toBool(), cases[i].face);
    }
}

TEST_F(Service, BadKeyIsRefusedBeforeAnythingIsSent)
{
    EXPECT_THROW(engine.SendKey(TTarget{*TIpv4::Parse(ip), 1}, false, false, "нет цифр"), std::invalid_argument);
    // Twenty digits are more than any 64-bit unsigned value can hold.
    EXPECT_THROW(engine.SendKey(TTarget{*TIpv4::Parse(ip), 1}, false, false, "99999999999999999999"), std::invalid_argument);
    // Neither refused key reached the device.
    EXPECT_EQ(sim.device(0).value("receivedTotal").toInt(), 0);
}
