// The window's firmware, reader, reboot and test-key commands against simulated equipment.
#include "BusTarget.h"
#include "CliRunner.h"
#include "ConsoleTestSupport.h"
#include "FlashPlan.h"
#include "MessDlgs.h"
#include "Messages.h"
#include "SimFixture.h"
#include "StatusColumns.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QStatusBar>
#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

namespace {

const QString Waiting = QStringLiteral("Ожидает прошивки");
const QString Done = QStringLiteral("Завершено");

int FirmwareImages(const QJsonObject &controller)
{
    return controller.value("firmware").toObject().value("images").toInt();
}

QByteArray pattern(int size)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    return b;
}

// A converter with controllers 1 and 2, and a LAN controller (bus 1) with one more
// controller behind it (bus 5) and readers on channels 0 (answering), 1 (silent) and 2.
QJsonObject site()
{
    QJsonObject conv{{"ip", SimAddress(2)}, {"mac", "00-03-FF-10-00-01"},
                     {"controllers", QJsonArray{SimController("00-03-FF-00-10-01", 1),
                                                SimController("00-03-FF-00-10-02", 2)}}};
    QJsonObject lan{{"ip", SimAddress(3)}, {"mac", "00-03-FF-20-00-07"},
                    {"controllers", QJsonArray{SimController("00-03-FF-20-00-07", 1),
                                               SimController("00-03-FF-00-20-05", 5)}},
                    {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}},
                                           QJsonObject{{"chan", 1}, {"silent", true}},
                                           QJsonObject{{"chan", 2}, {"type", 14}, {"fw", "2.17"}}}}};
    return QJsonObject{{"devices", QJsonArray{conv, lan}}};
}

// The fixture's site where the controller behind the LAN controller (bus 5) takes its
// image and then never answers again: its worker waits for it until stopped.
QJsonObject siteWithOneGoneAfterFlash()
{
    QJsonObject s = site();
    QJsonArray devices = s.value("devices").toArray();
    QJsonObject lan = devices.at(1).toObject();
    QJsonArray controllers = lan.value("controllers").toArray();
    QJsonObject gone = controllers.at(1).toObject();
    gone["silentAfterFlash"] = true;
    controllers[1] = gone;
    lan["controllers"] = controllers;
    devices[1] = lan;
    s["devices"] = devices;
    return s;
}

class ConsoleFirmware : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.start(site()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->setReplyWaitMs(300);
        form->FRetryPauseMs = 100;
        form->FOpenFirmware = [this](const QString &folder) {
            offeredFolder = folder;
            return nextFile;
        };
        grid = form->findChild<QTableView *>("AdvStringGrid1");
        memo = form->findChild<QPlainTextEdit *>("Memo1");
        form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
        // Rows 1..4: converter bus 1 and 2, the LAN controller, the controller behind it.
        TControllerDict T;
        const auto add = [&](const char *key, const QString &ip, const char *bus, bool lan) {
            TControllerData r;
            r.Ip = TIpv4::Parse(ip);
            r.BusAdr = ParseBusAddress(QString::fromLatin1(bus)).value_or(0);
            r.IsConv = lan;
            T[QString::fromLatin1(key)] = r;
        };
        add("1", SimAddress(2), "1", false);
        add("2", SimAddress(2), "2", false);
        add("3", SimAddress(3), "1", true);
        add("4", SimAddress(3), "5", false);
        form->FillGrid(T);
        // Every change of a cell's text, in order: what the grid showed over time.
        QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, grid,
                         [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                                 for (int c = topLeft.column(); c <= bottomRight.column(); ++c) {
                                     QStringList &seen = history[{row + 1, c}];
                                     const QString text = form->Cell(c, row + 1);
                                     if (seen.isEmpty() || seen.last() != text)
                                         seen << text;
                                 }
                         });
    }

    template <class T>
    T *child(const char *name) { return form->findChild<T *>(name); }
    void trigger(const char *action) { child<QAction>(action)->trigger(); }
    int col(const char *header) const
    {
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->model()->headerData(c, Qt::Horizontal).toString() == QString::fromUtf8(header))
                return c;
        return -1;
    }
    void tick(std::initializer_list<int> rows)
    {
        for (int row : rows)
            form->GridModel()->setData(form->GridModel()->index(row - 1, col("")), Qt::Checked, Qt::CheckStateRole);
    }
    bool ticked(int row) const { return form->RowTicked(row); }
    QString cell(const char *header, int row) const { return form->Cell(col(header), row); }
    QStringList shown(const char *header, int row) { return history[{row, col(header)}]; }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = files.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    void loadController(const QByteArray &bytes)
    {
        nextFile = writeFile("contr.bin", bytes);
        child<QPushButton>("RzBitBtn5")->click();
    }
    void loadReader(const QByteArray &bytes)
    {
        nextFile = writeFile("rdr.bin", bytes);
        child<QPushButton>("RzBitBtn7")->click();
    }
    bool workersEnded(int timeoutMs = 60000)
    {
        return WaitUntil([this] { return !form->Flashing(); }, timeoutMs);
    }
    QJsonObject controller(int device, int index)
    {
        return sim.device(device).value("controllers").toArray().at(index).toObject();
    }
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }
    int received(int device) { return sim.device(device).value("receivedTotal").toInt(); }
    // Presses a controller flashing command and answers its plan "Да": returns once the
    // plan was asked and the run started (or nothing was left to start).
    void confirmFlash(const std::function<void()> &press)
    {
        auto yes = answer("Yes");
        press();
        ASSERT_TRUE(WaitUntil([&] { return yes->seen && !form->Busy(); }, 30000)) << "no plan asked";
        EXPECT_TRUE(yes->message.startsWith("Прошить ")) << yes->message.toStdString();
    }
    void flashTicked() { confirmFlash([this] { child<QPushButton>("RzBitBtn2")->click(); }); }
    void flashFocused() { confirmFlash([this] { trigger("N1"); }); }
    // Answers the next question with a click on Yes or No, after checking that No is
    // its default answer.
    std::shared_ptr<DialogSeen> answer(const char *button)
    {
        return AnswerNextDialog(button, [](QDialog *d) {
            auto *no = d->findChild<QPushButton *>("No");
            EXPECT_TRUE(no && no->isDefault());
        });
    }

    SimSiteRunner sim;
    QTemporaryDir config;
    QTemporaryDir files;
    QString nextFile;
    QString offeredFolder;
    std::unique_ptr<TForm1> form;
    QTableView *grid = nullptr;
    QPlainTextEdit *memo = nullptr;
    std::map<std::pair<int, int>, QStringList> history;
};

}  // namespace

TEST_F(ConsoleFirmware, LoadedFileShowsItsNameDateAndFolderAndRefusedFilesKeepThePreviousOne)
{
    const QByteArray good = QByteArray("HEAD") + pattern(600);
    loadController(good);
    ASSERT_TRUE(form->Ms_Cntr);
    EXPECT_EQ(*form->Ms_Cntr, good);
    EXPECT_EQ(child<QLineEdit>("RzEdit5")->text(), "contr.bin");
    EXPECT_FALSE(child<QLineEdit>("RzEdit6")->text().isEmpty());
    EXPECT_EQ(form->CurDir_cntr, QDir::toNativeSeparators(files.path()));

    const struct {
        const char *what;
        QString path;
    } refused[] = {
        {"missing", files.filePath("absent.bin")},
        {"empty", writeFile("empty.bin", QByteArray())},
        {"image over 196608 bytes", writeFile("big.bin", QByteArray("HEAD") + pattern(196608 + 1))},
    };
    for (const auto &r : refused) {
        nextFile = r.path;
        auto seen = AnswerNextDialog("OK");
        child<QPushButton>("RzBitBtn5")->click();
        EXPECT_TRUE(seen->seen) << r.what;
        EXPECT_TRUE(seen->message.contains(QFileInfo(r.path).fileName())) << r.what << ": " << seen->message.toStdString();
        EXPECT_EQ(*form->Ms_Cntr, good) << r.what;
        EXPECT_EQ(child<QLineEdit>("RzEdit5")->text(), "contr.bin") << r.what;
    }
    // The remembered folder is where the dialog starts; cancelling changes nothing.
    nextFile.clear();
    child<QPushButton>("RzBitBtn5")->click();
    EXPECT_EQ(offeredFolder, QDir::toNativeSeparators(files.path()));
    EXPECT_EQ(*form->Ms_Cntr, good);

    // The largest image is taken; reader files have their own fields and folder.
    const QByteArray largest = QByteArray("HEAD") + pattern(196608);
    loadController(largest);
    EXPECT_EQ(form->Ms_Cntr->size(), largest.size());
    loadReader(pattern(64));
    EXPECT_EQ(*form->Ms_Rdr, pattern(64));
    EXPECT_EQ(child<QLineEdit>("RzEdit1")->text(), "rdr.bin");
    EXPECT_FALSE(child<QLineEdit>("RzEdit2")->text().isEmpty());
    EXPECT_EQ(form->CurDir_rdr, QDir::toNativeSeparators(files.path()));

    // Both folders are remembered for the next start.
    form->close();
    TForm1 again;
    EXPECT_EQ(again.CurDir_cntr, QDir::toNativeSeparators(files.path()));
    EXPECT_EQ(again.CurDir_rdr, QDir::toNativeSeparators(files.path()));
}

TEST_F(ConsoleFirmware, CommandsRefuseWithTheirMessagesAndStartNothing)
{
    const struct {
        const char *command;
        std::function<void()> prepare;
        std::function<void()> run;
        const char *message;
    } cases[] = {
        {"flash ticked, nothing loaded", [this] { tick({1}); }, [this] { child<QPushButton>("RzBitBtn2")->click(); },
         "Прошивка не загружена"},
        {"flash focused, nothing loaded", [this] { grid->setCurrentIndex(grid->model()->index(0, 2)); }, [this] { trigger("N1"); },
         "Прошивка не загружена"},
        {"flash ticked readers, nothing loaded", [this] { tick({3}); },
         [this] { child<QPushButton>("RzBitBtn8")->click(); }, "Прошивка не загружена"},
        {"flash readers of focused, nothing loaded", [this] { grid->setCurrentIndex(grid->model()->index(2, 2)); }, [this] { trigger("N3"); },
         "Прошивка не загружена"},
        {"flash with nothing ticked", [this] { loadController(QByteArray("HEAD") + pattern(100)); },
         [this] { child<QPushButton>("RzBitBtn2")->click(); }, "Не выбран ни один контроллер"},
        {"readers of a row without +",
         [this] {
             loadReader(pattern(64));
             grid->setCurrentIndex(grid->model()->index(3, 2));
         },
         [this] { trigger("N3"); }, "Данный функционал работает только для контроллеров подключенных по LAN"},
        {"key with nothing ticked", [] {}, [this] { form->RzBitBtn10Click(); }, "Ни один терминал не выбран"},
    };
    for (const auto &c : cases) {
        form->Ms_Cntr.reset();
        form->Ms_Rdr.reset();
        form->BtnChangeOptionsClick();
        c.prepare();
        auto seen = AnswerNextDialog("OK");
        c.run();
        EXPECT_TRUE(seen->seen) << c.command;
        EXPECT_EQ(seen->message, QString::fromUtf8(c.message)) << c.command;
        EXPECT_EQ(form->RunningWorkers(), 0) << c.command;
    }
    // Only LAN-side ticked rows count for reader flashing: the notice, then nothing to flash.
    loadReader(pattern(64));
    form->BtnChangeOptionsClick();
    tick({1, 4});
    std::shared_ptr<DialogSeen> refusal;
    auto notice = AnswerNextDialog("OK", [&](QDialog *) { refusal = AnswerNextDialog("OK"); });
    child<QPushButton>("RzBitBtn8")->click();
    ASSERT_TRUE(WaitUntil([&] { return refusal && refusal->seen; }));
    EXPECT_EQ(notice->message, "Данный функционал работает только для контроллеров подключенных по LAN с прошивкой 5.3 и старше");
    EXPECT_EQ(refusal->message, "Не выбран ни один контроллер");
    EXPECT_EQ(form->RunningWorkers(), 0);
    EXPECT_TRUE(shown("Прошивка", 1).isEmpty());

    // On the settings tab a key needs a focused row.
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(0);
    auto seen = AnswerNextDialog("OK");
    form->RzBitBtn10Click();
    EXPECT_EQ(seen->message, "Выберите терминал");
}

TEST_F(ConsoleFirmware, TickedControllersAreFlashedWithStatusesInTheirOwnRows)
{
    const QByteArray file = QByteArray("HEAD") + pattern(700);
    loadController(file);
    tick({1, 2, 3});
    flashTicked();
    EXPECT_GE(form->RunningWorkers(), 1);
    ASSERT_TRUE(workersEnded());
    for (int row : {1, 2, 3}) {
        const QStringList s = shown("Прошивка", row);
        ASSERT_FALSE(s.isEmpty()) << row;
        EXPECT_EQ(s.first(), Waiting) << row;
        EXPECT_TRUE(s.contains(Done)) << row;
        EXPECT_EQ(s.last(), "Проверено: версия 2.5 (не изменилась)") << row;
        EXPECT_TRUE(ticked(row)) << row;  // unchanged is not success: it stays ticked
    }
    EXPECT_TRUE(shown("Прошивка", 4).isEmpty());
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(controller(0, 0).value("firmware").toObject().value("image").toString(),
              QString::fromLatin1(file.mid(4).toHex()));
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 0);

    // The focused row's controller alone, here the one behind the LAN controller.
    history.clear();
    grid->setCurrentIndex(grid->model()->index(3, 2));
    flashFocused();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(shown("Прошивка", 4).first(), Waiting);
    EXPECT_EQ(shown("Прошивка", 4).last(), "Проверено: версия 2.5 (не изменилась)");
    for (int row : {1, 2, 3})
        EXPECT_TRUE(shown("Прошивка", row).isEmpty()) << row;
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 1);
}

TEST_F(ConsoleFirmware, AGridSortedWhileFlashingRunsShowsEveryStatusInItsControllersRow)
{
    loadController(QByteArray("HEAD") + pattern(700));
    tick({1, 2, 4});
    // The operator sorts by bus address, highest first, as soon as the first status shows.
    bool sorted = false;
    QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, grid, [&](const QModelIndex &cell) {
        if (sorted || cell.data().toString() != Waiting)
            return;
        sorted = true;
        QHeaderView *header = grid->horizontalHeader();
        const int bus = col("Адр. контр.");
        const QPoint centre(header->sectionViewportPosition(bus) + header->sectionSize(bus) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);  // ascending
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);  // descending
    });
    flashTicked();
    ASSERT_TRUE(workersEnded());
    ASSERT_TRUE(sorted);
    // Bus addresses 5, 2, 1, 1; the two rows of bus 1 in their former order.
    const QStringList order{SimAddress(3) + "=5", SimAddress(2) + "=2", SimAddress(2) + "=1", SimAddress(3) + "=1"};
    for (int row = 1; row <= 4; ++row) {
        const QString target = cell("IP контр.", row) + '=' + cell("Адр. контр.", row);
        ASSERT_EQ(target, order[row - 1]) << row;
        const bool flashed = target != SimAddress(3) + "=1";
        EXPECT_EQ(cell("Прошивка", row), flashed ? "Проверено: версия 2.5 (не изменилась)" : "") << row;
        EXPECT_EQ(ticked(row), flashed) << row;  // an unchanged row stays ticked
    }
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 0);
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 1);
}

TEST_F(ConsoleFirmware, ReaderFlashingMarksOnlyTheChosenChannelsOfLanRows)
{
    const QByteArray file = pattern(96);
    loadReader(file);
    child<QCheckBox>("RzCheckBox1")->setChecked(false);
    child<QCheckBox>("RzCheckBox2")->setChecked(false);
    child<QCheckBox>("RzCheckBox3")->setChecked(true);
    child<QSpinBox>("RzSpinEdit2")->setValue(5);
    // Row 4 shares the LAN controller's address but is not it: its readers are not its own.
    tick({3, 4});
    AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn8")->click();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(shown("Канал RBus3", 3).first(), Waiting);
    // After the run the cell shows the reader's fresh information.
    EXPECT_TRUE(shown("Канал RBus3", 3).contains(Done)) << shown("Канал RBus3", 3).join(" / ").toStdString();
    for (const char *column : {"Канал RBus1", "Канал RBus2", "Прошивка"})
        EXPECT_TRUE(shown(column, 3).isEmpty()) << column;
    for (const char *column : {"Канал RBus1", "Канал RBus2", "Канал RBus3", "Прошивка"})
        EXPECT_TRUE(shown(column, 4).isEmpty()) << column;
    const QJsonArray readers = sim.device(1).value("readers").toArray();
    EXPECT_EQ(readers.at(0).toObject().value("flashes").toInt(), 0);
    EXPECT_EQ(readers.at(2).toObject().value("flashes").toInt(), 1);
    EXPECT_EQ(readers.at(2).toObject().value("image").toString(), QString::fromLatin1(file.toHex()));

    // The focused LAN row's readers, on the entry channel only.
    history.clear();
    child<QCheckBox>("RzCheckBox1")->setChecked(true);
    child<QCheckBox>("RzCheckBox3")->setChecked(false);
    grid->setCurrentIndex(grid->model()->index(2, 2));
    trigger("N3");
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(shown("Канал RBus1", 3).first(), Waiting);
    EXPECT_TRUE(shown("Канал RBus1", 3).contains(Done));
    // The new run's row shows nothing of the earlier run.
    EXPECT_EQ(shown("Канал RBus3", 3), QStringList{""});
    EXPECT_EQ(sim.device(1).value("readers").toArray().at(0).toObject().value("flashes").toInt(), 1);
}

TEST_F(ConsoleFirmware, ReaderDataFillsTheCellsOfLanRowsAndASilentChannelShowsError)
{
    tick({1, 3});
    form->Boot->setConQual(5);
    trigger("N4");
    ASSERT_TRUE(WaitUntil([&] { return memoLines().contains("Опрос данных считыватлей закончен"); }, 30000));
    EXPECT_FALSE(cell("Канал RBus1", 3).isEmpty());
    EXPECT_NE(cell("Канал RBus1", 3), "Ошибка");
    EXPECT_EQ(cell("Канал RBus2", 3), "Ошибка");
    EXPECT_TRUE(cell("Канал RBus1", 1).isEmpty());
    EXPECT_TRUE(cell("Канал RBus2", 1).isEmpty());
}

TEST_F(ConsoleFirmware, RebootsReachTheTickedControllersAndABadBusAddressIsMarkedInItsRow)
{
    tick({1, 3});
    const struct {
        const char *action;
        int chan;
        const char *done;
    } cases[] = {
        {"N21", 2, "Перезагрузка каналов 2 выполнена"},
        {"N5", 255, "Перезагрузка контроллеров выполнена"},
    };
    QJsonArray expected;
    for (const auto &c : cases) {
        answer("Yes");
        trigger(c.action);
        ASSERT_TRUE(WaitUntil([&] { return memoLines().contains(QString::fromUtf8(c.done)); }, 20000)) << c.action;
        expected.append(c.chan);
        EXPECT_EQ(controller(0, 0).value("reboots").toArray(), expected) << c.action;
        EXPECT_EQ(controller(1, 0).value("reboots").toArray(), expected) << c.action;
        EXPECT_TRUE(controller(0, 1).value("reboots").toArray().isEmpty()) << c.action;
    }
    // A text that is no bus address never reaches row 2's record (258 cut to 8 bits would
    // be row 2's own controller at bus 2): the grid refuses it where it is written.
    tick({2});
    for (const char *bad : {"x2", "258", "+2", "0"}) {
        form->SetCell(col("Адр. контр."), 2, bad);
        EXPECT_EQ(cell("Адр. контр.", 2), "2") << bad;
    }
    // A row without a bus address (as the server may list one) is marked and left out,
    // rows 1 and 3 are served.
    int reboots = 2;
    for (const char *bad : {""}) {
        form->SetCell(col("Адр. контр."), 2, bad);
        memo->clear();
        answer("Yes");
        trigger("N11");
        ASSERT_TRUE(WaitUntil([&] { return memoLines().contains("Перезагрузка каналов 1 выполнена"); }, 20000)) << bad;
        ++reboots;
        EXPECT_EQ(controller(0, 0).value("reboots").toArray().size(), reboots) << bad;
        EXPECT_EQ(controller(1, 0).value("reboots").toArray().size(), reboots) << bad;
        EXPECT_TRUE(controller(0, 1).value("reboots").toArray().isEmpty()) << bad;
        EXPECT_EQ(cell("Прошивка", 2), "Неверный адрес контр.") << bad;
        EXPECT_TRUE(memoLines().contains("Строка 2: " + BusAddressFault(bad) + ", пропущена"))
            << memo->toPlainText().toStdString();
    }
}

TEST_F(ConsoleFirmware, RebootsAskFirstHowManyAndNoSendsNothing)
{
    const struct {
        const char *action;
        std::initializer_list<int> rows;
        const char *question;
    } cases[] = {
        {"N5", {1, 3}, "Перезагрузить 2 контроллера?"},
        {"N5", {1}, "Перезагрузить 1 контроллер?"},
        {"N5", {1, 2, 3, 4}, "Перезагрузить 4 контроллера?"},
        {"N41", {3}, "Перезагрузить канал питания 4 у 1 контроллера?"},
        {"N11", {1, 2}, "Перезагрузить канал питания 1 у 2 контроллеров?"},
    };
    for (const auto &c : cases) {
        form->BtnChangeOptionsClick();
        tick(c.rows);
        memo->clear();
        auto seen = answer("No");
        trigger(c.action);
        EXPECT_EQ(seen->message, QString::fromUtf8(c.question)) << c.action;
        EXPECT_TRUE(memo->toPlainText().isEmpty()) << c.action;
    }
    EXPECT_EQ(received(0), 0);
    EXPECT_EQ(received(1), 0);

    // Five rows and more take the form of the question's own text.
    TControllerDict T;
    for (int i = 1; i <= 5; ++i) {
        TControllerData r;
        r.Ip = TIpv4::Parse(SimAddress(2));
        r.BusAdr = static_cast<uint8_t>(i);
        T[QString::number(i)] = r;
    }
    form->FillGrid(T);
    form->BtnPropertiesClick();
    auto seen = answer("No");
    trigger("N5");
    EXPECT_EQ(seen->message, "Перезагрузить 5 контроллеров?");
    EXPECT_EQ(received(0), 0);
}

TEST_F(ConsoleFirmware, TestKeyReachesTheTickedControllers)
{
    tick({2, 3});
    child<QLineEdit>("AdvEdit2")->setText("123456");
    form->RzBitBtn10Click();
    ASSERT_TRUE(AwaitCommand(*form));
    ASSERT_TRUE(WaitUntil([&] { return controller(1, 0).value("keys").toArray().size() == 1; }, 20000));
    EXPECT_EQ(controller(0, 1).value("keys").toArray().at(0).toObject().value("key").toString(), "123456");
    EXPECT_EQ(controller(1, 0).value("keys").toArray().at(0).toObject().value("key").toString(), "123456");
    EXPECT_TRUE(controller(0, 0).value("keys").toArray().isEmpty());

    // A row without a bus address is marked and left out; the rows after it still get the key.
    form->SetCell(col("Адр. контр."), 2, "");
    memo->clear();
    form->RzBitBtn10Click();
    ASSERT_TRUE(AwaitCommand(*form));
    ASSERT_TRUE(WaitUntil([&] { return controller(1, 0).value("keys").toArray().size() == 2; }, 20000));
    EXPECT_EQ(controller(0, 1).value("keys").toArray().size(), 1);
    EXPECT_EQ(cell("Прошивка", 2), "Неверный адрес контр.");
    EXPECT_TRUE(memoLines().contains("Строка 2: " + BusAddressFault("") + ", пропущена"))
        << memo->toPlainText().toStdString();
}

TEST_F(ConsoleFirmware, ClosingWhileWorkersRunAsksThenStopsThemAndWaits)
{
    // A controller that never answers after its image keeps its worker busy until it is stopped.
    sim.stop();
    ASSERT_TRUE(sim.start(siteWithOneGoneAfterFlash()));
    form->FVerifyTimeOutMs = 600000;
    TControllerDict T;
    T["1"].Ip = TIpv4::Parse(SimAddress(3));
    T["1"].BusAdr = 5;
    form->FillGrid(T);
    loadController(QByteArray("HEAD") + pattern(300));
    tick({1});
    flashTicked();
    ASSERT_EQ(form->RunningWorkers(), 1);
    const TStopToken running;  // stands for any run in progress: nothing stops it

    // Enter alone does not stop flashing: No is the default answer.
    auto no = AnswerNextDialog("none", [](QDialog *d) { QTest::keyClick(d, Qt::Key_Return); });
    form->close();
    EXPECT_TRUE(no->seen);
    EXPECT_EQ(no->message, "Идёт прошивка. Прервать её и закрыть программу?");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(form->RunningWorkers(), 1);
    EXPECT_FALSE(running.Stopped());

    auto yes = AnswerNextDialog("Yes");
    form->close();
    EXPECT_TRUE(yes->seen);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->RunningWorkers(), 0);
}

TEST_F(ConsoleFirmware, ReaderFlashingWithoutAChannelIsRefusedBeforeAnythingIsSent)
{
    loadReader(pattern(96));
    for (const char *box : {"RzCheckBox1", "RzCheckBox2", "RzCheckBox3"})
        child<QCheckBox>(box)->setChecked(false);
    tick({3});
    grid->setCurrentIndex(grid->model()->index(2, 2));
    const struct {
        const char *command;
        std::function<void()> run;
    } cases[] = {
        {"flash ticked readers", [this] { child<QPushButton>("RzBitBtn8")->click(); }},
        {"flash readers of focused", [this] { trigger("N3"); }},
    };
    for (const auto &c : cases) {
        auto seen = AnswerNextDialog("OK");
        c.run();
        EXPECT_EQ(seen->message, "Не выбран ни один канал считывателей") << c.command;
        EXPECT_EQ(form->RunningWorkers(), 0) << c.command;
    }
    for (const char *column : {"Прошивка", "Канал RBus1", "Канал RBus2", "Канал RBus3"})
        EXPECT_TRUE(shown(column, 3).isEmpty()) << column;
    EXPECT_EQ(received(1), 0);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 0);
}

TEST_F(ConsoleFirmware, ASecondFlashingCommandNeverStartsASecondTransferOnHeldTargets)
{
    loadController(QByteArray("HEAD") + pattern(700));
    tick({1, 2, 3});
    auto *flash = child<QPushButton>("RzBitBtn2");
    // The second click of a double click arriving while the first marks its rows, and
    // more clicks and the menu item once the workers run.
    bool again = false;
    QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, grid, [&](const QModelIndex &cell) {
        if (!again && cell.data().toString() == Waiting) {
            again = true;
            flash->click();
        }
    });
    confirmFlash([&] { QTest::mouseClick(flash, Qt::LeftButton); });
    EXPECT_TRUE(again);
    QTest::mouseClick(flash, Qt::LeftButton);
    grid->setCurrentIndex(grid->model()->index(0, 2));
    trigger("N1");
    EXPECT_FALSE(form->HeldTargets().IsEmpty());
    ASSERT_TRUE(workersEnded());
    EXPECT_TRUE(form->HeldTargets().IsEmpty());
    for (int row : {1, 2, 3}) {
        EXPECT_EQ(shown("Прошивка", row).count(Waiting), 1) << row;
        EXPECT_EQ(shown("Прошивка", row).last(), "Проверено: версия 2.5 (не изменилась)") << row;
    }
    EXPECT_TRUE(memoLines().contains(SimAddress(2) + "=1: по этому адресу уже идёт прошивка, пропущен"))
        << memo->toPlainText().toStdString();
    // One transfer each, not interleaved: every image arrived once.
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 1);

    // Once the run has ended the same targets can be flashed again.
    tick({1});
    flashTicked();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 2);
}

TEST_F(ConsoleFirmware, BadBusAddressesAreMarkedInTheirRowsAndTheOtherRowsRun)
{
    // "01" is the number 1; rows 2 and 4 have no address on a bus.
    form->SetCell(col("Адр. контр."), 1, "01");
    form->SetCell(col("Адр. контр."), 2, "");
    form->SetCell(col("Адр. контр."), 4, "");
    loadController(QByteArray("HEAD") + pattern(700));
    tick({1, 2, 3, 4});
    flashTicked();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(shown("Прошивка", 1).first(), Waiting);
    EXPECT_EQ(shown("Прошивка", 1).last(), "Проверено: версия 2.5 (не изменилась)");
    EXPECT_EQ(shown("Прошивка", 3).last(), "Проверено: версия 2.5 (не изменилась)");
    for (int row : {2, 4}) {
        EXPECT_EQ(shown("Прошивка", row), QStringList{"Неверный адрес контр."}) << row;
        EXPECT_TRUE(ticked(row)) << row;
    }
    EXPECT_TRUE(memoLines().contains("Строка 2: " + BusAddressFault("") + ", пропущена"))
        << memo->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().contains("Строка 4: " + BusAddressFault("") + ", пропущена"));
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 0);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 0);
}

TEST_F(ConsoleFirmware, TabChangeWhileFlashingAsksAndNoKeepsTheTabAndTheRun)
{
    // A controller that never answers after its image keeps its worker busy until it is stopped.
    sim.stop();
    ASSERT_TRUE(sim.start(siteWithOneGoneAfterFlash()));
    form->FVerifyTimeOutMs = 600000;
    TControllerDict T;
    T["1"].Ip = TIpv4::Parse(SimAddress(3));
    T["1"].BusAdr = 5;
    T["2"].Ip = TIpv4::Parse(SimAddress(2));
    T["2"].BusAdr = 1;
    form->FillGrid(T);
    loadController(QByteArray("HEAD") + pattern(300));
    tick({1});
    flashTicked();
    ASSERT_EQ(form->RunningWorkers(), 1);
    auto *tabs = child<QTabBar>("RzTabControl1");
    const TStopToken running;  // stands for any run in progress: nothing stops it

    auto no = answer("No");
    tabs->setCurrentIndex(0);
    EXPECT_EQ(no->message, "Идёт прошивка. Прервать её и сменить вкладку?");
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(form->TabMode(), 1);
    EXPECT_EQ(form->RowCount(), 3);
    EXPECT_EQ(form->RunningWorkers(), 1);
    EXPECT_FALSE(running.Stopped());
    EXPECT_FALSE(cell("Прошивка", 1).isEmpty());

    // Enter alone keeps them too.
    auto enter = AnswerNextDialog("none", [](QDialog *d) { QTest::keyClick(d, Qt::Key_Return); });
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(enter->seen);
    EXPECT_EQ(tabs->currentIndex(), 1);
    EXPECT_EQ(form->RunningWorkers(), 1);

    // Meanwhile another row of the grid can still be flashed and reports into its row.
    tick({2});
    flashTicked();
    ASSERT_TRUE(WaitUntil([&] { return cell("Прошивка", 2) == Done; }, 60000));
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);

    auto yes = answer("Yes");
    tabs->setCurrentIndex(0);
    EXPECT_TRUE(yes->seen);
    EXPECT_EQ(form->RunningWorkers(), 0);
    EXPECT_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(form->TabMode(), 0);
    EXPECT_EQ(grid->model()->columnCount(), 8);
    EXPECT_EQ(form->RowCount(), 1);
}

TEST_F(ConsoleFirmware, RowsNotVerifiedStayTickedAndASecondPressFlashesExactlyThose)
{
    // Converter: bus 1 comes back with the new version, bus 2 keeps its old one. LAN
    // controller: restarts slower than the wait; bus 5 behind it refuses its first image.
    QJsonObject newer = SimController("00-03-FF-00-10-01", 1);
    newer["fwAfterFlash"] = "2.6";
    QJsonObject keepsOld = SimController("00-03-FF-00-10-02", 2);
    keepsOld["fwAfterFlash"] = "2.6";
    keepsOld["keepsOldFirmware"] = true;
    QJsonObject slow = SimController("00-03-FF-20-00-07", 1);
    slow["fwAfterFlash"] = "2.6";
    slow["rebootMs"] = 2000;
    QJsonObject refusing = SimController("00-03-FF-00-20-05", 5);
    refusing["fwScript"] = QJsonArray{QJsonObject{{"end", 0}, {"code", 16}}};
    refusing["fwAfterFlash"] = "2.6";
    sim.stop();
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices", QJsonArray{QJsonObject{{"ip", SimAddress(2)}, {"mac", "00-03-FF-10-00-01"},
                                           {"controllers", QJsonArray{newer, keepsOld}}},
                               QJsonObject{{"ip", SimAddress(3)}, {"mac", "00-03-FF-20-00-07"},
                                           {"controllers", QJsonArray{slow, refusing}}}}}}));
    EXPECT_TRUE(child<QCheckBox>("CheckVerifyFlash")->isChecked());
    form->FVerifyTimeOutMs = 500;
    form->FJournalPath = files.filePath("journal.jsonl");
    child<QLineEdit>("EditExpectVersion")->setText("2.6");
    // Without retries: each ends as its one attempt did.
    child<QSpinBox>("SpinRetries")->setValue(0);
    loadController(QByteArray("HEAD") + pattern(300));
    tick({1, 2, 3, 4});
    flashTicked();
    ASSERT_TRUE(workersEnded());

    EXPECT_EQ(cell("Прошивка", 1), "Проверено: версия 2.6");
    EXPECT_EQ(cell("Прошивка", 2), "Версия 2.5 вместо 2.6");
    EXPECT_EQ(cell("Прошивка", 3), "Нет ответа после прошивки");
    EXPECT_EQ(cell("Прошивка", 4), "Завершено c ошибкой");
    EXPECT_EQ((std::vector<bool>{ticked(1), ticked(2), ticked(3), ticked(4)}),
              (std::vector<bool>{false, true, true, true}));
    ASSERT_FALSE(memoLines().isEmpty());
    EXPECT_TRUE(memoLines().last().startsWith("Итог: успешно 1, с ошибкой 2, без ответа 1, прервано 0, время 00:"))
        << memoLines().last().toStdString();
    QFile journal(form->FJournalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // Four starts, four ends and one summary for the press, whatever its workers.
    const QList<QByteArray> lines = journal.readAll().split('\n');
    ASSERT_EQ(lines.size(), 10);
    int started = 0, summaries = 0;
    for (const QByteArray &l : lines.mid(0, 9)) {
        const QJsonObject r = QJsonDocument::fromJson(l).object();
        EXPECT_EQ(r.value("tool"), "zvconfig");
        started += r.value("result") == "started" ? 1 : 0;
        summaries += r.value("op") == "summary" ? 1 : 0;
    }
    EXPECT_EQ(started, 4);
    EXPECT_EQ(summaries, 1);
    EXPECT_EQ(QJsonDocument::fromJson(lines[8]).object().value("op"), "summary");

    // The same command again: only what is still ticked, once the slow one is back (its
    // plan would find it silent before).
    const TTarget slowOne{*TIpv4::Parse(SimAddress(3)), 1, true};
    ASSERT_TRUE(WaitUntil([&] { return ReadControllerIdentity(*form->Boot, slowOne).has_value(); }, 10000));
    flashTicked();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 2);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 2);
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 1);  // its first image was refused
    EXPECT_EQ(cell("Прошивка", 4), "Проверено: версия 2.6");
    EXPECT_EQ((std::vector<bool>{ticked(1), ticked(2), ticked(3), ticked(4)}),
              (std::vector<bool>{false, true, true, false}));
    EXPECT_TRUE(memoLines().last().startsWith("Итог: успешно 1, с ошибкой 1, без ответа 1, прервано 0"))
        << memoLines().last().toStdString();

    // The report lists the seven flashes below the grid.
    form->FProgramDir = files.path();
    form->FOpenReport = [](const QString &) { return true; };
    ASSERT_TRUE(form->SaveReport());
    QFile report(files.filePath("ControllerConfigLog.html"));
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(report.readAll());
    EXPECT_TRUE(html.contains("Журнал операций"));
    EXPECT_EQ(html.count("<td>Прошивка контроллера</td>"), 7);
    EXPECT_TRUE(html.contains("<td>2.5 → 2.6</td>"));
}

namespace {

// The fixture's site with every answer of both LAN devices delayed, so that a flash runs
// for seconds: long enough for other commands to come while it holds its targets.
QJsonObject slowSite()
{
    QJsonObject s = site();
    QJsonArray devices = s.value("devices").toArray();
    for (qsizetype i = 0; i < devices.size(); ++i) {
        QJsonObject d = devices.at(i).toObject();
        d["faults"] = QJsonObject{{"latencyMs", 20}};
        devices[i] = d;
    }
    s["devices"] = devices;
    return s;
}

// A summary line of the memo that reads as expected, the time left out.
bool hasSummary(const QStringList &lines, const QString &counts, const QString &tail = {})
{
    const QRegularExpression re("^" + QRegularExpression::escape(counts) + ", время \\d\\d:\\d\\d"
                                + QRegularExpression::escape(tail) + "$");
    return std::any_of(lines.begin(), lines.end(), [&](const QString &l) { return re.match(l).hasMatch(); });
}

}  // namespace

TEST_F(ConsoleFirmware, CommandsSkipTheControllersThatARunningFlashHolds)
{
    sim.stop();
    ASSERT_TRUE(sim.start(slowSite()));
    child<QCheckBox>("CheckVerifyFlash")->setChecked(false);
    child<QLineEdit>("AdvEdit2")->setText("123456");
    loadController(QByteArray("HEAD") + pattern(6000));
    // Rows 1 and 4 are flashed; row 3 is the LAN-side controller through which row 4 is
    // reached, so it is held as well. Only row 2 shares nothing with the run.
    tick({1, 4});
    flashTicked();
    ASSERT_EQ(form->RunningWorkers(), 2);
    // What the plan's queries sent before the run; the commands below add to it.
    const QJsonObject lanCountsBefore = sim.device(1).value("cmdCounts").toObject();
    const int convQueriesBefore = sim.device(0).value("cmdCounts").toObject().value("6.4").toInt();
    const QString skipped = QStringLiteral("IP=%1, адрес %2: идёт прошивка, команда пропущена");
    const QStringList heldLines = {skipped.arg(SimAddress(2), "1"), skipped.arg(SimAddress(3), "1"),
                                   skipped.arg(SimAddress(3), "5")};
    const struct {
        const char *command;
        std::function<void()> run;
        const char *question;  // "" when none is put
        QString done;  // empty when the command says nothing at its end
    } cases[] = {
        {"reboot", [this] { trigger("N5"); }, "Перезагрузить 4 контроллера? 3 из них прошиваются и будут пропущены",
         QString::fromUtf8(zv::msg::RebootDone)},
        {"power channel", [this] { trigger("N21"); },
         "Перезагрузить канал питания 2 у 4 контроллеров? 3 из них прошиваются и будут пропущены",
         "Перезагрузка каналов 2 выполнена"},
        {"test key", [this] { form->RzBitBtn10Click(); }, "", QString()},
        {"controller data", [this] { trigger("N2"); }, "", "Опрос данных контроллеров закончен"},
        {"reader data", [this] { trigger("N4"); }, "", QString::fromUtf8(zv::msg::ReadersDone)},
    };
    for (const auto &c : cases) {
        tick({1, 2, 3, 4});
        memo->clear();
        std::shared_ptr<DialogSeen> seen;
        if (*c.question)
            seen = answer("Yes");
        c.run();
        ASSERT_TRUE(AwaitCommand(*form)) << c.command;
        if (seen) {
            EXPECT_EQ(seen->message, QString::fromUtf8(c.question)) << c.command;
        }
        if (!c.done.isEmpty()) {
            EXPECT_TRUE(memoLines().contains(c.done)) << c.command << ": " << memo->toPlainText().toStdString();
        }
        for (const QString &line : heldLines)
            EXPECT_EQ(memoLines().count(line), 1) << c.command << ": " << memo->toPlainText().toStdString();
        ASSERT_EQ(form->RunningWorkers(), 2) << c.command << ": the run ended before the commands did";
    }
    // Only the row outside the run was reached: its reboots and its key, nothing else.
    EXPECT_EQ(controller(0, 1).value("reboots").toArray(), (QJsonArray{255, 2}));
    EXPECT_EQ(controller(0, 1).value("keys").toArray().size(), 1);
    for (const auto &[device, index] : {std::pair{0, 0}, {1, 0}, {1, 1}}) {
        EXPECT_TRUE(controller(device, index).value("reboots").toArray().isEmpty()) << device << "/" << index;
        EXPECT_TRUE(controller(device, index).value("keys").toArray().isEmpty()) << device << "/" << index;
    }
    // Neither a controller query nor a reader relay went to the LAN device of rows 3 and 4.
    const QJsonObject counts = sim.device(1).value("cmdCounts").toObject();
    for (const QString &kind : counts.keys())
        if (kind.startsWith("6.")) {
            EXPECT_EQ(counts.value(kind), lanCountsBefore.value(kind)) << kind.toStdString();
        }
    EXPECT_EQ(sim.device(1).value("closeRequests").toInt(), 0);
    EXPECT_GT(sim.device(0).value("cmdCounts").toObject().value("6.4").toInt(), convQueriesBefore);

    // Every ticked row held: each says so and nothing is asked.
    form->BtnChangeOptionsClick();
    tick({1, 4});
    memo->clear();
    bool asked = false;
    QTimer refuse;  // a question, if one came, is seen and answered "No"
    QObject::connect(&refuse, &QTimer::timeout, [&] {
        if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
            asked = true;
            d->reject();
        }
    });
    refuse.start(5);
    trigger("N5");
    refuse.stop();
    EXPECT_FALSE(asked);
    EXPECT_EQ(memoLines(), (QStringList{heldLines[0], heldLines[2]}));

    child<QToolButton>("RzToolButton1")->click();
    ASSERT_TRUE(workersEnded());
    EXPECT_TRUE(form->HeldTargets().IsEmpty());
}

TEST_F(ConsoleFirmware, SearchesAndImportDuringAFlashAskFirstAndNoKeepsEverything)
{
    sim.stop();
    ASSERT_TRUE(sim.start(slowSite()));
    child<QCheckBox>("CheckVerifyFlash")->setChecked(false);
    child<QLineEdit>("Edit3")->setText("127.0.0.1:1");  // never reached, but loopback all the same
    loadController(QByteArray("HEAD") + pattern(6000));
    tick({1});
    flashTicked();
    ASSERT_EQ(form->RunningWorkers(), 1);
    memo->appendPlainText("before");
    const QStringList memoBefore = memoLines();
    const QString lastBefore = form->lastip;
    auto unchanged = [&](const char *what) {
        EXPECT_EQ(form->RunningWorkers(), 1) << what;
        EXPECT_EQ(form->RowCount(), 5) << what;
        EXPECT_EQ(memoLines(), memoBefore) << what;
    };

    // The address box cancelled: nothing is asked, nothing cleared.
    auto cancel = AnswerNextDialog("Cancel");
    child<QPushButton>("RzBitBtn3")->click();
    EXPECT_TRUE(cancel->seen);
    unchanged("cancelled address");

    // Each command's question, answered "No" (its default).
    const struct {
        const char *command;
        std::function<std::shared_ptr<DialogSeen>()> run;
        const char *question;
    } cases[] = {
        {"search by address",
         [this] {
             auto question = std::make_shared<std::shared_ptr<DialogSeen>>();
             AnswerNextDialog("OK", [this, question](QDialog *d) {
                 d->findChild<QLineEdit *>("Edit")->setText(SimAddress(3));
                 *question = answer("No");
             });
             child<QPushButton>("RzBitBtn3")->click();
             return *question ? *question : std::make_shared<DialogSeen>();
         },
         "Идёт прошивка. Прервать её и начать поиск?"},
        {"import",
         [this] {
             auto question = answer("No");
             child<QPushButton>("RzBitBtn1")->click();
             return question;
         },
         "Идёт прошивка. Прервать её и получить данные с сервера?"},
    };
    for (const auto &c : cases) {
        const std::shared_ptr<DialogSeen> question = c.run();
        EXPECT_EQ(question->message, QString::fromUtf8(c.question)) << c.command;
        unchanged(c.command);
    }
    EXPECT_EQ(form->lastip, lastBefore) << "an address not searched is not kept";

    // Yes: the run stops, then the search fills grid and memo with its own result.
    AnswerNextDialog("OK", [this](QDialog *d) {
        d->findChild<QLineEdit *>("Edit")->setText(SimAddress(3));
        answer("Yes");
    });
    child<QPushButton>("RzBitBtn3")->click();
    EXPECT_EQ(form->RunningWorkers(), 0);
    ASSERT_TRUE(AwaitCommand(*form));
    EXPECT_EQ(form->RowCount(), 3);
    ASSERT_FALSE(memoLines().isEmpty());
    EXPECT_FALSE(memoLines().contains("before"));
    EXPECT_EQ(memoLines().last(), "Поиск завершен");
}

TEST_F(ConsoleFirmware, AStopOrCloseSaysSoWithABusyCursorOnlyWhileWorkersStillRun)
{
    sim.stop();
    ASSERT_TRUE(sim.start(slowSite()));
    child<QCheckBox>("CheckVerifyFlash")->setChecked(false);
    loadController(QByteArray("HEAD") + pattern(6000));
    // Each message of the status bar, with whether the flashing still ran (a campaign ends
    // after its last worker) and the cursor then.
    struct Seen {
        QString message;
        bool running;
        Qt::CursorShape cursor;
        bool operator==(const Seen &) const = default;
    };
    QList<Seen> seen;
    auto *bar = child<QStatusBar>("RzStatusBar1");
    QObject::connect(bar, &QStatusBar::messageChanged, bar, [&](const QString &m) {
        const QCursor *cursor = QApplication::overrideCursor();
        seen.append({m, form->Flashing(), cursor ? cursor->shape() : Qt::ArrowCursor});
    });
    const QString stopping = QStringLiteral("Останавливаем…");

    // Nothing running: a stop is over at once and says nothing.
    child<QToolButton>("RzToolButton1")->click();
    QTest::qWait(form->FStopFeedbackMs + 100);
    EXPECT_TRUE(seen.isEmpty());

    // A stop wakes the workers at once, so they mostly end before any feedback is due. Due
    // at once here, it may come before their end or not; when it came, it lasts until their
    // end, and never stays or comes after it.
    form->FStopFeedbackMs = 0;
    const struct {
        const char *how;
        std::function<void()> stop;
    } cases[] = {
        {"stop button", [this] { child<QToolButton>("RzToolButton1")->click(); }},
        {"close",
         [this] {
             answer("Yes");
             form->close();
         }},
    };
    for (const auto &c : cases) {
        seen.clear();
        tick({1, 2});
        flashTicked();
        ASSERT_EQ(form->RunningWorkers(), 1) << c.how;
        c.stop();
        ASSERT_TRUE(workersEnded()) << c.how;
        QCoreApplication::processEvents();
        if (!seen.isEmpty()) {
            EXPECT_EQ(seen, (QList<Seen>{{stopping, true, Qt::BusyCursor}, {QString(), false, Qt::ArrowCursor}}))
                << c.how;
        }
        QTest::qWait(form->FStopFeedbackMs + 100);  // a feedback still pending would show now
        EXPECT_TRUE(seen.isEmpty() || seen.last().message.isEmpty()) << c.how;
        EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.how;
    }
    EXPECT_FALSE(form->isVisible());
}

TEST_F(ConsoleFirmware, RowsWhoseAddressReachesNoOneDeviceAreMarkedAndTheOtherRowsRun)
{
    // Any device could answer a broadcast or multicast address: such a row is no target.
    form->SetCell(col("IP контр."), 2, "255.255.255.255");
    form->SetCell(col("IP контр."), 4, "224.0.0.1");
    loadController(QByteArray("HEAD") + pattern(700));
    tick({1, 2, 3, 4});
    flashTicked();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(shown("Прошивка", 1).last(), "Проверено: версия 2.5 (не изменилась)");
    EXPECT_EQ(shown("Прошивка", 3).last(), "Проверено: версия 2.5 (не изменилась)");
    for (int row : {2, 4}) {
        EXPECT_EQ(shown("Прошивка", row), QStringList{"Неверный IP контр."}) << row;
        EXPECT_TRUE(ticked(row)) << row;
    }
    EXPECT_TRUE(memo->toPlainText().contains("IP адрес \"255.255.255.255\" неверен")) << memo->toPlainText().toStdString();
    EXPECT_EQ(FirmwareImages(controller(0, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(0, 1)), 0);
    EXPECT_EQ(FirmwareImages(controller(1, 0)), 1);
    EXPECT_EQ(FirmwareImages(controller(1, 1)), 0);
}

TEST_F(ConsoleFirmware, SilentControllersAndEmptyReaderChannelsEndInTheirOwnCategories)
{
    // A: a controller that takes its image; B: a controller that never answers; C: no
    // controller at bus 9; D: a LAN controller with a reader on channel 0 only; E: a LAN
    // controller whose device answers nothing.
    QJsonObject newer = SimController("00-03-FF-00-10-01", 1);
    newer["fwAfterFlash"] = "2.6";
    QJsonObject silent = SimController("00-03-FF-00-10-03", 3);
    silent["silent"] = true;
    const QJsonObject a{{"ip", SimAddress(2)}, {"mac", "00-03-FF-10-00-01"}, {"controllers", QJsonArray{newer}}};
    const QJsonObject b{{"ip", SimAddress(4)}, {"mac", "00-03-FF-10-00-04"}, {"controllers", QJsonArray{silent}}};
    const QJsonObject c{{"ip", SimAddress(5)},
                        {"mac", "00-03-FF-10-00-05"},
                        {"controllers", QJsonArray{SimController("00-03-FF-00-10-05", 1)}}};
    const QJsonObject d{{"ip", SimAddress(3)},
                        {"mac", "00-03-FF-20-00-07"},
                        {"controllers", QJsonArray{SimController("00-03-FF-20-00-07", 1)}},
                        {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}}}}};
    const QJsonObject e{{"ip", SimAddress(6)},
                        {"mac", "00-03-FF-20-00-08"},
                        {"faults", QJsonObject{{"silent", true}}},
                        {"controllers", QJsonArray{SimController("00-03-FF-20-00-08", 1)}},
                        {"readers", QJsonArray{QJsonObject{{"chan", 0}, {"type", 11}, {"fw", "3.5"}}}}};
    sim.stop();
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{a, b, c, d, e}}}));
    TControllerDict T;
    const auto add = [&](const char *key, const QString &ip, const char *bus, bool lan) {
        T[QString::fromLatin1(key)] = TControllerData{};
        T[QString::fromLatin1(key)].Ip = TIpv4::Parse(ip);
        T[QString::fromLatin1(key)].BusAdr = ParseBusAddress(QString::fromLatin1(bus)).value_or(0);
        T[QString::fromLatin1(key)].IsConv = lan;
    };
    add("1", SimAddress(2), "1", false);
    add("2", SimAddress(4), "3", false);
    add("3", SimAddress(5), "9", false);
    add("4", SimAddress(3), "1", true);
    add("5", SimAddress(6), "1", true);
    form->FillGrid(T);
    form->FVerifyTimeOutMs = 2000;
    form->FFwDataTimeOutMs = 300;
    form->FFwEndTimeOutMs = 300;
    // Without retries: each ends as its one attempt did.
    child<QSpinBox>("SpinRetries")->setValue(0);

    loadController(QByteArray("HEAD") + pattern(300));
    tick({1, 2, 3});
    flashTicked();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(cell("Прошивка", 1), "Проверено: версия 2.6");
    // Neither answered the plan's queries, so neither was sent an image.
    EXPECT_EQ(shown("Прошивка", 2).last(), "нет ответа");
    EXPECT_EQ(shown("Прошивка", 3).last(), "нет ответа");
    EXPECT_EQ(sim.device(1).value("controllers").toArray().at(0).toObject().value("firmware").toObject().value("images").toInt(), 0);
    // Neither passed through "Завершено c ошибкой" on the way.
    EXPECT_FALSE(shown("Прошивка", 2).contains("Завершено c ошибкой"));
    EXPECT_FALSE(shown("Прошивка", 3).contains("Завершено c ошибкой"));
    EXPECT_EQ((std::vector<bool>{ticked(1), ticked(2), ticked(3)}), (std::vector<bool>{false, true, true}));
    EXPECT_TRUE(hasSummary(memoLines(), "Итог: успешно 1, с ошибкой 0, без ответа 2, прервано 0"))
        << memo->toPlainText().toStdString();

    // Readers on every channel: the empty channels are skipped, the silent device's are unanswered.
    loadReader(pattern(64));
    child<QCheckBox>("RzCheckBox3")->setChecked(true);
    child<QSpinBox>("RzSpinEdit2")->setValue(5);
    form->BtnChangeOptionsClick();
    tick({4, 5});
    AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn8")->click();
    ASSERT_TRUE(workersEnded());
    EXPECT_TRUE(cell("Канал RBus1", 4).startsWith("Проверено: ")) << cell("Канал RBus1", 4).toStdString();
    EXPECT_EQ(cell("Канал RBus2", 4), "Нет считывателя");
    EXPECT_EQ(cell("Канал RBus3", 4), "Нет считывателя");
    for (const char *column : {"Канал RBus1", "Канал RBus2", "Канал RBus3"})
        EXPECT_EQ(cell(column, 5), "Нет ответа") << column;
    EXPECT_TRUE(hasSummary(memoLines(), "Итог: успешно 1, с ошибкой 0, без ответа 3, прервано 0", ", пропущено 2"))
        << memo->toPlainText().toStdString();
    // Only the reader that is there was flashed; the silent device was only asked.
    EXPECT_EQ(sim.device(3).value("readers").toArray().at(0).toObject().value("flashes").toInt(), 1);
    EXPECT_EQ(sim.device(4).value("readers").toArray().at(0).toObject().value("bootRequests").toInt(), 0);

    // The journal's copy in the report names the categories too.
    const QList<QJsonObject> made = form->JournalMade();
    const auto results = [&](const char *result) {
        return std::count_if(made.begin(), made.end(), [&](const QJsonObject &r) { return r.value("result") == result; });
    };
    EXPECT_EQ(results("skipped"), 2);
    EXPECT_EQ(results("no-answer"), 5);
}

TEST_F(ConsoleFirmware, StatusColumnsFitTheirLongestTextUpToACapAndShowItWholeInATooltip)
{
    const int fw = col("Прошивка");
    const QString verdict = "Проверено: версия 2.16 (не изменилась)";
    form->GridModel()->SetStatus(0, -1, verdict);
    EXPECT_GE(grid->columnWidth(fw), grid->fontMetrics().horizontalAdvance(verdict));
    const QModelIndex cell = grid->model()->index(0, fw);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString(), verdict);
    // A shorter text later never narrows the column.
    const int wide = grid->columnWidth(fw);
    form->GridModel()->SetStatus(1, -1, "10%");
    EXPECT_EQ(grid->columnWidth(fw), wide);
    // A text past the cap is cut in its cell and whole in its tooltip.
    const QString longText = QString("Нет ответа после прошивки ").repeated(4).trimmed();
    form->GridModel()->SetStatus(2, 1, longText);
    EXPECT_EQ(grid->columnWidth(col("Канал RBus2")), MaxStatusColumnWidth);
    EXPECT_EQ(grid->model()->index(2, col("Канал RBus2")).data(Qt::ToolTipRole).toString(), longText);
    // Other columns have no tooltip.
    EXPECT_FALSE(grid->model()->index(0, col("IP контр.")).data(Qt::ToolTipRole).isValid());
}

TEST_F(ConsoleFirmware, AStoppedRunMarksRowsNeverStartedAndEachRunSumsItselfUpBeyondATabChange)
{
    // Every answer of the converter comes late, so that its run lasts while the other one ends.
    sim.stop();
    QJsonObject slow{{"ip", SimAddress(2)},
                     {"mac", "00-03-FF-10-00-01"},
                     {"faults", QJsonObject{{"latencyMs", 15}}},
                     {"controllers", QJsonArray{SimController("00-03-FF-00-10-01", 1), SimController("00-03-FF-00-10-02", 2),
                                                SimController("00-03-FF-00-10-03", 3)}}};
    QJsonObject quick{{"ip", SimAddress(3)},
                      {"mac", "00-03-FF-20-00-07"},
                      {"controllers", QJsonArray{SimController("00-03-FF-20-00-07", 1)}}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{slow, quick}}}));
    TControllerDict T;
    for (int bus = 1; bus <= 3; ++bus) {
        T[QString::number(bus)].Ip = TIpv4::Parse(SimAddress(2));
        T[QString::number(bus)].BusAdr = static_cast<uint8_t>(bus);
    }
    T["4"].Ip = TIpv4::Parse(SimAddress(3));
    T["4"].BusAdr = 1;
    T["4"].IsConv = true;
    form->FillGrid(T);
    form->FVerifyTimeOutMs = 2000;
    loadController(QByteArray("HEAD") + pattern(700));

    // Row 4 shows what an earlier run left there: a new run clears it.
    form->GridModel()->SetStatus(3, 2, "Нет считывателя");
    // The slow run, then the quick one beside it, which ends first with its own summary.
    tick({1, 2, 3});
    flashTicked();
    form->BtnChangeOptionsClick();
    tick({4});
    flashTicked();
    EXPECT_EQ(cell("Канал RBus3", 4), "");
    ASSERT_TRUE(WaitUntil([&] { return memoLines().filter("Итог:").size() == 1; }, 60000));
    EXPECT_TRUE(hasSummary(memoLines(), "Итог: успешно 0, с ошибкой 0, без ответа 0, прервано 0", ", без изменений 1"))
        << memo->toPlainText().toStdString();
    EXPECT_GT(form->RunningWorkers(), 0);

    // Stopped while its first controller is in the transfer: the others never started.
    ASSERT_TRUE(WaitUntil([&] { return cell("Прошивка", 1).endsWith('%'); }, 60000));
    child<QToolButton>("RzToolButton1")->click();
    ASSERT_TRUE(workersEnded());
    EXPECT_EQ(cell("Прошивка", 1), "Операция прервана");
    EXPECT_EQ(cell("Прошивка", 2), "Не начато");
    EXPECT_EQ(cell("Прошивка", 3), "Не начато");
    EXPECT_EQ(cell("Прошивка", 4), "Проверено: версия 2.5 (не изменилась)");
    const QStringList summaries = memoLines().filter("Итог:");
    ASSERT_EQ(summaries.size(), 2) << memo->toPlainText().toStdString();
    EXPECT_TRUE(hasSummary({summaries[1]}, "Итог: успешно 0, с ошибкой 0, без ответа 0, прервано 3"))
        << summaries[1].toStdString();
    // Once every run ended nothing is left to wait for.
    EXPECT_TRUE(child<QLabel>("RzStatusPane1")->text().startsWith("Прошивка: 4 из 4, "));
    EXPECT_TRUE(child<QLabel>("RzStatusPane1")->text().endsWith(" %, осталось ~00:00"));

    // A tab change empties the memo, but not of the runs' summaries.
    child<QTabBar>("RzTabControl1")->setCurrentIndex(0);
    EXPECT_EQ(memoLines(), summaries);
    child<QTabBar>("RzTabControl1")->setCurrentIndex(1);
    EXPECT_EQ(memoLines(), summaries);
}

TEST_F(ConsoleFirmware, TheStatusBarRunLineMovesWhileControllersAreFlashed)
{
    sim.stop();
    QJsonObject slow{{"ip", SimAddress(2)},
                     {"mac", "00-03-FF-10-00-01"},
                     {"faults", QJsonObject{{"latencyMs", 10}}},
                     {"controllers", QJsonArray{SimController("00-03-FF-00-10-01", 1), SimController("00-03-FF-00-10-02", 2)}}};
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{slow}}}));
    TControllerDict T;
    for (int bus = 1; bus <= 2; ++bus) {
        T[QString::number(bus)].Ip = TIpv4::Parse(SimAddress(2));
        T[QString::number(bus)].BusAdr = static_cast<uint8_t>(bus);
    }
    form->FillGrid(T);
    child<QCheckBox>("CheckVerifyFlash")->setChecked(false);
    loadController(QByteArray("HEAD") + pattern(700));
    tick({1, 2});
    auto *line = child<QLabel>("RzStatusPane1");
    QStringList seen;
    QObject::connect(grid->model(), &QAbstractItemModel::dataChanged, line, [&] {
        if (seen.isEmpty() || seen.last() != line->text())
            seen << line->text();
    });
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, line, [&] {
        if (seen.isEmpty() || seen.last() != line->text())
            seen << line->text();
    });
    watch.start(20);
    flashTicked();
    ASSERT_TRUE(workersEnded());
    watch.stop();
    seen << line->text();

    const QRegularExpression re("^Прошивка: (\\d+) из 2, (\\d+) %, осталось ~(\\d\\d:\\d\\d|--:--)$");
    int lastPercent = -1;
    int midway = 0;
    for (const QString &text : seen) {
        if (text.isEmpty() || text.startsWith("План прошивки: "))  // the queries before the run
            continue;
        const QRegularExpressionMatch m = re.match(text);
        ASSERT_TRUE(m.hasMatch()) << text.toStdString();
        const int percent = m.captured(2).toInt();
        EXPECT_GE(percent, lastPercent) << text.toStdString();
        lastPercent = percent;
        if (percent > 0 && percent < 100 && m.captured(3) != "--:--")
            ++midway;
    }
    // The line moved through the run with an estimate, not only at its start and end.
    EXPECT_GE(midway, 3) << seen.join(" | ").toStdString();
    EXPECT_EQ(seen.last(), "Прошивка: 2 из 2, 100 %, осталось ~00:00");
    auto *bar = child<QProgressBar>("RzProgressStatus1");
    EXPECT_EQ(bar->value(), 100);
    EXPECT_EQ(bar->text(), "100%  (2 из 2)");
}

namespace {

// The records of a journal file, each without the members that differ between any two runs
// of it (when, which run, which program, how long); the summary's line keeps its counts.
QList<QJsonObject> comparableRecords(const QString &path)
{
    QList<QJsonObject> records;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        QJsonObject r = QJsonDocument::fromJson(line).object();
        for (const char *member : {"time", "run", "tool", "elapsed_ms"})
            r.remove(QLatin1String(member));
        if (r.value("op") == "summary")
            r["text"] = r.value("text").toString().remove(QRegularExpression(", время \\d\\d:\\d\\d"));
        records << r;
    }
    // Workers side by side write in either order: compared as a set, one order for both.
    std::sort(records.begin(), records.end(), [](const QJsonObject &x, const QJsonObject &y) {
        return QJsonDocument(x).toJson(QJsonDocument::Compact) < QJsonDocument(y).toJson(QJsonDocument::Compact);
    });
    return records;
}

}  // namespace

TEST_F(ConsoleFirmware, TheWindowAndZvcliLeaveTheSameJournalRecordsForTheSameRun)
{
    const QString a = SimAddress(2), b = SimAddress(3);
    const QString windowJournal = files.filePath("window.jsonl");
    form->FJournalPath = windowJournal;

    // Every controller of the site, and the LAN controller's readers on every channel (one
    // without an answering reader): once from the window, once from zvcli.
    loadController(QByteArray("HEAD") + pattern(300));
    tick({1, 2, 3, 4});
    flashTicked();
    ASSERT_TRUE(workersEnded());
    loadReader(pattern(96));
    for (const char *box : {"RzCheckBox1", "RzCheckBox2", "RzCheckBox3"})
        child<QCheckBox>(box)->setChecked(true);
    tick({3});
    AnswerNextDialog("OK");
    child<QPushButton>("RzBitBtn8")->click();
    ASSERT_TRUE(workersEnded());

    const QString cliJournal = files.filePath("cli.jsonl");
    const CliRun flash = RunZvcli({"flash", "--journal", cliJournal, "--firmware", files.filePath("contr.bin"),
                                   a + "=1", a + "=2", "+" + b + "=1", b + "=5"});
    EXPECT_EQ(flash.exitCode, 0) << flash.err.toStdString();
    const CliRun readers = RunZvcli({"flash-readers", "--journal", cliJournal, "--channels", "0,1,2", "--firmware",
                                     files.filePath("rdr.bin"), b + "=1"});
    EXPECT_EQ(readers.exitCode, 0) << readers.err.toStdString();

    const QList<QJsonObject> fromWindow = comparableRecords(windowJournal);
    const QList<QJsonObject> fromCli = comparableRecords(cliJournal);
    // Four controllers and three channels, started and ended (the empty channel only
    // ended), and the two summaries.
    ASSERT_EQ(fromWindow.size(), 2 * 4 + 2 * 2 + 1 + 2);
    ASSERT_EQ(fromCli.size(), fromWindow.size());
    for (qsizetype i = 0; i < fromWindow.size(); ++i) {
        const QJsonObject &w = fromWindow[i], &c = fromCli[i];
        SCOPED_TRACE(QJsonDocument(w).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(w.keys(), c.keys());
        for (const QString &member : w.keys())
            EXPECT_EQ(w.value(member), c.value(member)) << member.toStdString();
    }
    // The window's report keeps the end records it wrote, member for member.
    QList<QJsonObject> made = form->JournalMade();
    EXPECT_EQ(made.size(), 4 + 3);
    for (const QJsonObject &r : made)
        EXPECT_TRUE(r.contains("retransmissions") && r.contains("lan") && r.value("tool") == "zvconfig");
}
