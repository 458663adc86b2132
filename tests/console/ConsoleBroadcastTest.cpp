// The broadcast search from the window, inside private network namespaces that the test
// creates: this process (the operator's machine) moves into namespace A, the simulated
// devices live in namespace B behind a veth link, so no broadcast leaves the test.
#include "ConsoleTestSupport.h"
#include "SimFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

#include <sched.h>

namespace {

bool run(const QStringList &command, QString *error)
{
    QProcess p;
    p.start(command.first(), command.mid(1));
    const bool ok = p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        *error = command.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    return ok;
}

QString netNamespaceOf(const QString &pid)
{
    return QFileInfo(QStringLiteral("/proc/%1/ns/net").arg(pid)).symLinkTarget();
}

class WindowBroadcast : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::unshare(CLONE_NEWNET) != 0)
            GTEST_SKIP() << "cannot create a network namespace here (needs root)";
        devices.start("unshare", {"-n", "sleep", "300"});
        ASSERT_TRUE(devices.waitForStarted());
        const QString pid = QString::number(devices.processId());
        ASSERT_TRUE(WaitUntil([&] { return netNamespaceOf(pid) != netNamespaceOf("self"); }));
        const QStringList inB{"nsenter", "-t", pid, "-n"};
        QString error;
        const std::vector<QStringList> steps = {
            {"ip", "link", "set", "lo", "up"},
            {"ip", "link", "add", "h1", "type", "veth", "peer", "name", "d1", "netns", pid},
            {"ip", "addr", "add", "10.78.1.1/24", "dev", "h1"},
            {"ip", "link", "set", "h1", "up"},
            inB + QStringList{"ip", "link", "set", "lo", "up"},
            inB + QStringList{"ip", "addr", "add", "10.78.1.2/24", "dev", "d1"},
            inB + QStringList{"ip", "link", "set", "d1", "up"},
        };
        for (const QStringList &step : steps)
            ASSERT_TRUE(run(step, &error)) << error.toStdString();
        const QJsonObject converter{
            {"ip", "10.78.1.2"}, {"mac", "00-03-FF-10-00-01"}, {"gw", "10.78.1.1"}, {"hw", 4},
            {"controllers", QJsonArray{SimController("00-03-FF-20-00-11", 1, 10, 0, "2.15"),
                                       SimController("00-03-FF-20-00-12", 2, 11, 1, "2.16")}}};
        ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true}, {"devices", QJsonArray{converter}}}, inB));

        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->FIpTxRxTimeOut = 300;
        memo = form->findChild<QPlainTextEdit *>("Memo1");
    }
    void TearDown() override
    {
        form.reset();
        sim.stop();
        devices.kill();
        devices.waitForFinished();
    }
    void broadcast() { form->findChild<QPushButton *>("RzBitBtn4")->click(); }
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }

    QProcess devices;
    SimSiteRunner sim;
    QTemporaryDir config;
    std::unique_ptr<TForm1> form;
    QPlainTextEdit *memo = nullptr;
};

}  // namespace

TEST_F(WindowBroadcast, SettingsTabListsTheConvertersWithTheirInterface)
{
    form->dict["pending"] = TControllerData{};
    broadcast();
    ASSERT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->Cell(form->GridCols.IpConv, 1), "10.78.1.2");
    EXPECT_EQ(form->Cell(form->GridCols.Adapter, 1), "10.78.1.1\\10.78.1.2");
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 1), "KD-15");
    EXPECT_EQ(memoLines().last(), "Найдено конвертеров: 1");
    EXPECT_TRUE(form->dict.empty());
    EXPECT_EQ(form->findChild<QLabel *>("RzStatusPane1")->text(), "");
}

TEST_F(WindowBroadcast, FirmwareTabListsTheControllersAndKeepsThemWhenNothingAnswers)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    broadcast();
    ASSERT_EQ(form->RowCount(), 3);
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 2), "00-03-FF-20-00-12");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "2.16");
    EXPECT_EQ(memoLines(), QStringList({"Ждите, ищем контроллеры...", "Найдено контроллеров: 2"}));

    sim.stop();
    broadcast();
    EXPECT_EQ(form->RowCount(), 3);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(form->findChild<QLabel *>("RzStatusPane1")->text(), "");
}

TEST_F(WindowBroadcast, StopEndsTheSearchBeforeTheNextInterface)
{
    const QStringList locals = TNetClient::GetLocalAddress();
    ASSERT_GE(locals.size(), 2) << locals.join(' ').toStdString();
    auto *pane = form->findChild<QLabel *>("RzStatusPane1");
    QStringList interfacesSearched;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const QString text = pane->text();
        if (text.startsWith("Ищем на интерфейсе") && !interfacesSearched.contains(text)) {
            interfacesSearched << text;
            form->findChild<QToolButton *>("RzToolButton1")->click();
        }
    });
    watch.start(5);
    broadcast();
    EXPECT_EQ(interfacesSearched.size(), 1) << interfacesSearched.join(',').toStdString();
    EXPECT_FALSE(form->Busy());
}
