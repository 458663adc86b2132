// The broadcast search from the window, inside private network namespaces that the test
// creates: this process (the operator's machine) moves into namespace A, the simulated
// devices live in namespace B behind a veth link, so no broadcast leaves the test.
#include "ConsoleTestSupport.h"
#include "NetnsLab.h"
#include "SimFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QCheckBox>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>


namespace {

class WindowBroadcast : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves form null and sim without a process. TearDown copes, since resetting
        // a null pointer and stopping an idle runner do nothing.
        if (!NetnsLab::EnterPrivateNamespace())
            GTEST_SKIP() << "cannot create a network namespace here (needs root)";
        ASSERT_TRUE(lab.start()) << lab.error().toStdString();
        ASSERT_TRUE(lab.addLink("h1", "10.78.1.1/24", "d1", {"10.78.1.2/24"})) << lab.error().toStdString();
        const QJsonObject converter{
            {"ip", "10.78.1.2"}, {"mac", "00-03-FF-10-00-01"}, {"gw", "10.78.1.1"}, {"hw", 4},
            {"controllers", QJsonArray{SimController("00-03-FF-20-00-11", 1, 10, 0, "2.15"),
                                       SimController("00-03-FF-20-00-12", 2, 11, 1, "2.16")}}};
        // zvsim runs in the devices' namespace through the launcher prefix and answers broadcasts
        // there.
        ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true}, {"devices", QJsonArray{converter}}}, lab.launcher()));

        // Set before the window is built, so its settings file lands in this test's temporary
        // folder.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->setReplyWaitMs(300);
        memo = form->findChild<QPlainTextEdit *>("Memo1");
    }
    void TearDown() override
    {
        form.reset();
        sim.stop();
    }
    void broadcast()
    {
        // RzBitBtn4 is the broadcast search button.
        form->findChild<QPushButton *>("RzBitBtn4")->click();
        AwaitCommand(*form);
    }
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }

    NetnsLab lab;
    SimSiteRunner sim;
    QTemporaryDir config;
    std::unique_ptr<TForm1> form;
    QPlainTextEdit *memo = nullptr;
};

}  // namespace

TEST_F(WindowBroadcast, SettingsTabListsTheConvertersWithTheirInterface)
{
    // A pending entry placed before the search must be gone afterwards, because a new listing
    // clears marked edits.
    form->dict["pending"] = TControllerData{};
    broadcast();
    // RowCount includes a header row, so 2 means one converter in row 1. The adapter cell joins
    // the local address on the link with the converter's address.
    ASSERT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->Cell(form->GridCols.IpConv, 1), "10.78.1.2");
    EXPECT_EQ(form->Cell(form->GridCols.Adapter, 1), "10.78.1.1\\10.78.1.2");
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 1), "KD-15");
    EXPECT_EQ(memoLines(), (QStringList{"Найдено конвертеров: 1", "Поиск завершен"}));
    EXPECT_TRUE(form->dict.empty());
    EXPECT_EQ(form->findChild<QLabel *>("RzStatusPane1")->text(), "");
}

TEST_F(WindowBroadcast, FirmwareTabListsTheControllersAndEmptiesTheGridWhenNothingAnswers)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    broadcast();
    // The header plus the two controllers behind the converter; row 2 is the bus 2 controller.
    ASSERT_EQ(form->RowCount(), 3);
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 2), "00-03-FF-20-00-12");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "2.16");
    EXPECT_EQ(memoLines(), QStringList({"Ждите, ищем контроллеры...", "Найдено контроллеров: 2", "Поиск завершен"}));

    // A device gone silent: its rows must not pass for the answer of this search.
    sim.stop();
    broadcast();
    // Only the header row remains, and the status pane is empty again.
    EXPECT_EQ(form->RowCount(), 1);
    EXPECT_EQ(memoLines(), QStringList({"Устройства не найдены", "Поиск завершен"}));
    EXPECT_EQ(form->findChild<QLabel *>("RzStatusPane1")->text(), "");
}

TEST_F(WindowBroadcast, ASearchDuringAFlashAsksFirstAndNoKeepsTheRunTheGridAndTheMemo)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    broadcast();
    ASSERT_EQ(form->RowCount(), 3);
    // Slow answers keep the flash of both controllers running for seconds.
    sim.stop();
    // The same converter, with a 20 ms delay on each answer; the image written below is 4 + 6000 =
    // 6004 bytes.
    const QJsonObject converter{
        {"ip", "10.78.1.2"}, {"mac", "00-03-FF-10-00-01"}, {"gw", "10.78.1.1"}, {"hw", 4},
        {"faults", QJsonObject{{"latencyMs", 20}}},
        {"controllers", QJsonArray{SimController("00-03-FF-20-00-11", 1, 10, 0, "2.15"),
                                   SimController("00-03-FF-20-00-12", 2, 11, 1, "2.16")}}};
    ASSERT_TRUE(sim.start(QJsonObject{{"broadcast", true}, {"devices", QJsonArray{converter}}}, lab.launcher()));
    QTemporaryDir files;
    QFile image(files.filePath("c.bin"));
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    image.write(QByteArray("HEAD") + QByteArray(6000, '\x5A'));
    image.close();
    // Replacing FOpenFirmware skips the file dialog and hands over the image path.
    form->FOpenFirmware = [&](const QString &) { return image.fileName(); };
    form->findChild<QPushButton *>("RzBitBtn5")->click();
    form->findChild<QCheckBox *>("CheckVerifyFlash")->setChecked(false);
    form->BtnPropertiesClick();
    // The plan comes first: "Да" starts the run.
    auto plan = AnswerNextDialog("Yes");
    form->findChild<QPushButton *>("RzBitBtn2")->click();
    ASSERT_TRUE(WaitUntil([&] { return plan->seen && !form->Busy(); }, 30000));
    // One worker is flashing. The memo is overwritten so that any line a search adds would show.
    ASSERT_EQ(form->RunningWorkers(), 1);
    memo->setPlainText("flashing");

    // Answering No must leave the flash, the rows and the memo untouched.
    auto no = AnswerNextDialog("No");
    broadcast();
    EXPECT_EQ(no->message, "Идёт прошивка. Прервать её и начать поиск?");
    EXPECT_EQ(form->RunningWorkers(), 1);
    EXPECT_EQ(form->RowCount(), 3);
    EXPECT_EQ(memoLines(), QStringList{"flashing"});

    // Yes stops the flash and runs the search, which lists the two controllers again and ends with
    // its closing line.
    auto yes = AnswerNextDialog("Yes");
    broadcast();
    EXPECT_TRUE(yes->seen);
    EXPECT_FALSE(form->Flashing());
    EXPECT_EQ(form->RowCount(), 3);
    EXPECT_EQ(memoLines().last(), "Поиск завершен");
}

TEST_F(WindowBroadcast, StopEndsTheSearchBeforeTheNextInterface)
{
    // At least two local addresses are needed, so that a second interface would be searched if the
    // stop were ignored.
    const QStringList locals = TNetClient::GetLocalAddress();
    ASSERT_GE(locals.size(), 2) << locals.join(' ').toStdString();
    auto *pane = form->findChild<QLabel *>("RzStatusPane1");
    QStringList interfacesSearched;
    QTimer watch;
    // Every 5 ms the status pane is read. The first time a new interface line appears, the stop
    // button is pressed, so a working stop records exactly one interface line.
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
