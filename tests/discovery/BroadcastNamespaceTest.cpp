// Broadcast discovery and broadcast settings end to end, inside private network
// namespaces that the test creates: this process moves into namespace A (the
// operator's machine with two interfaces); the simulated devices live in namespace B,
// each link a veth pair.
#include "SimFixture.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <sched.h>

namespace {

bool run(const QStringList &command, QString *error = nullptr)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok && error)
        *error = command.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return ok;
}

QString netNamespaceOf(const QString &pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget();
}

class BroadcastNamespace : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot create a network namespace here (needs root)";
        StopAll = false;
        devices.start("unshare", {"-n", "sleep", "300"});
        ASSERT_TRUE(devices.waitForStarted());
        pid = QString::number(devices.processId());
        // Wait until the sleeper has its own namespace.
        for (int i = 0; i < 500 && netNamespaceOf(pid) == netNamespaceOf("self"); ++i)
            QThread::msleep(10);
        ASSERT_NE(netNamespaceOf(pid), netNamespaceOf("self"));

        const QStringList inB{"nsenter", "-t", pid, "-n"};
        QString error;
        const std::vector<QStringList> steps = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "h1", "type", "veth", "peer", "name", "d1", "netns", pid},
            {"ip", "link", "add", "h2", "type", "veth", "peer", "name", "d2", "netns", pid},
            {"ip", "addr", "add", "10.77.1.1/24", "dev", "h1"},
            {"ip", "addr", "add", "10.77.2.1/24", "dev", "h2"},
            {"ip", "link", "set", "h1", "up"},
            {"ip", "link", "set", "h2", "up"},
            inB + QStringList{"ip", "link", "set", "lo", "up"},
            inB + QStringList{"ip", "addr", "add", "10.77.1.2/24", "dev", "d1"},
            inB + QStringList{"ip", "addr", "add", "10.77.1.3/24", "dev", "d1"},
            inB + QStringList{"ip", "addr", "add", "10.77.1.9/24", "dev", "d1"},
            inB + QStringList{"ip", "addr", "add", "10.77.2.2/24", "dev", "d2"},
            inB + QStringList{"ip", "addr", "add", "10.77.2.3/24", "dev", "d2"},
            inB + QStringList{"ip", "link", "set", "d1", "up"},
            inB + QStringList{"ip", "link", "set", "d2", "up"},
        };
        for (const QStringList &step : steps)
            ASSERT_TRUE(run(step, &error)) << error.toStdString();

        auto device = [](const QString &ip, const QString &mac) {
            return QJsonObject{{"ip", ip}, {"mac", mac}, {"gw", "0.0.0.0"}};
        };
        ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true},
                                          {"devices",
                                           QJsonArray{
                                               device("10.77.1.2", "00-03-FF-00-00-11"),
                                               device("10.77.2.2", "00-03-FF-00-00-22"),
                                               // One device reachable on both links.
                                               device("10.77.1.3", "00-03-FF-00-00-33"),
                                               device("10.77.2.3", "00-03-FF-00-00-33"),
                                           }}},
                              inB));
    }

    void TearDown() override
    {
        sim.stop();
        devices.kill();
        devices.waitForFinished();
    }

    QProcess devices;
    QString pid;
    SimSiteRunner sim;
    TZvControllerBoot engine;
};

TEST_F(BroadcastNamespace, EveryInterfaceIsSearchedAndADeviceSeenTwiceIsKeptOnce)
{
    QStringList progress;
    engine.setSetPrgProc([&](int cnt, const QString &text, int total) {
        progress << QStringLiteral("%1|%2|%3").arg(cnt).arg(text).arg(total);
    });
    const QStringList locals = TNetClient::GetLocalAddress();
    ASSERT_TRUE(locals.contains("10.77.1.1") && locals.contains("10.77.2.1")) << locals.join(' ').toStdString();

    TControllerDict found;
    EXPECT_TRUE(engine.GetDataFromLan(found));

    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found.at("000011").Adapter, "10.77.1.1\\10.77.1.2");
    EXPECT_EQ(found.at("000022").Adapter, "10.77.2.1\\10.77.2.2");
    const bool secondLinkLater = locals.indexOf("10.77.2.1") > locals.indexOf("10.77.1.1");
    EXPECT_EQ(found.at("000033").Adapter,
              secondLinkLater ? "10.77.2.1\\10.77.2.3" : "10.77.1.1\\10.77.1.3");
    EXPECT_TRUE(progress.contains(QStringLiteral("%1|Ищем на интерфейсе: 10.77.1.1|%2")
                                      .arg(locals.indexOf("10.77.1.1") + 1)
                                      .arg(locals.size())));
    EXPECT_EQ(progress.last(), "0||0");
}

TEST_F(BroadcastNamespace, BroadcastSettingsChangeOnlyTheNamedDevice)
{
    TControllerDict found;
    engine.GetDataFromLan(found);
    ASSERT_EQ(found.count("000011"), 1u);

    TControllerData change = found.at("000011");
    change.Ip = "10.77.1.9";
    TControllerDict changes{{"000011", change}};
    EXPECT_TRUE(engine.SetNetSettings(changes));
    const QJsonObject state = sim.state();
    const QJsonArray devs = state.value("devices").toArray();
    EXPECT_EQ(devs[0].toObject()["settingsTaken"].toArray().size(), 1);
    EXPECT_EQ(devs[2].toObject()["settingsTaken"].toArray().size(), 0);  // same link, other MAC

    TControllerDict moved;
    engine.GetDataFromIP("10.77.1.9", moved);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved.begin()->first, "000011");
}

}  // namespace
