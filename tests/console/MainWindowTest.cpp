// The main window without equipment: layout, tab modes, grid filling and editing,
// log routing, progress, settings file and report.
#include "ConsoleTestSupport.h"
#include "MessDlgs.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "GroupBar.h"

namespace {

// An event of a flashed target as the workers hand them to the window.
TFlashEvent Event(const QString &ip, int bus, const QString &text, int chan = -1,
                  TFlashEvent::State state = TFlashEvent::State::Progress)
{
    // The bus is narrowed to uint8_t. The parsed address is dereferenced, so every address text
    // passed here must parse. Chan -1 means the event belongs to the controller's own firmware
    // column rather than a reader channel.
    return TFlashEvent{.Target = TTarget{*TIpv4::Parse(ip), static_cast<uint8_t>(bus)}, .Chan = chan, .Status = state, .Text = text};
}

// Row 0 through Cell is the header row. Data rows start at 1 and sit at model row r-1.
QStringList headers(TForm1 &f)
{
    QStringList out;
    auto *grid = f.findChild<QTableView *>("AdvStringGrid1");
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        out << f.Cell(c, 0);
    return out;
}

// A converter device in the form tab 0 lists. With an empty adapter name, the interface column
// shows a backslash and the adapter's address. The default hw code is one that HwToModel maps to a
// model.
TControllerData lanDevice(const QString &ip, const QString &mac, const QString &hw = "3")
{
    TControllerData d;
    d.Ip = TIpv4::Parse(ip);
    d.Lan->MASK = TIpv4::Parse("255.255.255.0");
    d.Lan->GW = TIpv4::Parse("10.0.0.1");
    d.Hw = hw;
    d.Fw = "1.7";
    d.Sid = TSerial::Parse(mac);
    d.Lan->Adapter = TAdapter{QString(), ip};
    d.IsConv = true;
    return d;
}

// A controller in the form tab 1 lists. A bus text that does not parse gives bus 0. Nkey 77 is
// what the key column shows when enabled, and lan sets IsConv, shown as "+" in the Lan column.
TControllerData controller(const QString &ip, const QString &bus, const QString &sid, bool lan = false)
{
    TControllerData d;
    d.Ip = TIpv4::Parse(ip);
    d.BusAdr = ParseBusAddress(bus).value_or(0);
    d.Sid = TSerial::Parse(sid);
    d.Hw = "10";
    d.Fw = "2.15";
    d.TypeAp = "Дверь";
    d.ContrName = "К" + bus;
    d.Nkey = 77;
    d.IsConv = lan;
    return d;
}

// The window on a given tab, with a private configuration folder.
class WindowTest : public ::testing::Test {
protected:
    // The settings folder is pointed at a private temporary folder before the window is built,
    // because the window reads its settings file when constructed and writes it when closed. Each
    // test thus starts from defaults and leaves no trace. Widgets are found by object name.
    void SetUp() override
    {
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        grid = form->findChild<QTableView *>("AdvStringGrid1");
        tabs = form->findChild<QTabBar *>("RzTabControl1");
        memo = form->findChild<QPlainTextEdit *>("Memo1");
        form->show();
    }
    // Changing the tab index is what switches the window's mode: columns, groups and menu, and the
    // clearing of grid and memo.
    void toTab(int index) { tabs->setCurrentIndex(index); }
    QTemporaryDir config;
    std::unique_ptr<TForm1> form;
    QTableView *grid = nullptr;
    QTabBar *tabs = nullptr;
    QPlainTextEdit *memo = nullptr;
};

// Tab 0 with two LAN devices listed.
class NetSettingsGrid : public WindowTest {
protected:
    // Rows follow the dictionary's key order, so the first device is on row 1 and the second on
    // row 2.
    void SetUp() override
    {
        WindowTest::SetUp();
        TControllerDict d;
        d["000001"] = lanDevice("10.0.0.5", "00-03-FF-00-00-01");
        d["000002"] = lanDevice("10.0.0.6", "00-03-FF-00-00-02");
        form->FillGrid(d);
    }
    // Selects a data cell (row from 1), which opens its editor as a click would.
    QLineEdit *openEditor(int col, int row)
    {
        // Making a cell current opens its editor. If the cell was already current nothing opens,
        // so edit() is called as a second click would.
        grid->setCurrentIndex(grid->model()->index(row - 1, col));
        const QModelIndex index = grid->model()->index(row - 1, col);
        if (!grid->indexWidget(index))
            grid->edit(grid->model()->index(row - 1, col));  // already current: as a second click
        return qobject_cast<QLineEdit *>(grid->indexWidget(index));
    }
    // Types text into a cell and leaves it with Enter.
    void edit(int col, int row, const QString &text)
    {
        QLineEdit *editor = openEditor(col, row);
        ASSERT_NE(editor, nullptr);
        editor->setText(text);
        // Enter commits the text. The check that follows waits until the editor is gone, so the
        // window's validation has run before the test reads the grid.
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits and closes the editor in a queued call.
        ASSERT_TRUE(WaitUntil([&] { return !grid->indexWidget(grid->model()->index(row - 1, col)); }));
    }
};

// Tab 1 with three controllers listed.
class FirmwareGrid : public WindowTest {
protected:
    // The first two controllers share an address with different buses, and the third shares bus 3
    // with the first on another address. Events must therefore match on both address and bus.
    void SetUp() override
    {
        WindowTest::SetUp();
        toTab(1);
        TControllerDict d;
        d["1"] = controller("10.0.0.5", "3", "00-03-FF-00-00-01", true);
        d["2"] = controller("10.0.0.5", "4", "00-03-FF-00-00-02");
        d["3"] = controller("10.0.0.7", "3", "00-03-FF-00-00-03");
        form->FillGrid(d);
    }
    // Row numbers here are 1-based like Cell's, while model rows are 0-based.
    QModelIndex tick(int row) { return grid->model()->index(row - 1, form->GridCols.checkbox); }
    void setTick(int row) { grid->model()->setData(tick(row), Qt::Checked, Qt::CheckStateRole); }
    // Sorts as the operator does: clicks on the column's header until its arrow shows the order.
    void sortBy(int col, Qt::SortOrder order)
    {
        // A click on a new column may sort it ascending first, so up to two clicks reach the
        // wanted order. The asserts fail if neither does.
        QHeaderView *header = grid->horizontalHeader();
        for (int click = 0; click < 2; ++click) {
            if (header->sortIndicatorSection() == col && header->sortIndicatorOrder() == order)
                return;
            // The centre of the section in the header viewport's coordinates, where the click
            // lands.
            const QPoint centre(header->sectionViewportPosition(col) + header->sectionSize(col) / 2, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
        }
        ASSERT_EQ(header->sortIndicatorSection(), col);
        ASSERT_EQ(header->sortIndicatorOrder(), order);
    }
};

}  // namespace

// Checks the caption, the default size, the centring, that every named control exists, the order
// of the popup menu's actions, the server field defaults, the password echo mode, the spin box
// limits and the tab texts. The service group must start hidden.
TEST_F(WindowTest, StartsWithCaptionSizeNamedControlsAndTheServiceGroupHidden)
{
    EXPECT_EQ(form->windowTitle(), "ZorvanControllerConfig ver. 8.0");
    EXPECT_EQ(form->size(), QSize(1171, 642));
    // Centred on the screen's free area, frame allowance included.
    const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
    // Horizontal centring: the left margin (x minus free.x) and the right margin (free.right minus
    // x minus width) may differ by at most 20 pixels, which allows for the window frame.
    EXPECT_LE(std::abs(form->x() - free.x() - (free.right() - form->x() - form->width())), 20);
    EXPECT_GE(form->x(), free.x());
    for (const char *name : {"BtnProperties", "BtnChangeOptions", "RzToolButton1", "RzToolButton3", "RzBitBtn1",
                             "RzBitBtn2", "RzBitBtn3", "RzBitBtn4", "RzBitBtn5", "RzBitBtn6", "RzBitBtn7",
                             "RzBitBtn8", "RzBitBtn9", "RzBitBtn10", "Edit3", "Edit4", "AdvEdit1", "AdvEdit2",
                             "RzEdit1", "RzEdit2", "RzEdit5", "RzEdit6", "RzCheckBox1", "RzCheckBox2",
                             "RzCheckBox3", "RzCheckBox4", "RzCheckBox5", "RzCheckBox6", "RzCheckBox8",
                             "RzRadioButton1", "RzRadioButton2", "RzSpinEdit1", "RzSpinEdit2", "Memo1",
                             "RzProgressStatus1", "RzStatusPane1", "RzClockStatus1", "PopupMenu1"})
        EXPECT_NE(form->findChild<QWidget *>(name), nullptr) << name;
    // The menu's actions must appear exactly in this order.
    const QStringList menu = {"N1", "N3", "N2", "N4", "N11", "N21", "N31", "N41", "N5"};
    QStringList actions;
    for (QAction *a : form->findChild<QMenu *>("PopupMenu1")->actions())
        actions << a->objectName();
    EXPECT_EQ(actions, menu);
    EXPECT_TRUE(form->findChild<TRzGroup *>("RzGroup6")->isHidden());
    EXPECT_EQ(form->findChild<QLineEdit *>("Edit3")->text(), "127.0.0.1");
    EXPECT_EQ(form->findChild<QLineEdit *>("Edit4")->text(), "admin");
    EXPECT_EQ(form->findChild<QLineEdit *>("AdvEdit1")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form->findChild<QSpinBox *>("RzSpinEdit1")->value(), 30);
    EXPECT_EQ(form->findChild<QSpinBox *>("RzSpinEdit2")->maximum(), 5);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->tabText(0), "Изменение сетевых настроек");
    EXPECT_EQ(tabs->tabText(1), "Обновление прошивок");
}

// Switches tab 0 → 1 → 0 twice, so a second entry into each mode must give the same columns,
// groups and enabled buttons as the first. Entering either tab empties the grid, and entering tab
// 1 also clears the memo.
TEST_F(WindowTest, EachTabModeHasItsColumnsGroupsAndMenu)
{
    const QStringList mode0 = {"IP контр.", "Маска", "Шлюз", "Версия", "Серийный номер", "Прошивка контроллера",
                               "Интерфейс", "Состояние"};
    const QStringList mode1 = {"", "Lan", "IP контр.", "Адр. контр.", "Имя контр.", "Версия", "Серийный номер",
                               "Тип ТД", "Прошивка", "Канал RBus1", "Канал RBus2", "Канал RBus3"};
    auto group = [&](const char *n) { return form->findChild<TRzGroup *>(n); };
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(headers(*form), mode0);
        EXPECT_EQ(grid->contextMenuPolicy(), Qt::NoContextMenu);
        EXPECT_FALSE(form->findChild<QPushButton *>("RzBitBtn1")->isEnabled());
        EXPECT_FALSE(form->findChild<QLineEdit *>("Edit3")->isEnabled());
        EXPECT_TRUE(group("RzGroup1")->isOpen() && group("RzGroup1")->isEnabled());
        EXPECT_TRUE(group("RzGroup5")->isOpen() && group("RzGroup5")->isEnabled());
        for (const char *g : {"RzGroup2", "RzGroup3"})
            EXPECT_FALSE(group(g)->isOpen() || group(g)->isEnabled()) << g;
        EXPECT_TRUE(!group("RzGroup4")->isOpen() && group("RzGroup4")->isEnabled());
        form->FillGrid({{"k", lanDevice("10.0.0.5", "00-03-FF-00-00-01")}});
        memo->appendPlainText("old line");
        // A token made before the switch reads as stopped after it, so changing tabs stops a run
        // in progress.
        const TStopToken running;  // a run in progress

        toTab(1);
        EXPECT_EQ(headers(*form), mode1);
        EXPECT_EQ(grid->model()->rowCount(), 0);
        EXPECT_TRUE(memo->toPlainText().isEmpty());
        EXPECT_TRUE(running.Stopped());
        EXPECT_EQ(grid->contextMenuPolicy(), Qt::CustomContextMenu);
        EXPECT_TRUE(form->findChild<QPushButton *>("RzBitBtn1")->isEnabled());
        EXPECT_TRUE(group("RzGroup2")->isOpen() && group("RzGroup2")->isEnabled());
        EXPECT_TRUE(group("RzGroup3")->isEnabled() && !group("RzGroup3")->isOpen());
        EXPECT_FALSE(group("RzGroup5")->isOpen() || group("RzGroup5")->isEnabled());
        form->FillGrid({{"k", controller("10.0.0.5", "3", "s")}});

        toTab(0);
        // Returning to tab 0 also drops the controllers listed on tab 1.
        EXPECT_EQ(grid->model()->rowCount(), 0);
    }
}

// The key statistics box turns the engine's key collection on and adds a 13th column headed
// "Ключей". It empties the grid, so rows must be fetched again to fill that column. Turning it off
// returns to 12 columns.
TEST_F(WindowTest, KeyStatisticsOptionAddsTheKeyColumnAndEmptiesTheGrid)
{
    toTab(1);
    form->FillGrid({{"k", controller("10.0.0.5", "3", "s")}});
    auto *keys = form->findChild<QCheckBox *>("RzCheckBox6");
    keys->click();
    EXPECT_TRUE(form->Boot->EnKeyColl());
    EXPECT_EQ(grid->model()->columnCount(), 13);
    EXPECT_EQ(form->Cell(12, 0), "Ключей");
    EXPECT_EQ(grid->model()->rowCount(), 0);
    form->FillGrid({{"k", controller("10.0.0.5", "3", "s")}});
    EXPECT_EQ(form->Cell(form->GridCols.KeyCount, 1), "77");
    keys->click();
    EXPECT_FALSE(form->Boot->EnKeyColl());
    EXPECT_EQ(grid->model()->columnCount(), 12);
}

// HwToModel matches exact code strings only. A leading zero ("010"), a leading space, unknown
// codes ("7", "24") and the empty string all give an empty model, so codes are not read as
// numbers.
TEST(HwToModel, KnownCodesGiveTheirModelAndEverythingElseNothing)
{
    const std::pair<const char *, const char *> cases[] = {
        {"0", "KD-12"}, {"1", "KD-12"}, {"2", "KD-13"}, {"5", "KD-13"}, {"3", "KD-NB"}, {"4", "KD-15"},
        {"6", "KD-22"}, {"10", "KD-12 v2 (STM)"}, {"11", "KD-13 v2 (STM)"}, {"12", "KD-15 v2 (STM)"},
        {"13", "KD-22 v2 (STM)"}, {"20", "KD-12 v3 (GD)"}, {"21", "KD-13 v3 (GD)"}, {"22", "KD-15 v3 (GD)"},
        {"23", "KD-22 v3 (GD)"}, {"7", ""}, {"", ""}, {"010", ""}, {" 1", ""}, {"24", ""},
    };
    for (const auto &[hw, model] : cases)
        EXPECT_EQ(TForm1::HwToModel(hw), QString::fromUtf8(model)) << hw;
}

// Three rows: header plus two devices. Only the first three columns (address, mask, gateway) take
// edits.
TEST_F(NetSettingsGrid, FillsRowsInDictionaryOrderWithEditableAddressCellsOnly)
{
    ASSERT_EQ(form->RowCount(), 3);
    EXPECT_EQ(form->Cell(0, 1), "10.0.0.5");
    EXPECT_EQ(form->Cell(1, 1), "255.255.255.0");
    EXPECT_EQ(form->Cell(2, 1), "10.0.0.1");
    EXPECT_EQ(form->Cell(3, 1), "KD-NB");
    EXPECT_EQ(form->Cell(4, 2), "00-03-FF-00-00-02");
    // With an empty adapter name the interface column shows a backslash and the adapter's address.
    EXPECT_EQ(form->Cell(6, 2), "\\10.0.0.6");
    for (int c = 0; c < grid->model()->columnCount(); ++c)
        EXPECT_EQ(bool(grid->model()->index(0, c).flags() & Qt::ItemIsEditable), c <= 2) << c;
}

// An address with only three parts is refused with a modal error. The cell gets its old text back,
// no pending change is recorded, and the row keeps its plain background.
TEST_F(NetSettingsGrid, BadAddressIsRestoredWithAnError)
{
    // The answer is arranged before the edit because the dialog is modal and would otherwise block
    // the test.
    auto seen = AnswerNextDialog("OK");
    edit(0, 1, "192.168.1");
    ASSERT_TRUE(WaitUntil([&] { return seen->seen; }));
    EXPECT_EQ(seen->message, "Неправильный формат IP адреса");
    EXPECT_EQ(seen->title, "Ошибка");
    EXPECT_EQ(form->Cell(0, 1), "10.0.0.5");
    EXPECT_TRUE(form->dict.empty());
    // Refused where it was typed: the record never held it, and the row is not marked.
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
}

// Mask and gateway are checked with the same message as the address. After two refused edits, a
// valid address edit on the same row still records one entry whose mask is the unchanged one.
TEST_F(NetSettingsGrid, BadMaskOrGatewayIsRefusedInPlaceAndAGoodEditOfTheRowStillCounts)
{
    for (const int col : {1, 2}) {
        auto seen = AnswerNextDialog("OK");
        edit(col, 1, "255.255.0");
        ASSERT_TRUE(WaitUntil([&] { return seen->seen; }));
        EXPECT_EQ(seen->message, "Неправильный формат IP адреса");
        EXPECT_TRUE(form->dict.empty());
    }
    EXPECT_EQ(form->Cell(1, 1), "255.255.255.0");
    EXPECT_EQ(form->Cell(2, 1), "10.0.0.1");
    // Only the address changes here, yet the recorded mask is the grid's current value rather than
    // the refused text.
    edit(0, 1, "10.0.0.17");
    ASSERT_EQ(form->dict.size(), 1u);
    EXPECT_EQ(form->dict.begin()->second.Ip, TIpv4::Parse("10.0.0.17"));
    EXPECT_EQ(TextOf(form->dict.begin()->second.Lan->MASK), "255.255.255.0");
}

// Retyping the same address, or clearing a cell, records nothing and raises no dialog, so empty
// text is not treated as a bad address.
TEST_F(NetSettingsGrid, SameOrEmptyTextRecordsNothing)
{
    edit(0, 1, "10.0.0.5");
    edit(1, 2, "");
    // Lets any queued dialog or edit handling run before the checks.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->dict.empty());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_FALSE(grid->model()->index(0, 0).data(Qt::BackgroundRole).isValid());
}

// Pending changes are kept per device in dict, keyed by the serial text. Two gateway edits and an
// address edit on row 2 give one entry holding the last gateway, the new address, the unchanged
// mask and the adapter text. Hw, Fw and IsConv stay empty or false. Every cell of row 2 is marked
// with the edit colour, and row 1 stays plain.
TEST_F(NetSettingsGrid, TwoEditsOfOneRowGiveOnePendingEntryAndMarkTheRow)
{
    edit(2, 2, "10.0.0.254");
    edit(2, 2, "10.0.0.253");
    edit(0, 2, "10.0.0.16");
    ASSERT_EQ(form->dict.size(), 1u);
    const TControllerData &rec = form->dict.at("00-03-FF-00-00-02");
    EXPECT_EQ(rec.IpText(), "10.0.0.16");
    EXPECT_EQ(TextOf(rec.Lan->GW), "10.0.0.253");
    EXPECT_EQ(TextOf(rec.Lan->MASK), "255.255.255.0");
    EXPECT_EQ(rec.Lan->Adapter.Text(), "\\10.0.0.6");
    EXPECT_TRUE(rec.Hw.isEmpty() && rec.Fw.isEmpty() && !rec.IsConv);
    for (int c = 0; c < grid->model()->columnCount(); ++c) {
        EXPECT_EQ(grid->model()->index(1, c).data(Qt::BackgroundRole).value<QBrush>().color(), QColor(0xA6, 0xCA, 0xF0)) << c;
        EXPECT_FALSE(grid->model()->index(0, c).data(Qt::BackgroundRole).isValid()) << c;
    }
}

// The editor's character filter drops letters, commas and spaces as they are typed, so the mixed
// keystrokes leave only digits and dots forming a full mask.
TEST_F(NetSettingsGrid, OnlyAddressCharactersCanBeTyped)
{
    QLineEdit *editor = openEditor(1, 1);
    ASSERT_NE(editor, nullptr);
    editor->clear();
    QTest::keyClicks(editor, "25a5.2x55,.255 .0");
    EXPECT_EQ(editor->text(), "255.255.255.0");
    // Backspace still removes the last character after filtering.
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(editor->text(), "255.255.255.");
}

// Tab 1 fill: IsConv shows as "+", the name column shows ContrName ("К" plus the bus), and hw "10"
// maps to its model. Every tick box starts unchecked and the address column is read-only.
// BtnProperties ticks all rows and BtnChangeOptions unticks them all.
TEST_F(FirmwareGrid, FillsControllersWithUntickedBoxesAndTickButtonsWork)
{
    ASSERT_EQ(form->RowCount(), 4);
    EXPECT_EQ(form->Cell(form->GridCols.IsConv, 1), "+");
    EXPECT_EQ(form->Cell(form->GridCols.IsConv, 2), "");
    EXPECT_EQ(form->Cell(form->GridCols.NameContr, 2), "К4");
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 1), "KD-12 v2 (STM)");
    EXPECT_EQ(form->Cell(form->GridCols.AcsType, 3), "Дверь");
    for (int r = 1; r <= 3; ++r) {
        EXPECT_EQ(tick(r).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
        EXPECT_FALSE(grid->model()->index(r - 1, 2).flags() & Qt::ItemIsEditable);
    }
    form->findChild<QToolButton *>("BtnProperties")->click();
    for (int r = 1; r <= 3; ++r)
        EXPECT_TRUE(form->RowTicked(r));
    form->findChild<QToolButton *>("BtnChangeOptions")->click();
    for (int r = 1; r <= 3; ++r)
        EXPECT_FALSE(form->RowTicked(r));
}

// Space toggles the tick of the current row whichever of the serial, tick box or address columns
// holds the focus, and a second Space unticks it. Other rows are untouched.
TEST_F(FirmwareGrid, SpaceTicksTheFocusedRowWhicheverCellHasTheFocus)
{
    grid->setFocus();
    for (int col : {int(form->GridCols.Sn), int(form->GridCols.checkbox), int(form->GridCols.IpConv)}) {
        grid->setCurrentIndex(grid->model()->index(1, col));
        QTest::keyClick(grid, Qt::Key_Space);
        EXPECT_TRUE(form->RowTicked(2)) << col;
        EXPECT_FALSE(form->RowTicked(1)) << col;
        EXPECT_FALSE(form->RowTicked(3)) << col;
        QTest::keyClick(grid, Qt::Key_Space);
        EXPECT_FALSE(form->RowTicked(2)) << col;
    }
    // Other keys still type nothing into the firmware grid.
    QTest::keyClick(grid, Qt::Key_A);
    // The A key neither started an edit nor changed the address cell.
    EXPECT_EQ(form->Cell(form->GridCols.IpConv, 2), "10.0.0.5");
}

// The bus cell is rewritten as "03" after filling, and an event for bus 3 still finds row 3. The
// match therefore does not compare the bus texts as they are written.
TEST_F(FirmwareGrid, EventsFindARowWhoseBusAddressIsWrittenWithALeadingZero)
{
    form->SetCell(form->GridCols.BusAdrContr, 3, "03");
    form->ShowFlashEvent(Event("10.0.0.7", 3, "40%"));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 3), "40%");
}

// Enter on a focused push button presses it. With no pending network changes, the apply button
// reports that nothing changed. Keypad Enter on a tool button presses it too, ticking the row.
TEST_F(WindowTest, EnterPressesTheFocusedButton)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto *apply = form->findChild<QPushButton *>("RzBitBtn9");
    apply->setFocus();
    ASSERT_TRUE(apply->hasFocus());
    auto seen = AnswerNextDialog("OK");
    QTest::keyClick(apply, Qt::Key_Return);
    EXPECT_TRUE(seen->seen);
    EXPECT_EQ(seen->message, "Ни у одного контроллера настройки не менялись");
    // The tool bar's buttons too.
    toTab(1);
    form->FillGrid({{"k", controller("10.0.0.5", "3", "s")}});
    auto *tickAll = form->findChild<QToolButton *>("BtnProperties");
    tickAll->setFocus();
    QTest::keyClick(tickAll, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(form->RowTicked(1));
}

// Each control is grabbed as an image without focus and again with tab focus, and the two images
// must differ. The memo takes focus between rounds so every control starts unfocused. The group's
// title button is included with the others.
TEST_F(WindowTest, TheFocusedControlLooksDifferent)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    toTab(1);
    QList<QWidget *> controls;
    for (const char *name : {"RzBitBtn3", "RzBitBtn2", "BtnProperties", "RzToolButton1", "RzCheckBox1", "Edit3",
                             "RzTabControl1"})
        controls << form->findChild<QWidget *>(name);
    controls << form->findChild<TRzGroup *>("RzGroup2")->findChild<QToolButton *>("title");
    auto *elsewhere = form->findChild<QWidget *>("Memo1");
    for (QWidget *w : controls) {
        ASSERT_NE(w, nullptr);
        elsewhere->setFocus();
        const QImage plain = w->grab().toImage();
        w->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(w->hasFocus()) << w->objectName().toStdString();
        const QImage focused = w->grab().toImage();
        EXPECT_NE(plain, focused) << w->objectName().toStdString();
    }
}

// AddLog also appends each memo line to a daily file memo-<ISO date>.log under FMemoLog.Folder,
// prefixed with hh:mm:ss. A text with a newline becomes two file lines. A flash event is not
// written, and a double-click clears the memo but not the file, so four lines are expected.
TEST_F(WindowTest, EveryMemoLineIsKeptInTheFileOfTheDayAndADoubleClickClearsOnlyTheMemo)
{
    QTemporaryDir data;
    form->FMemoLog.Folder = data.filePath("logs");
    const QDateTime before = QDateTime::currentDateTime();
    form->AddLog("Поиск завершен");
    form->AddLog("Первая\nвторая");
    form->ShowFlashEvent(Event("10.0.0.5", 3, "40%"));  // an event is no memo line
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    form->AddLog("После очистки");

    QFile file(TMemoLog::PathFor(form->FMemoLog.Folder, QDate::currentDate()));
    // If midnight passed during the test, the lines are in the file named for the earlier day.
    if (!file.exists())  // the day changed under the test
        file.setFileName(TMemoLog::PathFor(form->FMemoLog.Folder, before.date()));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    EXPECT_TRUE(file.fileName().endsWith("memo-" + before.date().toString(Qt::ISODate) + ".log")
                || file.fileName().endsWith("memo-" + QDate::currentDate().toString(Qt::ISODate) + ".log"));
    const QStringList lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    const QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d (.*)$");
    QStringList texts;
    for (const QString &line : lines) {
        const QRegularExpressionMatch m = stamped.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        texts << m.captured(1);
    }
    EXPECT_EQ(texts, (QStringList{"Поиск завершен", "Первая", "вторая", "После очистки"}));
}

// A log folder below a regular file cannot be created. The memo then holds both lines and one
// warning between them, three lines in all, so the failure is reported on the first write only.
TEST_F(WindowTest, AMemoLogThatCannotBeWrittenIsSaidOnceInTheMemo)
{
    QTemporaryDir data;
    QFile blocker(data.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    form->FMemoLog.Folder = data.filePath("file/logs");  // under a file: cannot be made
    form->AddLog("один");
    form->AddLog("два");
    const QStringList lines = memo->toPlainText().split('\n');
    EXPECT_EQ(lines.size(), 3) << memo->toPlainText().toStdString();
    EXPECT_EQ(lines.count("один"), 1);
    EXPECT_EQ(lines.count("два"), 1);
    EXPECT_TRUE(lines.at(1).startsWith("Не удалось записать журнал в ")) << lines.at(1).toStdString();
}

// After the refill, rows 1 and 2 share one address and bus. UpdateGridInfo writes the twin's
// serial, firmware, model and type into row 1 only and leaves row 2 as filled. The stranger
// matches no row and changes nothing.
TEST_F(FirmwareGrid, UpdateGridInfoWritesTheFirstMatchingRowOnly)
{
    TControllerData twin = controller("10.0.0.5", "4", "00-03-FF-00-00-09");
    form->FillGrid({{"a", controller("10.0.0.5", "4", "00-03-FF-00-00-01")}, {"b", controller("10.0.0.5", "4", "00-03-FF-00-00-02")}});
    twin.Fw = "3.00";
    twin.Hw = "22";
    twin.TypeAp = "Лифт";
    TControllerData stranger = controller("10.9.9.9", "1", "x");
    // "22" maps to the model checked below, as in the HwToModel table.
    form->UpdateGridInfo({{"1", twin}, {"2", stranger}});
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 1), "00-03-FF-00-00-09");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "3.00");
    EXPECT_EQ(form->Cell(form->GridCols.Hv, 1), "KD-15 v3 (GD)");
    EXPECT_EQ(form->Cell(form->GridCols.AcsType, 1), "Лифт");
    EXPECT_EQ(form->Cell(form->GridCols.Sn, 2), "00-03-FF-00-00-02");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "2.15");
}

// ShowFlashEvent finds the row for an address and bus through an index. The index must stay right
// after the operator sorts the grid and after FillGrid replaces the rows.
TEST_F(FirmwareGrid, EventsFindTheirRowsAfterTheGridWasSortedOrRefilled)
{
    // The row that shows a pair, looked up here by reading every row.
    const auto fwOf = [&](const QString &ip, const QString &bus) {
        for (int row = 1; row < form->RowCount(); ++row)
            if (form->Cell(form->GridCols.IpConv, row) == ip && form->Cell(form->GridCols.BusAdrContr, row) == bus)
                return form->Cell(form->GridCols.FwVers, row);
        return QStringLiteral("<no row>");
    };
    // The first event builds the index before any sorting, so a stale index would show up below.
    form->ShowFlashEvent(Event("10.0.0.5", 4, "10%"));  // the index is built here
    sortBy(form->GridCols.IpConv, Qt::DescendingOrder);
    ASSERT_EQ(form->Cell(form->GridCols.IpConv, 1), "10.0.0.7");
    // Counts dataChanged signals: one event must emit exactly one signal whose top-left and
    // bottom-right are the same firmware cell.
    QSignalSpy repainted(grid->model(), &QAbstractItemModel::dataChanged);
    form->ShowFlashEvent(Event("10.0.0.7", 3, "40%"));
    // One event, one cell of one row to repaint.
    ASSERT_EQ(repainted.size(), 1);
    EXPECT_EQ(repainted.at(0).at(0).toModelIndex(), grid->model()->index(0, form->GridCols.FwVers));
    EXPECT_EQ(repainted.at(0).at(1).toModelIndex(), grid->model()->index(0, form->GridCols.FwVers));
    // After the sort this pair is no longer on row 1. Its event must reach its new row and leave
    // row 1's text alone.
    form->ShowFlashEvent(Event("10.0.0.5", 4, "50%"));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "40%");
    EXPECT_EQ(fwOf("10.0.0.5", "4"), "50%");
    EXPECT_EQ(fwOf("10.0.0.5", "3"), "2.15");

    // Refilled with other rows, which keep the operator's order (addresses descending, rows
    // of one address in the dictionary's order), and two rows sharing a pair: the upper one
    // takes the event.
    TControllerDict d;
    // Keys a, b and c: a and c share an address and bus, and b's address sorts below theirs. The
    // descending order puts rows as a, c, b.
    d["a"] = controller("10.0.0.9", "1", "00-03-FF-00-00-01");
    d["b"] = controller("10.0.0.5", "4", "00-03-FF-00-00-02");
    d["c"] = controller("10.0.0.9", "1", "00-03-FF-00-00-03");
    form->FillGrid(d);
    ASSERT_EQ((QStringList{form->Cell(form->GridCols.Sn, 1), form->Cell(form->GridCols.Sn, 2),
                           form->Cell(form->GridCols.Sn, 3)}),
              (QStringList{"00-03-FF-00-00-01", "00-03-FF-00-00-03", "00-03-FF-00-00-02"}));
    // This pair is no longer in the grid, so its event is dropped and changes no cell.
    form->ShowFlashEvent(Event("10.0.0.7", 3, "60%"));
    form->ShowFlashEvent(Event("10.0.0.5", 4, "70%"));
    // Of the two rows sharing this pair, the upper one, a on row 1, takes the event, and row 2
    // keeps its version.
    form->ShowFlashEvent(Event("10.0.0.9", 1, "80%"));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 3), "70%");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "80%");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "2.15");
    // Sorting by serial descending puts c on top. The next event for the shared pair goes to c on
    // row 1, while a, now on row 3, keeps its earlier text.
    sortBy(form->GridCols.Sn, Qt::DescendingOrder);  // third, second, first
    ASSERT_EQ(form->Cell(form->GridCols.Sn, 1), "00-03-FF-00-00-03");
    form->ShowFlashEvent(Event("10.0.0.9", 1, "90%"));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "90%");
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 3), "80%");
}

// Channel 0, 1 and 2 go to the RBus1, RBus2 and RBus3 columns, channel -1 to the firmware column,
// and an unknown channel changes nothing. Only the Done state unticks a row; Failed, and Info with
// the same text, leave the tick. An event for an unknown address changes nothing, and AddLog of an
// empty text adds no memo line.
TEST_F(FirmwareGrid, EventsGoIntoTheirCellsAndPlainLinesIntoTheMemo)
{
    using S = TFlashEvent::State;
    // Rows 2 and 3 are ticked so the test can see which states untick them.
    setTick(2);
    setTick(3);
    form->ShowFlashEvent(Event("10.0.0.5", 3, "40%"));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "40%");
    form->ShowFlashEvent(Event("10.0.0.5", 4, "Ожидает прошивки", 1, S::Waiting));
    EXPECT_EQ(form->Cell(form->GridCols.RBus2, 2), "Ожидает прошивки");
    form->ShowFlashEvent(Event("10.0.0.5", 4, " v1.2", 0, S::Info));
    EXPECT_EQ(form->Cell(form->GridCols.RBus1, 2), " v1.2");
    form->ShowFlashEvent(Event("10.0.0.5", 4, "ok", 2, S::Info));
    EXPECT_EQ(form->Cell(form->GridCols.RBus3, 2), "ok");
    // A channel index past the three RBus columns.
    form->ShowFlashEvent(Event("10.0.0.5", 4, "ignored", 7, S::Info));  // a channel the window has not
    form->ShowFlashEvent(Event("10.0.0.7", 3, "Завершено c ошибкой", -1, S::Failed));
    EXPECT_TRUE(form->RowTicked(3));
    // Done unticks the row; a text that reads "Завершено" in another state does not.
    form->ShowFlashEvent(Event("10.0.0.7", 3, "Завершено", -1, S::Info));
    // The text matches the Done event's text, yet the Info state keeps row 3 ticked.
    EXPECT_TRUE(form->RowTicked(3));
    form->ShowFlashEvent(Event("10.0.0.5", 4, "Завершено", -1, S::Done));
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 2), "Завершено");
    EXPECT_FALSE(form->RowTicked(2));
    form->ShowFlashEvent(Event("10.1.1.1", 3, "50%"));
    form->AddLog("");
    EXPECT_TRUE(memo->toPlainText().isEmpty());
    EXPECT_EQ(form->Cell(form->GridCols.FwVers, 1), "40%");
    EXPECT_EQ(form->Cell(form->GridCols.RBus1, 2), " v1.2");
    EXPECT_EQ(form->Cell(form->GridCols.RBus3, 2), "ok");
    form->AddLog("Поиск завершен");
    form->AddLog(" второй & строкой");
    EXPECT_EQ(memo->toPlainText(), "Поиск завершен\n второй & строкой");
    QTest::mouseDClick(memo->viewport(), Qt::LeftButton);
    EXPECT_TRUE(memo->toPlainText().isEmpty());
}

// ShowPrg(position, text, total) changes only what is asked. A negative position keeps the
// position, a total of -1 keeps the total, and a single space keeps the pane text, while an empty
// text clears it. Two of eight parts is 25 percent, and the bar's text reads "5 из 8". ShowPrg(0,
// "", 0) resets the bar and pane.
TEST_F(WindowTest, ShowPrgSetsOnlyWhatItsArgumentsAsk)
{
    auto *bar = form->findChild<TRzProgressStatus *>("RzProgressStatus1");
    auto *pane = form->findChild<QLabel *>("RzStatusPane1");
    form->ShowPrg(0, "Ищем", 8);
    form->ShowPrg(2, " ", -1);
    EXPECT_EQ(bar->totalParts(), 8);
    EXPECT_EQ(bar->partsComplete(), 2);
    EXPECT_EQ(bar->percent(), 25);
    EXPECT_EQ(pane->text(), "Ищем");
    form->ShowPrg(5, " ", -1);
    EXPECT_EQ(bar->partsComplete(), 5);
    EXPECT_EQ(bar->totalParts(), 8);
    EXPECT_EQ(pane->text(), "Ищем");
    form->ShowPrg(-1, "Шаг", -1);
    EXPECT_EQ(bar->partsComplete(), 5);
    EXPECT_EQ(pane->text(), "Шаг");
    EXPECT_TRUE(bar->text().contains("5 из 8"));
    form->ShowPrg(0, "", 0);
    EXPECT_EQ(bar->totalParts(), 0);
    EXPECT_EQ(bar->partsComplete(), 0);
    EXPECT_EQ(bar->percent(), 0);
    EXPECT_EQ(pane->text(), "");
}

// The window is rebuilt with a Cyrillic settings folder. Construction creates the folder but
// writes no file, and close writes the file. A second window must read every value back, except
// the password, which is never saved and comes back empty.
TEST_F(WindowTest, SettingsSurviveARestartInAFolderWithCyrillicLetters)
{
    QTemporaryDir home;
    const QString base = home.filePath("Настройки инженера");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(base));
    form = std::make_unique<TForm1>();  // creates the missing folder, keeps the defaults
    const QString file = base + "/ZVControllerConfig/Config.zvf";
    EXPECT_TRUE(QFileInfo(base + "/ZVControllerConfig").isDir());
    EXPECT_FALSE(QFile::exists(file));
    form->CurDir_cntr = "/srv/Прошивки/контроллеры";
    form->CurDir_rdr = "C:\\Считыватели";
    form->lastip = "10.0.0.5";
    form->findChild<QLineEdit *>("Edit3")->setText("сервер.local");
    form->findChild<QLineEdit *>("Edit4")->setText("оператор");
    form->findChild<QLineEdit *>("AdvEdit1")->setText("secret");
    form->findChild<QLineEdit *>("AdvEdit2")->setText("123");
    form->close();
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("{\"lastip\":\"10.0.0.5\",\"key\":\"123\",\"url\":\"\\u0441"));
    // The backslash of the reader folder is escaped in the JSON.
    EXPECT_TRUE(bytes.contains("\"lastDirRdr\":\"C:\\\\\\u0421"));
    // The typed password must not appear anywhere in the file.
    EXPECT_FALSE(bytes.contains("secret"));

    auto again = std::make_unique<TForm1>();
    EXPECT_EQ(again->CurDir_cntr, "/srv/Прошивки/контроллеры");
    EXPECT_EQ(again->CurDir_rdr, "C:\\Считыватели");
    EXPECT_EQ(again->lastip, "10.0.0.5");
    EXPECT_EQ(again->findChild<QLineEdit *>("Edit3")->text(), "сервер.local");
    EXPECT_EQ(again->findChild<QLineEdit *>("Edit4")->text(), "оператор");
    EXPECT_EQ(again->findChild<QLineEdit *>("AdvEdit1")->text(), "");
    EXPECT_EQ(again->findChild<QLineEdit *>("AdvEdit2")->text(), "123");
}

// A truncated object and a JSON array cannot be read. The window then starts with defaults, says
// "не прочитан" in the memo, and keeps the exact bytes in Config.zvf.bad. Readable objects raise
// no message and leave no .bad file, and fields they lack take defaults. After every case the
// window writes a fresh settings file on close.
TEST_F(WindowTest, BrokenOrEmptySettingsFallBackToTheDefaultsAndAnUnreadableFileIsKept)
{
    const QString dir = config.path() + "/ZVControllerConfig";
    struct Case {
        const char *content;
        const char *key;
        bool unreadable;
    } cases[] = {
        {"{\"lastip\":\"1.2.3.4\",\"key\":\"0\",\"url\":\"\",\"login\":\"\"", "", true},   // cut short
        {"{\"lastip\":\"1.2.3.4\",\"key\":\"0\",\"url\":\"\",\"login\":\"\"}", "98706", false},
        {"[\"not an object\"]", "", true},
        {"{\"key\":\"555\"}", "555", false},
    };
    for (const Case &c : cases) {
        // Removing .bad each round keeps a leftover from an earlier case from satisfying the
        // check.
        QFile::remove(dir + "/Config.zvf.bad");
        QFile f(dir + "/Config.zvf");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.content);
        f.close();
        {
            // The window lives in its own scope so that it has closed, and written its settings,
            // before the files are checked.
            TForm1 w;
            EXPECT_EQ(w.findChild<QLineEdit *>("Edit3")->text(), "127.0.0.1") << c.content;
            EXPECT_EQ(w.findChild<QLineEdit *>("Edit4")->text(), "admin") << c.content;
            EXPECT_EQ(w.findChild<QLineEdit *>("AdvEdit2")->text(), c.key) << c.content;
            EXPECT_TRUE(w.CurDir_cntr.isEmpty());
            const QString memoText = w.findChild<QPlainTextEdit *>("Memo1")->toPlainText();
            EXPECT_EQ(memoText.contains("не прочитан"), c.unreadable) << c.content;
            w.close();
        }
        // The window wrote its settings anew; what could not be read is kept beside them.
        QFile bad(dir + "/Config.zvf.bad");
        // The .bad file exists only for the unreadable cases.
        EXPECT_EQ(bad.exists(), c.unreadable) << c.content;
        if (c.unreadable) {
            ASSERT_TRUE(bad.open(QIODevice::ReadOnly));
            EXPECT_EQ(bad.readAll(), QByteArray(c.content));
        }
        QFile written(dir + "/Config.zvf");
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_TRUE(written.readAll().startsWith("{\"lastip\""));
    }
}

// The report button writes the grid to ControllerConfigLog.html in FProgramDir. It hands the path
// to FOpenReport, replaced here so no viewer starts, and names the path in the memo. The file
// holds the escaped adapter name, the header texts and the edited row's colour. Header plus one
// device give two rows.
TEST_F(NetSettingsGrid, ReportIsTheGridAsAnEscapedUtf8TableAndIsOpened)
{
    QTemporaryDir out;
    form->FProgramDir = out.path();
    QString opened;
    form->FOpenReport = [&](const QString &path) {
        opened = path;
        return true;
    };
    TControllerDict d;
    TControllerData odd = lanDevice("10.0.0.5", "00-03-FF-00-00-01");
    odd.Lan->Adapter = TAdapter{"<b>eth0</b> & \"Сеть\"", "10.0.0.5"};
    d["x"] = odd;
    form->FillGrid(d);
    // Editing the gateway marks the row, so its colour appears in the report's style block.
    edit(2, 1, "10.0.0.9");
    form->findChild<QToolButton *>("RzToolButton3")->click();
    const QString path = out.path() + "/ControllerConfigLog.html";
    EXPECT_EQ(opened, path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(html.contains("&lt;b&gt;eth0&lt;/b&gt; &amp; &quot;Сеть&quot;"));
    EXPECT_TRUE(html.contains(">Прошивка контроллера</td>"));
    EXPECT_TRUE(html.contains("background-color: #a6caf0"));
    EXPECT_EQ(html.count("<tr>"), 2);
    EXPECT_TRUE(memo->toPlainText().contains(path));
}

// RzCheckBox4 sets the engine's NeedLog. RzCheckBox5 sets it again even after it was cleared from
// outside, and unticking RzCheckBox4 clears it.
TEST_F(WindowTest, LoggingOptionSetsTheEnginesVerboseLogAndTheServerOptionRepeatsIt)
{
    toTab(1);
    auto *verbose = form->findChild<QCheckBox *>("RzCheckBox4");
    auto *serverOnly = form->findChild<QCheckBox *>("RzCheckBox5");
    verbose->click();
    EXPECT_TRUE(form->Boot->NeedLog());
    // NeedLog is cleared directly so that the second box's click has an effect to show.
    form->Boot->setNeedLog(false);
    serverOnly->click();
    EXPECT_TRUE(form->Boot->NeedLog());
    verbose->click();
    EXPECT_FALSE(form->Boot->NeedLog());
}
