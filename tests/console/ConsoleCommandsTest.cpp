// The window's search and network-settings commands against simulated equipment.
#include "CliRunner.h"
#include "ConsoleTestSupport.h"
#include "MessDlgs.h"
#include "SimFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QApplication>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// A converter with two controllers and a LAN controller that is its bus's first member.
QJsonObject site()
{
    QJsonObject conv{{"ip", SimAddress(2)}, {"mask", "255.0.0.0"}, {"gw", SimAddress(1)},
                     {"mac", "00-03-FF-10-00-01"}, {"hw", 3}, {"fw", "1.7"},
                     {"controllers", QJsonArray{SimController("00-03-FF-20-00-11", 1, 10, 0, "2.15"),
                                                SimController("00-03-FF-20-00-12", 4, 21, 3, "3.2")}}};
    // The LAN controller's MAC equals the serial of its bus 1 controller.
    QJsonObject lan{{"ip", SimAddress(3)}, {"mask", "255.0.0.0"}, {"gw", SimAddress(1)},
                    {"mac", "00-03-FF-30-00-21"}, {"hw", 12}, {"fw", "2.4"},
                    {"controllers", QJsonArray{SimController("00-03-FF-30-00-21", 1, 12, 0, "2.4")}}};
    return QJsonObject{{"devices", QJsonArray{conv, lan}}};
}

class ConsoleCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The simulator listens before the window is built, so every test can search at once.
        ASSERT_TRUE(sim.start(site()));
        // Set before the window exists, so its settings file goes to this test's folder; the
        // closing test checks for it there.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        // Enumeration waits one reception time for late announcements; loopback needs little.
        form->Boot->setReplyWaitMs(300);
        grid = form->findChild<QTableView *>("AdvStringGrid1");
        memo = form->findChild<QPlainTextEdit *>("Memo1");
    }
    template <class T>
    T *child(const char *name) { return form->findChild<T *>(name); }
    // Presses "Поиск по IP" and answers the input box with the address.
    std::shared_ptr<DialogSeen> searchByIp(const QString &address, const char *button = "OK")
    {
        // The answer is registered before the click, so the input box it opens gets the address
        // and the given button. The returned record holds that box's title and message.
        auto seen = AnswerNextDialog(button, [address](QDialog *d) { d->findChild<QLineEdit *>("Edit")->setText(address); });
        child<QPushButton>("RzBitBtn3")->click();
        AwaitCommand(*form);
        AwaitCommand(*form);
        return seen;
    }
    // row counts as Cell does, with the header as row 0, so the model row is row - 1. An editor is
    // opened only if none is open, Return commits the text, and the wait ends when the editor has
    // closed.
    void editCell(int col, int row, const QString &text)
    {
        grid->setCurrentIndex(grid->model()->index(row - 1, col));
        const QModelIndex index = grid->model()->index(row - 1, col);
        if (!grid->indexWidget(index))
            grid->edit(grid->model()->index(row - 1, col));
        auto *editor = qobject_cast<QLineEdit *>(grid->indexWidget(index));
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        QTest::keyClick(editor, Qt::Key_Return);
        ASSERT_TRUE(WaitUntil([&] { return !grid->indexWidget(index); }));
    }
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }

    SimSiteRunner sim;
    QTemporaryDir config;
    std::unique_ptr<TForm1> form;
    QTableView *grid = nullptr;
    QPlainTextEdit *memo = nullptr;
};

}  // namespace

TEST_F(ConsoleCommands, SearchByAddressOnTheSettingsTabListsTheLanDevice)
{
    // A marked edit left from before must be dropped by a successful search.
    form->dict["stale"] = TControllerData{};
    auto seen = searchByIp(SimAddress(2));
    EXPECT_EQ(seen->title, "Поиск по IP");
    EXPECT_EQ(seen->message, "IP адрес");
    ASSERT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->Cell(form->GridCols.IpConv, 1), SimAddress(2));
    EXPECT_EQ(form->Cell(form->GridCols.Mask, 1), "255.0.0.0");
    EXPECT_EQ(form->Cell(form->GridCols.GW, 1), SimAddress(1));
    // hw 3 is shown as KD-NB. For a search by address the adapter cell has nothing before the
    // backslash, only the device's address after it.
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 1), "KD-NB");
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 1), "00-03-FF-10-00-01");
    EXPECT_EQ(form->Cell(form->GridCols.Adapter, 1), "\\" + SimAddress(2));
    // The searched address is kept in lastip and offered by the next input box.
    EXPECT_EQ(form->lastip, SimAddress(2));
    EXPECT_TRUE(form->dict.empty());

    // The next search offers the last address.
    QString offered;
    AnswerNextDialog("Cancel", [&](QDialog *d) { offered = d->findChild<QLineEdit *>("Edit")->text(); });
    child<QPushButton>("RzBitBtn3")->click();
    AwaitCommand(*form);
    EXPECT_EQ(offered, SimAddress(2));
}

TEST_F(ConsoleCommands, CancelledOrMalformedSearchClearsNothing)
{
    searchByIp(SimAddress(2));
    ASSERT_EQ(form->RowCount(), 2);
    form->dict["x"] = TControllerData{};
    memo->setPlainText("old");
    // Cancelling the input box must leave rows, memo and marked edits as they were.
    searchByIp(SimAddress(3), "Cancel");
    EXPECT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->Cell(0, 1), SimAddress(2));
    EXPECT_EQ(memo->toPlainText(), "old");
    EXPECT_EQ(form->dict.size(), 1u);

    // A bad address: the input box, then the error box.
    std::shared_ptr<DialogSeen> error;
    // The error box's answer is registered inside the input box's handler so it answers the box
    // that follows. "10.0.0" has three parts and is refused before any search.
    AnswerNextDialog("OK", [&](QDialog *d) {
        d->findChild<QLineEdit *>("Edit")->setText("10.0.0");
        error = AnswerNextDialog("OK");
    });
    child<QPushButton>("RzBitBtn3")->click();
    AwaitCommand(*form);
    ASSERT_TRUE(error && error->seen);
    EXPECT_EQ(error->message, "Неправильный формат IP адреса");
    // A refused address leaves lastip at the last good one.
    EXPECT_EQ(form->lastip, SimAddress(2));
    EXPECT_EQ(form->RowCount(), 2);
    EXPECT_EQ(memo->toPlainText(), "old");
    EXPECT_EQ(form->dict.size(), 1u);
}

TEST_F(ConsoleCommands, SearchByAddressOnTheFirmwareTabListsTheControllersBehindIt)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(SimAddress(2));
    // The header plus the two controllers at address 2, in the order of their buses 1 and 4.
    ASSERT_EQ(form->RowCount(), 3);
    QStringList serials;
    for (int row = 1; row <= 2; ++row) {
        EXPECT_EQ(form->Cell(form->GridCols.IpConv, row), SimAddress(2));
        serials << form->Cell(form->GridCols.Sn, row);
    }
    EXPECT_EQ(serials, QStringList({"00-03-FF-20-00-11", "00-03-FF-20-00-12"}));
    EXPECT_EQ(form->Cell(form->GridCols.BusAdrContr, 2), "4");
    // The bus 4 controller has type 21 and access-point type 3, and is listed as KD-13 v3 (GD).
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 2), "KD-13 v3 (GD)");
    EXPECT_EQ(memoLines(), QStringList({"Ждите, ищем контроллеры...", "Поиск завершен"}));

    // The LAN controller is marked as the LAN side of its address.
    searchByIp(SimAddress(3));
    ASSERT_EQ(form->RowCount(), 2);
    EXPECT_EQ(form->Cell(form->GridCols.IsConv, 1), "+");
}

TEST_F(ConsoleCommands, AddressWithoutADeviceSaysSoAndClearsTheEarlierResult)
{
    // On both tabs: the earlier rows must not pass for the answer of the silent address.
    const struct {
        QString address;
        QString line;
    } silent[] = {
        {SimAddress(77), "Устройство " + SimAddress(77) + " не отвечает"},
        {SimAddress(70) + "-" + SimAddress(79), "Устройства не найдены"},
    };
    // A single silent address gets a line naming it; a silent range gets the general not-found
    // line. Both cases run on both tabs.
    for (int tab : {0, 1}) {
        form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(tab);
        for (const auto &s : silent) {
            // Each round first fills the grid with address 3's rows, so that emptying it is
            // visible.
            searchByIp(SimAddress(3));
            ASSERT_EQ(form->RowCount(), 2) << tab;
            searchByIp(s.address);
            // Only the header remains.
            EXPECT_EQ(form->RowCount(), 1) << tab;
            EXPECT_EQ(memoLines(), (QStringList{s.line, "Поиск завершен"})) << tab;
        }
    }
}

TEST_F(ConsoleCommands, ALanDeviceWithoutControllersEmptiesTheControllerGridAndTheSearchEnds)
{
    sim.stop();
    QJsonArray devices = site().value("devices").toArray();
    // A fourth device with an empty controllers array joins the original two.
    devices.append(QJsonObject{{"ip", SimAddress(4)}, {"mac", "00-03-FF-10-00-04"}, {"controllers", QJsonArray{}}});
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", devices}}));
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(SimAddress(2));
    ASSERT_EQ(form->RowCount(), 3);
    searchByIp(SimAddress(4));
    // Searched on the firmware tab it leaves only the header. The memo still opens with the wait
    // line and closes with the end line.
    EXPECT_EQ(form->RowCount(), 1);
    ASSERT_FALSE(memoLines().isEmpty());
    EXPECT_EQ(memoLines().first(), "Ждите, ищем контроллеры...");
    EXPECT_EQ(memoLines().last(), "Поиск завершен");
}

TEST_F(ConsoleCommands, AfterASearchTheFocusIsInTheGridSoSpaceTicksARow)
{
    // The server field's text is kept to prove the Space key did not go into it.
    const QString server = child<QLineEdit>("Edit3")->text();
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    for (const char *button : {"RzBitBtn3", "RzBitBtn1"}) {
        child<QPushButton>(button)->setFocus();
        ASSERT_EQ(form->focusWidget(), child<QPushButton>(button));
        searchByIp(SimAddress(2));
        ASSERT_EQ(form->RowCount(), 3);
        // Whether the search began from RzBitBtn3 or RzBitBtn1, focus must end in the grid so
        // Space ticks row 1.
        EXPECT_EQ(form->focusWidget(), grid)
            << "from " << button << ": " << (form->focusWidget() ? form->focusWidget()->objectName().toStdString() : "none");
        EXPECT_FALSE(form->RowTicked(1));
        QTest::keyClick(grid, Qt::Key_Space);
        EXPECT_TRUE(form->RowTicked(1)) << button;
        EXPECT_EQ(child<QLineEdit>("Edit3")->text(), server) << button;
    }
}

TEST_F(ConsoleCommands, AppliedAddressReachesTheDeviceAndTheMarkingGoes)
{
    searchByIp(SimAddress(2));
    // Changing row 1's IP marks it, leaving one entry in dict.
    editCell(form->GridCols.IpConv, 1, SimAddress(9));
    ASSERT_EQ(form->dict.size(), 1u);
    auto info = AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    EXPECT_EQ(info->message, "Настройки применены");
    EXPECT_EQ(info->title, "Информация");
    // settingsTaken lists what the device accepted; the unchanged mask and gateway go along with
    // the new address.
    const QJsonArray taken = sim.device(0).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].toObject().value("ip").toString(), SimAddress(9));
    EXPECT_EQ(taken[0].toObject().value("mask").toString(), "255.0.0.0");
    EXPECT_EQ(taken[0].toObject().value("gw").toString(), SimAddress(1));
    // Model row 0 is grid row 1; its background marking is cleared once applied.
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(form->dict.size(), 1u);  // kept: applying again re-sends it
    // The device now answers at its new address.
    searchByIp(SimAddress(9));
    // Searching the new address finds the same converter by its MAC.
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 1), "00-03-FF-10-00-01");
}

TEST_F(ConsoleCommands, ApplyingTwiceSendsTwiceAndNothingPendingIsRefused)
{
    // With no marked row, RzBitBtn9 only shows an error box.
    auto refused = AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    EXPECT_EQ(refused->message, "Ни у одного контроллера настройки не менялись");
    EXPECT_EQ(refused->title, "Ошибка");

    searchByIp(SimAddress(3));
    // A mask edit on the LAN device; applying twice must send it twice, with its address
    // unchanged.
    editCell(form->GridCols.Mask, 1, "255.255.0.0");
    for (int i = 0; i < 2; ++i) {
        AnswerNextDialog("OK");
        child<QPushButton>("RzBitBtn9")->click();
        AwaitCommand(*form);
    }
    const QJsonArray taken = sim.device(1).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 2);
    for (const QJsonValue &t : taken) {
        EXPECT_EQ(t.toObject().value("mask").toString(), "255.255.0.0");
        EXPECT_EQ(t.toObject().value("ip").toString(), SimAddress(3));
    }
}

TEST_F(ConsoleCommands, ControllerInformationRefreshesTheTickedRowsOnly)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(SimAddress(2));
    ASSERT_EQ(form->RowCount(), 3);
    form->SetCell(form->GridCols.FwVers, 1, "old");
    form->SetCell(form->GridCols.FwVers, 2, "old");
    // Only model row 1, grid row 2, is ticked. Both firmware cells are set to "old" so that a
    // refresh shows.
    grid->model()->setData(grid->model()->index(1, form->GridCols.checkbox), Qt::Checked, Qt::CheckStateRole);
    StopAll();  // a stop pressed earlier does not hinder the next command
    child<QPushButton>("RzBitBtn6")->click();
    AwaitCommand(*form);
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "old");
    // Row 2 is the bus 4 controller, whose firmware is 3.2; row 1 is unticked and keeps "old".
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "3.2");
    EXPECT_EQ(memoLines().last(), "Опрос данных контроллеров закончен");

    // With nothing ticked the line still comes.
    memo->clear();
    form->findChild<QToolButton *>("BtnChangeOptions")->click();
    child<QPushButton>("RzBitBtn6")->click();
    AwaitCommand(*form);
    EXPECT_EQ(memoLines(), QStringList{"Опрос данных контроллеров закончен"});
}

TEST_F(ConsoleCommands, WhileACommandRunsOtherCommandsWaitButStopAndTabsStayLive)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    bool checked = false;
    // The first memo change carrying the wait line is checked while the search runs. Command
    // buttons and RzToolButton3 must be off; the stop button and the tabs must be on.
    QObject::connect(memo, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (checked || !memo->toPlainText().contains("Ждите"))
            return;
        checked = true;
        EXPECT_TRUE(form->Busy());
        for (const char *name : {"RzBitBtn3", "RzBitBtn4", "RzBitBtn6", "RzBitBtn9", "RzBitBtn1"})
            EXPECT_FALSE(child<QPushButton>(name)->isEnabled()) << name;
        EXPECT_FALSE(child<QToolButton>("RzToolButton3")->isEnabled());
        EXPECT_TRUE(child<QToolButton>("RzToolButton1")->isEnabled());
        EXPECT_TRUE(child<QTabBar>("RzTabControl1")->isEnabled());
        form->N2Click();  // refused while busy: no second run inside the first
    });
    searchByIp(SimAddress(2));
    EXPECT_TRUE(checked);
    // N2Click left no information poll behind, and afterwards the buttons are back.
    EXPECT_FALSE(memo->toPlainText().contains("Опрос данных"));
    EXPECT_FALSE(form->Busy());
    EXPECT_TRUE(child<QPushButton>("RzBitBtn3")->isEnabled());
    EXPECT_EQ(form->RowCount(), 3);
}

TEST_F(ConsoleCommands, TabChangeDuringASearchStopsItAndLeavesTheNewTabEmpty)
{
    auto *tabs = child<QTabBar>("RzTabControl1");
    tabs->setCurrentIndex(1);
    QObject::connect(memo, &QPlainTextEdit::textChanged, form.get(), [&] {
        // Switching to the settings tab once the search has begun must stop it.
        if (tabs->currentIndex() == 1 && memo->toPlainText().contains("Ждите"))
            tabs->setCurrentIndex(0);
    });
    searchByIp(SimAddress(2));
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(form->RowCount(), 1);
    // The settings tab's 8 columns, with only the header and nothing from the stopped search.
    EXPECT_EQ(grid->model()->columnCount(), 8);
    EXPECT_FALSE(form->Busy());
}

TEST_F(ConsoleCommands, ClosingDuringASearchWaitsForItThenCloses)
{
    child<QTabBar>("RzTabControl1")->setCurrentIndex(1);
    QObject::connect(memo, &QPlainTextEdit::textChanged, form.get(), [&] {
        if (memo->toPlainText().contains("Ждите") && form->isVisible() && form->Busy()) {
            // Closing while busy is held back: the window stays visible and the engine's stop is
            // raised.
            form->close();
            EXPECT_TRUE(form->isVisible());
            EXPECT_TRUE(form->Boot->RunStop().Stopped());
        }
    });
    searchByIp(SimAddress(2));
    ASSERT_TRUE(WaitUntil([&] { return !form->isVisible(); }));
    // Once the search has ended the window closes and drops Boot. Config.zvf is written under the
    // test's config folder.
    EXPECT_EQ(form->Boot, nullptr);
    EXPECT_TRUE(QFile::exists(config.path() + "/ZVControllerConfig/Config.zvf"));
}

TEST_F(ConsoleCommands, WindowKeepsServingWhileAControllerIsSilent)
{
    child<QTabBar>("RzTabControl1")->setCurrentIndex(1);
    TControllerDict rows;
    TControllerData silent;
    silent.Ip = TIpv4::Parse(SimAddress(4));  // nothing listens there: every transmission times out
    silent.BusAdr = 7;
    rows["1"] = silent;
    form->FillGrid(rows);
    // The single row is ticked so the information command asks the silent controller.
    grid->model()->setData(grid->model()->index(0, form->GridCols.checkbox), Qt::Checked, Qt::CheckStateRole);
    // Four transmissions of 300 ms each: a window that kept serving saw many ticks, a
    // blocked one at most the few let through between engine steps.
    int ticksWhileBusy = 0;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] { ticksWhileBusy += form->Busy() ? 1 : 0; });
    // The probe fires every 20 ms and counts only ticks while busy. Four 300 ms waits allow about
    // 1200 / 20 = 60 ticks, and 10 is the floor.
    probe.start(20);
    child<QPushButton>("RzBitBtn6")->click();
    AwaitCommand(*form);
    EXPECT_GE(ticksWhileBusy, 10);
    EXPECT_EQ(memoLines().last(), "Опрос данных контроллеров закончен");
}

TEST_F(ConsoleCommands, AStopDuringASilentControllersWaitEndsTheCommandAndTheButtonsComeBack)
{
    child<QTabBar>("RzTabControl1")->setCurrentIndex(1);
    form->Boot->setReplyWaitMs(2000);  // the first row alone would keep the command for 8 s
    TControllerDict rows;
    TControllerData silent;
    silent.Ip = TIpv4::Parse(SimAddress(4));
    silent.BusAdr = 7;
    rows["1"] = silent;
    TControllerData answering;
    answering.Ip = TIpv4::Parse(SimAddress(2));
    answering.BusAdr = 4;
    answering.Fw = "old";
    // The silent address comes first, then the converter's bus 4 controller with firmware "old",
    // so a later refresh shows.
    rows["2"] = answering;
    form->FillGrid(rows);
    form->TickAll();
    child<QSpinBox>("RzSpinEdit1")->setValue(1);
    // One LAN device after the other, the silent one first: the information is read by the
    // search's workers, which would otherwise ask the second device at once, before the
    // stop on a loaded machine.
    form->Boot->FSearchWorkers = 1;
    child<QPushButton>("RzBitBtn6")->click();
    ASSERT_TRUE(form->Busy());
    EXPECT_FALSE(child<QPushButton>("RzBitBtn6")->isEnabled());
    ASSERT_TRUE(child<QToolButton>("RzToolButton1")->isEnabled());
    // The stop is pressed right after the command starts.
    child<QToolButton>("RzToolButton1")->click();
    ASSERT_TRUE(AwaitCommand(*form));
    EXPECT_TRUE(child<QPushButton>("RzBitBtn6")->isEnabled());
    EXPECT_TRUE(child<QPushButton>("RzBitBtn3")->isEnabled());
    EXPECT_EQ(memoLines().last(), "Опрос данных контроллеров закончен");
    // The LAN device after the stop was not asked, and its row is as it was.
    for (const QString &kind : sim.device(0).value("cmdCounts").toObject().keys())
        EXPECT_FALSE(kind.startsWith("6.")) << kind.toStdString();
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "old");
    // The next command runs in full: the stop belonged to the one before.
    form->Boot->setReplyWaitMs(300);  // before the command: its worker copies the options
    child<QPushButton>("RzBitBtn6")->click();
    ASSERT_TRUE(AwaitCommand(*form));
    // The following run, with no stop, refreshes row 2 to 3.2.
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "3.2");
}

TEST_F(ConsoleCommands, AnEditLeftOpenCountsWhenSettingsAreApplied)
{
    // The LAN device at address 3 is device 1 of the site.
    searchByIp(SimAddress(3));
    grid->setCurrentIndex(grid->model()->index(0, form->GridCols.GW));
    const QModelIndex index = grid->model()->index(0, form->GridCols.GW);
    if (!grid->indexWidget(index))
        grid->edit(grid->model()->index(0, form->GridCols.GW));
    auto *editor = qobject_cast<QLineEdit *>(grid->indexWidget(index));
    ASSERT_NE(editor, nullptr);
    // The gateway text sits in the open editor, not committed, when applying starts.
    editor->setText(SimAddress(254));
    AnswerNextDialog("OK");
    form->RzBitBtn9Click();  // as a shortcut would: the editor still open
    AwaitCommand(*form);
    // Applying closed the editor, and the gateway typed into it was sent.
    EXPECT_EQ(grid->indexWidget(index), nullptr);
    const QJsonArray taken = sim.device(1).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].toObject().value("gw").toString(), SimAddress(254));
}

namespace {

// Rows of the settings tab for the given records, as a search would list them.
void listDevices(TForm1 &form, const std::vector<TControllerData> &records)
{
    // Records are keyed by SidText, so two records with the same serial keep only the later one.
    TControllerDict devices;
    for (const TControllerData &r : records)
        devices[r.SidText()] = r;
    form.FillGrid(devices);
}

TControllerData device(const QString &ip, const QString &mac)
{
    // A settings-tab record with hw "3", the test's gateway and 255.0.0.0. Like a search by
    // address, its adapter has an empty local part.
    TControllerData rec{.Ip = TIpv4::Parse(ip), .Hw = "3", .Sid = TSerial::Parse(mac)};
    rec.Lan->GW = TIpv4::Parse(SimAddress(1));
    rec.Lan->MASK = TIpv4::Parse("255.0.0.0");
    rec.Lan->Adapter = TAdapter{QString(), ip};
    return rec;
}

}  // namespace

TEST_F(ConsoleCommands, GatewayOutsideTheSubnetIsAskedAndSentOnlyOnYes)
{
    searchByIp(SimAddress(2));
    editCell(form->GridCols.Mask, 1, "255.255.255.0");
    editCell(form->GridCols.GW, 1, "127.254.254.1");
    const QString reason = QStringLiteral("шлюз 127.254.254.1 вне подсети %1/255.255.255.0").arg(SimAddress(2));

    bool noIsDefault = false;
    std::shared_ptr<DialogSeen> box;
    // The question's No must be the default button. After No, the error box is answered from
    // inside this handler.
    auto asked = AnswerNextDialog("No", [&](QDialog *d) {
        auto *no = d->findChild<QPushButton *>("No");
        noIsDefault = no && no->isDefault();
        box = AnswerNextDialog("OK");
    });
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    EXPECT_EQ(asked->message,
              QStringLiteral("Шлюз 127.254.254.1 вне подсети %1/255.255.255.0. Применить всё равно?").arg(SimAddress(2)));
    EXPECT_TRUE(noIsDefault);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->title, "Ошибка");
    // The reason shows in the error box, the memo and the row's NetState cell, and nothing reaches
    // the device.
    EXPECT_EQ(box->message, "Настройки не отправлены:\n00-03-FF-10-00-01: " + reason);
    EXPECT_TRUE(memoLines().contains("Настройки для 00-03-FF-10-00-01 не отправлены: " + reason));
    EXPECT_TRUE(sim.device(0).value("settingsTaken").toArray().isEmpty());
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 1), reason);
    EXPECT_TRUE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());  // still waiting to be applied

    box.reset();
    // Yes sends despite the gateway; the row is then confirmed and unmarked.
    AnswerNextDialog("Yes", [&](QDialog *) { box = AnswerNextDialog("OK"); });
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->message, "Настройки применены");
    const QJsonArray taken = sim.device(0).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].toObject().value("gw").toString(), "127.254.254.1");
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 1), "Подтверждено");
    EXPECT_TRUE(memoLines().contains("Настройки для 00-03-FF-10-00-01: Подтверждено"));
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
}

TEST_F(ConsoleCommands, RefusedRowsAreListedInOneBoxAfterTheOthersWereSent)
{
    // Three listed devices; the third, at address 4, has no simulated device behind it.
    listDevices(*form, {device(SimAddress(2), "00-03-FF-10-00-01"), device(SimAddress(3), "00-03-FF-30-00-21"),
                        device(SimAddress(4), "00-03-FF-99-99-99")});
    editCell(form->GridCols.IpConv, 1, SimAddress(3));     // where the other device lives
    editCell(form->GridCols.Mask, 2, "255.255.0.0");       // a change that goes through
    editCell(form->GridCols.Mask, 3, "255.0.255.0");       // not a mask
    auto box = AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);

    const QString taken = QStringLiteral("Адрес %1 уже занят устройством 00-03-FF-30-00-21").arg(SimAddress(3));
    EXPECT_EQ(box->title, "Ошибка");
    // Both refusals share one box, shown after the valid row was sent. Rows 1 and 3 stay marked,
    // and row 2 is cleared.
    EXPECT_EQ(box->message, "Настройки не отправлены:\n00-03-FF-10-00-01: " + taken
                                + "\n00-03-FF-99-99-99: 255.0.255.0 не является маской подсети");
    EXPECT_TRUE(memoLines().contains(taken));
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 1), taken);
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 2), "Подтверждено");
    // Device 0 (address 2) took nothing; device 1 (address 3) took the mask change.
    EXPECT_TRUE(sim.device(0).value("settingsTaken").toArray().isEmpty());
    EXPECT_EQ(sim.device(1).value("settingsTaken").toArray().size(), 1);
    for (int row : {1, 3})
        EXPECT_TRUE(grid->model()->index(row - 1, 0).data(Qt::BackgroundRole).isValid()) << row;
    EXPECT_FALSE(grid->model()->index(1, 0).data(Qt::BackgroundRole).isValid());
}

TEST_F(ConsoleCommands, ADeviceThatIgnoresTheSettingsStaysMarkedUnlessConfirmationIsOff)
{
    QJsonObject ignoring = site();
    QJsonArray devices = ignoring["devices"].toArray();
    QJsonObject conv = devices[0].toObject();
    conv["ignoresSettings"] = true;
    devices[0] = conv;
    ignoring["devices"] = devices;
    // start() stops the fixture's simulator first, then runs the variant whose converter ignores
    // settings.
    ASSERT_TRUE(sim.start(ignoring));
    form->Boot->FConfirmTimeOut = 700;
    searchByIp(SimAddress(2));
    editCell(form->GridCols.Mask, 1, "255.255.0.0");
    auto box = AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    // Sent but unconfirmed: a warning box, the row keeps its marking, and NetState holds the
    // reason.
    EXPECT_EQ(box->title, "Предупреждение");
    EXPECT_EQ(box->message, "Настройки отправлены, но не подтверждены:\n00-03-FF-10-00-01: Нет ответа по новому адресу");
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 1), "Нет ответа по новому адресу");
    EXPECT_TRUE(memoLines().contains("Настройки для 00-03-FF-10-00-01: Нет ответа по новому адресу"));
    EXPECT_TRUE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());

    auto *confirm = child<QCheckBox>("RzCheckBoxConfirm");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), "Подтверждать новые настройки");
    // With confirmation off the same change counts as sent and the marking goes. By then the
    // device has taken both sends.
    confirm->setChecked(false);
    box = AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn9")->click();
    AwaitCommand(*form);
    EXPECT_EQ(box->message, "Настройки применены");
    EXPECT_EQ(form->Cell(form->GridCols.NetState, 1), "Отправлено");
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(sim.device(0).value("settingsTaken").toArray().size(), 2);
}

TEST_F(ConsoleCommands, SearchOverABlockListsTheControllersOfEveryLanDeviceThatAnswered)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    // A /28 from address 0 covers 127.A.B.0 to 127.A.B.15, so addresses 2 and 3 answer. Three
    // controllers plus the header make 4 rows.
    searchByIp(SimAddress(0) + "/28");
    ASSERT_EQ(form->RowCount(), 4);
    QStringList rows;
    for (int row = 1; row < form->RowCount(); ++row)
        rows << form->Cell(form->GridCols.IpConv, row) + '=' + form->Cell(form->GridCols.BusAdrContr, row);
    rows.sort();
    EXPECT_EQ(rows, (QStringList{SimAddress(2) + "=1", SimAddress(2) + "=4", SimAddress(3) + "=1"}));
    EXPECT_EQ(form->lastip, SimAddress(0) + "/28");

    // A block of more than 4096 addresses and a reversed range say what is wrong with them.
    const std::pair<QString, QString> refused[] = {
        {SimAddress(0) + "/19", "Диапазон больше 4096 адресов"},
        {SimAddress(9) + "-" + SimAddress(2), "Начало диапазона больше его конца"},
    };
    // /19 spans 2^13 = 8192 addresses, over the limit of 4096, and 9 to 2 runs backwards. Each
    // refusal leaves the 4 rows in place.
    for (const auto &[text, message] : refused) {
        std::shared_ptr<DialogSeen> error;
        AnswerNextDialog("OK", [&](QDialog *d) {
            d->findChild<QLineEdit *>("Edit")->setText(text);
            error = AnswerNextDialog("OK");
        });
        child<QPushButton>("RzBitBtn3")->click();
        AwaitCommand(*form);
        ASSERT_TRUE(error && error->seen) << text.toStdString();
        EXPECT_EQ(error->message, message);
    }
    EXPECT_EQ(form->RowCount(), 4);
}

TEST_F(ConsoleCommands, ZvcliAndTheWindowNameEveryHardwareCodeAndAccessPointTypeAlike)
{
    // One controller per hardware code the tables know, and two codes they do not; the
    // access-point types go round every named code and two without a name.
    const int codes[] = {0, 1, 2, 3, 4, 5, 6, 10, 11, 12, 13, 20, 21, 22, 23, 7, 99};
    const int apTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 15};
    QJsonArray controllers;
    int bus = 0;
    for (int hw : codes) {
        ++bus;
        // Buses run 1 to 17, and the serial ends with the bus in upper-case hex (bus 13 gives 0D).
        // Access-point types repeat every 9 buses.
        controllers.append(SimController(QStringLiteral("00-03-FF-40-00-%1").arg(bus, 2, 16, QLatin1Char('0')).toUpper(),
                                         bus, hw, apTypes[(bus - 1) % std::size(apTypes)]));
    }
    // A second simulator at address 5, beside the fixture's, so this site holds its own 17
    // controllers.
    SimSiteRunner codesSite;
    const QString ip = SimAddress(5);
    ASSERT_TRUE(codesSite.start(QJsonObject{
        {"devices", QJsonArray{QJsonObject{{"ip", ip}, {"mac", "00-03-FF-40-00-FF"}, {"controllers", controllers}}}}}));

    // zvcli's JSON array is keyed by serial, to compare model and access-point type names with the
    // window.
    const CliRun cli = RunZvcli({"search", "--ip", ip, "--controllers", "--json"});
    ASSERT_EQ(cli.exitCode, 0) << cli.err.toStdString();
    QMap<QString, QString> cliModels, cliTypes;  // serial -> model, access-point type
    for (const QJsonValue &v : QJsonDocument::fromJson(cli.out.toUtf8()).array()) {
        cliModels[v.toObject().value("Sid").toString()] = v.toObject().value("Model").toString();
        cliTypes[v.toObject().value("Sid").toString()] = v.toObject().value("TypeAp").toString();
    }
    ASSERT_EQ(cliModels.size(), std::size(codes)) << cli.out.toStdString();

    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(ip);
    // 1 header + 17 controllers = 18 rows.
    ASSERT_EQ(form->RowCount(), 1 + static_cast<int>(std::size(codes)));
    QMap<QString, QString> windowModels, windowTypes;
    for (int row = 1; row < form->RowCount(); ++row) {
        windowModels[form->Cell(form->GridCols.Sn, row)] = form->Cell(form->GridCols.Hv, row);
        windowTypes[form->Cell(form->GridCols.Sn, row)] = form->Cell(form->GridCols.AcsType, row);
    }

    EXPECT_EQ(windowModels, cliModels);
    EXPECT_EQ(windowTypes, cliTypes);
    // Bus 7 gets apTypes[6] = 6 and bus 9 gets apTypes[8] = 15. Bus 13 carries codes[12] = 21 and
    // bus 17 carries code 99.
    EXPECT_EQ(cliTypes.value("00-03-FF-40-00-07"), "Шкафчики");  // type 6
    EXPECT_EQ(cliTypes.value("00-03-FF-40-00-09"), "Неизв.");    // type 15
    EXPECT_EQ(cliModels.value("00-03-FF-40-00-0D"), "KD-13 v3 (GD)");  // code 21
    EXPECT_EQ(cliModels.value("00-03-FF-40-00-11"), "");               // code 99: no model
}

TEST_F(ConsoleCommands, RangeSearchListsEveryLanDeviceAndControllerAsZvcliDoes)
{
    // Converters with three controllers each, a LAN controller with one behind it and a
    // silent converter, in a range that holds addresses where nothing answers.
    QJsonArray devices;
    // Addresses 20 to 23 each hold three controllers: bus 2 of type 21, the others type 10, with
    // firmware 2.n for address n.
    for (int n = 20; n <= 23; ++n) {
        QJsonArray controllers;
        for (int bus = 1; bus <= 3; ++bus)
            controllers.append(SimController(QStringLiteral("00-03-FF-50-%1-%2").arg(n).arg(bus, 2, 10, QLatin1Char('0')),
                                             bus, bus == 2 ? 21 : 10, 0, QStringLiteral("2.%1").arg(n)));
        devices.append(QJsonObject{{"ip", SimAddress(n)}, {"mac", QStringLiteral("00-03-FF-60-00-%1").arg(n)},
                                   {"controllers", controllers}});
    }
    // Address 24 is a LAN controller with hw 12 carrying two controllers. Address 25 is silent and
    // must be missing from both listings.
    devices.append(QJsonObject{{"ip", SimAddress(24)}, {"mac", "00-03-FF-50-24-01"}, {"hw", 12},
                               {"controllers", QJsonArray{SimController("00-03-FF-50-24-01", 1, 12),
                                                          SimController("00-03-FF-50-24-02", 2, 3)}}});
    devices.append(QJsonObject{{"ip", SimAddress(25)}, {"mac", "00-03-FF-60-00-25"}, {"faults", QJsonObject{{"silent", true}}},
                               {"controllers", QJsonArray{SimController("00-03-FF-50-25-01", 1)}}});
    SimSiteRunner rangeSite;
    ASSERT_TRUE(rangeSite.start(QJsonObject{{"devices", devices}})) << rangeSite.error().toStdString();
    // The range 16 to 31 includes addresses 20 to 25 and many where nothing answers.
    const QString range = SimAddress(16) + "-" + SimAddress(31);

    // Each row as "IP=bus serial model firmware", or for a LAN device "IP serial model".
    const auto cliRows = [&](bool controllers) {
        // zvcli lists LAN devices, or with --controllers their controllers, in the same row format
        // as windowRows. Both lists are sorted before comparing.
        QStringList args{"search", "--ip", range, "--json"};
        if (controllers)
            args << "--controllers";
        const CliRun cli = RunZvcli(args);
        EXPECT_EQ(cli.exitCode, 0) << cli.err.toStdString();
        QStringList rows;
        for (const QJsonValue &v : QJsonDocument::fromJson(cli.out.toUtf8()).array()) {
            const QJsonObject r = v.toObject();
            rows << (controllers ? r["Ip"].toString() + '=' + r["BusAdr"].toString() + ' ' + r["Sid"].toString() + ' '
                                       + r["Model"].toString() + ' ' + r["Fw"].toString()
                                 : r["Ip"].toString() + ' ' + r["Sid"].toString() + ' ' + r["Model"].toString());
        }
        rows.sort();
        return rows;
    };
    const auto windowRows = [&](bool controllers) {
        QStringList rows;
        for (int row = 1; row < form->RowCount(); ++row)
            rows << (controllers ? form->Cell(form->GridCols.IpConv, row) + '=' + form->Cell(form->GridCols.BusAdrContr, row)
                                       + ' ' + form->Cell(form->GridCols.Sn, row) + ' ' + form->Cell(form->GridCols.Hv, row)
                                       + ' ' + form->Cell(form->GridCols.FwVers, row)
                                 : form->Cell(form->GridCols.IpConv, row) + ' ' + form->Cell(form->GridCols.Sn, row) + ' '
                                       + form->Cell(form->GridCols.Hv, row));
        rows.sort();
        return rows;
    };

    searchByIp(range);
    const QStringList lanDevices = windowRows(false);
    // Five LAN devices, 20 to 24; the silent one is left out.
    EXPECT_EQ(lanDevices.size(), 5) << lanDevices.join('\n').toStdString();
    EXPECT_TRUE(lanDevices.contains(SimAddress(24) + " 00-03-FF-50-24-01 KD-15 v2 (STM)")) << lanDevices.join('\n').toStdString();
    EXPECT_EQ(lanDevices, cliRows(false));

    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(range);
    const QStringList controllers = windowRows(true);
    // 4 × 3 + 2 = 14 controllers. Address 21's bus 2 row shows the type 21 model and firmware
    // 2.21.
    EXPECT_EQ(controllers.size(), 14) << controllers.join('\n').toStdString();
    EXPECT_TRUE(controllers.contains(SimAddress(21) + "=2 00-03-FF-50-21-02 KD-13 v3 (GD) 2.21"))
        << controllers.join('\n').toStdString();
    EXPECT_EQ(controllers, cliRows(true));
    EXPECT_EQ(memoLines(), QStringList({"Ждите, ищем контроллеры...", "Поиск завершен"}));
}
