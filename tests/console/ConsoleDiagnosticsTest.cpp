// The window's field diagnostics: the exchange recorded to a file, the version it shows,
// and the grid saved as CSV for spreadsheets.
#include "CliRunner.h"
#include "Folders.h"
#include "Journal.h"
#include "MemoLog.h"
#include "ConsoleTestSupport.h"
#include "PacketTrace.h"
#include "SimFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvVersion.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// Fixture for the window tests: each test gets a fresh window whose settings, traces and reports
// all land in temporary folders, plus a simulated site it may start.
class Diagnostics : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Settings go to a temporary folder before the window is built, so the window reads none
        // left by other tests or the user and leaves none behind.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->FTraceDir = out.filePath("traces");
        form->FProgramDir = out.path();
        // The window calls this instead of opening the saved report itself. The path is kept so a
        // test can check which file was saved, and true is returned so the window goes on as if
        // the report opened.
        form->FOpenReport = [this](const QString &path) {
            opened = path;
            return true;
        };
        form->show();
        // Caps how long the controller layer waits for each reply.
        form->Boot->setReplyWaitMs(300);
        // The log pane, found by object name; tests read its text to check what the window told
        // the user.
        memo = form->findChild<QPlainTextEdit *>("Memo1");
    }
    // The window goes first, while the temporary folders it writes into still exist.
    void TearDown() override { form.reset(); }
    void startSite()
    {
        // One LAN device with two controllers behind it; after a search by this device's address
        // the tests expect three grid rows.
        const QJsonObject lan{{"ip", a},
                              {"mac", "00-03-FF-30-00-21"},
                              {"controllers", QJsonArray{SimController("00-03-FF-30-00-21", 1, 12, 0, "2.4"),
                                                         SimController("00-03-FF-30-00-22", 7, 21, 1, "3.1")}}};
        // Without a running site the search finds nothing and every row count below fails.
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{lan}}}));
    }
    void searchByIp(const QString &address)
    {
        // The dialog is modal, so its answer must be registered before the click that opens it:
        // the address goes into the edit field, then OK is pressed.
        AnswerNextDialog("OK", [address](QDialog *d) { d->findChild<QLineEdit *>("Edit")->setText(address); });
        form->findChild<QPushButton *>("RzBitBtn3")->click();
        // Blocks until the search has finished, so the grid and the trace are complete when the
        // test reads them.
        AwaitCommand(*form);
    }
    QByteArray saveCsv()
    {
        // The CSV action writes a fixed file name into the program folder given in SetUp. An
        // unreadable file yields empty bytes, so the comparisons fail instead of crashing.
        form->findChild<QAction *>("ActReportCsv")->trigger();
        QFile f(out.filePath("ControllerConfigLog.csv"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir config;
    QTemporaryDir out;
    SimSiteRunner sim;
    const QString a = SimAddress(3);
    std::unique_ptr<TForm1> form;
    QPlainTextEdit *memo = nullptr;
    QString opened;
};

}  // namespace

TEST_F(Diagnostics, RecordingOptionTracesTheSearchAndNamesTheFileInTheLog)
{
    startSite();
    // The recording option sits on the second tab, so that tab is shown before the box is clicked.
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    auto *option = form->findChild<QCheckBox *>("RzCheckBox9");
    ASSERT_NE(option, nullptr);
    EXPECT_EQ(option->text(), "Записывать обмен в файл");
    option->click();
    // Ticking the box starts the one process-wide trace; its path is read back to check the name
    // pattern and the log line.
    ASSERT_TRUE(TPacketTrace::Global().IsOn());
    const QString path = TPacketTrace::Global().Path();
    EXPECT_TRUE(QRegularExpression("/traces/zv-trace-\\d{8}-\\d{6}\\.pcapng$").match(path).hasMatch())
        << path.toStdString();
    EXPECT_TRUE(memo->toPlainText().contains("Обмен записывается в файл: " + QDir::toNativeSeparators(path)));

    searchByIp(a);
    ASSERT_EQ(form->RowCount(), 3);
    // Unticking stops the trace, and only then is its packet count final.
    option->click();
    EXPECT_FALSE(TPacketTrace::Global().IsOn());
    // The sum is 2 + 5 + 6 + 12 = 25, the least this search must have recorded.
    const int64_t packets = TPacketTrace::Global().Written();
    // Discovery, enumeration, two identifications and two information commands per controller.
    EXPECT_GE(packets, 2 + 5 + 2 * 3 + 4 * 3);
    EXPECT_TRUE(memo->toPlainText().contains(QStringLiteral("Запись обмена остановлена, файл: %1 (пакетов: %2)")
                                                 .arg(QDir::toNativeSeparators(path))
                                                 .arg(packets)))
        << memo->toPlainText().toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith(TPacketTrace::FileHead()));
    // Besides the header, each recorded packet must add more than 44 bytes; with 25 packets that
    // is over 1100 bytes past the header.
    EXPECT_GT(bytes.size(), TPacketTrace::FileHead().size() + packets * 44);
}

TEST_F(Diagnostics, RecordingThatCannotStartSaysWhyAndTheOptionGoesOff)
{
    // A folder under /proc cannot be created, so starting the trace fails at once.
    form->FTraceDir = "/proc/no-such-folder";
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    auto *option = form->findChild<QCheckBox *>("RzCheckBox9");
    option->click();
    // A failed start unticks the box, so the option never shows as on while nothing is recorded.
    EXPECT_FALSE(option->isChecked());
    EXPECT_FALSE(TPacketTrace::Global().IsOn());
    EXPECT_TRUE(memo->toPlainText().startsWith("Не удалось начать запись обмена в файл /proc/no-such-folder/zv-trace-"))
        << memo->toPlainText().toStdString();
}

TEST_F(Diagnostics, VersionIsInTheStatusBarAndTheReportWhileTheTitleStays)
{
    // The title stays fixed while the status bar and the report carry the build's version.
    EXPECT_EQ(form->windowTitle(), "ZorvanControllerConfig ver. 8.0");
    auto *pane = form->findChild<QLabel *>("RzVersionStatus");
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->text(), QStringLiteral("Версия " ZV_VERSION));
    // An empty version macro would let the two checks above pass on a bare prefix, so it must be
    // non-empty.
    EXPECT_FALSE(QStringLiteral(ZV_VERSION).isEmpty());
    // This button writes the HTML report into the program folder set in SetUp.
    form->findChild<QToolButton *>("RzToolButton3")->click();
    QFile f(out.filePath("ControllerConfigLog.html"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains(QStringLiteral("<p class=\"caption\">ZorvanControllerConfig " ZV_VERSION ", ")));
}

TEST_F(Diagnostics, CsvOfTheGridKeepsCyrillicAndQuotesWhatASpreadsheetWouldSplit)
{
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    // Both rows share the same address, serial, type and firmware; only the bus address, the name
    // and the LAN flag differ.
    TControllerData c;
    c.Ip = TIpv4::Parse("10.0.0.5");
    c.BusAdr = 3;
    c.Sid = TSerial::Parse("00-03-FF-00-00-03");
    c.Hw = "10";
    c.Fw = "2.15";
    c.TypeAp = "Дверь";
    // The name holds a ';' and quotes: unquoted, a spreadsheet would split it into two cells.
    c.ContrName = "Вход; \"главный\"";
    c.IsConv = true;
    TControllerData d = c;
    d.BusAdr = 4;
    // A name starting with '=' would be taken as a formula. It is expected with an apostrophe in
    // front, quoted, and with its inner quotes doubled.
    d.ContrName = "=HYPERLINK(\"x\")";
    d.IsConv = false;
    form->FillGrid({{"a", c}, {"b", d}});
    // The event matches only the row at bus address 3. With Chan 1 its text shows up in the second
    // channel column; the row at bus 4 keeps all three channel cells empty.
    form->ShowFlashEvent(TFlashEvent{.Target = TTarget{*TIpv4::Parse("10.0.0.5"), 3},
                                     .Chan = 1,
                                     .Status = TFlashEvent::State::Info,
                                     .Text = "RD-B2 | fw:3.5"});

    const QByteArray csv = saveCsv();
    EXPECT_EQ(opened, out.filePath("ControllerConfigLog.csv"));
    EXPECT_TRUE(memo->toPlainText().contains("Отчет CSV сохранен: " + QDir::toNativeSeparators(opened)));
    // UTF-8 with its byte-order mark, ';' between fields, CRLF line ends; Cyrillic as UTF-8
    // bytes; the columns under the grid's captions.
    const QByteArray expected =
        "\xEF\xBB\xBF"
        + QStringLiteral("Lan;IP контр.;Адр. контр.;Имя контр.;Версия;Серийный номер;Тип ТД;Прошивка;"
                         "Канал RBus1;Канал RBus2;Канал RBus3\r\n").toUtf8()
        + "true;10.0.0.5;3;\"\xD0\x92\xD1\x85\xD0\xBE\xD0\xB4; \"\"\xD0\xB3\xD0\xBB\xD0\xB0\xD0\xB2\xD0\xBD\xD1\x8B\xD0\xB9\"\"\";"
        "KD-12 v2 (STM);00-03-FF-00-00-03;\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C;2.15;;RD-B2 | fw:3.5;\r\n"
        "false;10.0.0.5;4;\"'=HYPERLINK(\"\"x\"\")\";KD-12 v2 (STM);00-03-FF-00-00-03;"
        "\xD0\x94\xD0\xB2\xD0\xB5\xD1\x80\xD1\x8C;2.15;;;\r\n";
    // The version column holds a model name, not the raw Hw value.
    EXPECT_EQ(csv, expected) << csv.toStdString();

    // The settings tab: its own columns.
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(0);
    // The settings tab reads the LAN part of the record, so mask, gateway and adapter are filled
    // in here.
    TControllerData lan = c;
    lan.Lan->MASK = TIpv4::Parse("255.255.255.0");
    lan.Lan->GW = TIpv4::Parse("10.0.0.1");
    // An adapter with an empty first part is written as a backslash followed by its second part.
    lan.Lan->Adapter = TAdapter{QString(), "10.0.0.5"};
    form->FillGrid({{"a", lan}});
    EXPECT_EQ(saveCsv(), "\xEF\xBB\xBF"
                             + QStringLiteral("IP контр.;Маска;Шлюз;Версия;Серийный номер;Прошивка контроллера;Интерфейс\r\n")
                                   .toUtf8()
                             + "10.0.0.5;255.255.255.0;10.0.0.1;KD-12 v2 (STM);00-03-FF-00-00-03;2.15;\\10.0.0.5\r\n");
}

TEST_F(Diagnostics, CsvOfTheWindowAndOfZvcliSearchHaveTheSameColumnsAndRows)
{
    startSite();
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    searchByIp(a);
    ASSERT_EQ(form->RowCount(), 3);
    // The last line ends with CRLF, so splitting on '\n' gives the header, three rows each still
    // ending in '\r', and one empty tail.
    const QList<QByteArray> window = saveCsv().split('\n');
    // zvcli's standard output as bytes, byte-order mark and all.
    QProcess p;
    // The command-line tool runs the same search against the same site, so its rows should match
    // the window's.
    p.start(BuiltProgram("zvcli"), {"search", "--ip", a, "--controllers", "--csv"});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QList<QByteArray> fromCli = p.readAllStandardOutput().split('\n');
    // Four parts: header, three rows and the empty tail after the final line end.
    ASSERT_EQ(window.size(), 4);
    // Both begin with the byte-order mark; the window names the columns by the grid's
    // captions, zvcli by the field names scripts use, in the same order.
    EXPECT_TRUE(window.value(0).startsWith("\xEF\xBB\xBFLan;IP "));
    EXPECT_TRUE(fromCli.value(0).startsWith("\xEF\xBB\xBFIsConv;Ip;BusAdr;"));
    // Same number of separators means the same number of columns, though the header names differ.
    EXPECT_EQ(window.value(0).count(';'), fromCli.value(0).count(';'));
    EXPECT_TRUE(window.value(1).contains(";KD-15 v2 (STM);")) << window.value(1).toStdString();
    // Rows are compared as sets, so their order may differ; the empty tail is in both sets.
    EXPECT_EQ(QSet<QByteArray>(fromCli.begin() + 1, fromCli.end()), QSet<QByteArray>(window.begin() + 1, window.end()));
}

TEST_F(Diagnostics, AFullDiskEndsTheRecordingWithALogLineAndTheSearchGoesOn)
{
    // The test needs a device on which every write fails; without it the test is skipped.
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    startSite();
    form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    // The trace file is a device that is always full: every write fails.
    form->FTraceDir = out.filePath("full");
    QDir().mkpath(form->FTraceDir);
    auto *option = form->findChild<QCheckBox *>("RzCheckBox9");
    option->click();
    ASSERT_TRUE(TPacketTrace::Global().IsOn());
    const QString path = TPacketTrace::Global().Path();
    // The trace is stopped so its file can be replaced with a link to the full device, then
    // restarted on the same path so every later write fails.
    TPacketTrace::Global().Stop();
    QFile::remove(path);
    ASSERT_TRUE(QFile::link("/dev/full", path));
    QString error;
    ASSERT_TRUE(TPacketTrace::Global().Start(path, error));

    searchByIp(a);
    // A failed write must not break the search: all three rows still arrive.
    EXPECT_EQ(form->RowCount(), 3);
    // The box unticks only after a write fails, which happens during the search, so the test waits
    // for it.
    ASSERT_TRUE(WaitUntil([&] { return !option->isChecked(); }));
    EXPECT_TRUE(memo->toPlainText().contains("Запись обмена в файл остановлена: ")) << memo->toPlainText().toStdString();
}

namespace {

// A data folder of its own for one test: XDG_DATA_HOME points into a fresh folder until
// the end of the scope, then back where the other tests keep theirs.
struct PrivateDataHome {
    // The temporary folder lives as long as this object, so the variable points at it only for the
    // scope.
    QTemporaryDir home;
    // Members are set up before the constructor body runs, so this keeps the value from before the
    // change.
    QByteArray saved = qgetenv("XDG_DATA_HOME");
    PrivateDataHome() { qputenv("XDG_DATA_HOME", QFile::encodeName(home.path())); }
    ~PrivateDataHome() { qputenv("XDG_DATA_HOME", saved); }
    QString path(const QString &name) const { return home.filePath(name); }
};

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first, so a path inside a folder that is not there yet still
    // works.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // True only when the file opened and every byte was written.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    // A marker instead of empty bytes, so a missing file cannot pass a check that expects empty
    // content.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

}  // namespace

TEST(DataFolder, FilesOfTheFormerFolderMoveOnceIntoTheOneFolderWithAMemoLine)
{
    PrivateDataHome home;
    const QString former = home.path("ZorvanControllerConfig");
    const QString data = home.path("ZVControllerConfig");
    // Both folder paths depend only on XDG_DATA_HOME, so they must fall inside the private folder.
    ASSERT_EQ(FormerDataFolder(), former);
    ASSERT_EQ(DataFolder(), data);
    // Journal, memo log and traces: one folder.
    EXPECT_EQ(QFileInfo(JournalDefaultPath()).absolutePath(), data);
    EXPECT_EQ(TMemoLog::DefaultFolder(), data);

    const QByteArray record = R"({"op":"flash","ip":"10.0.0.5","bus":3,"result":"ok"})" "\n";
    ASSERT_TRUE(writeFile(former + "/memo-2026-01-02.log", "10:00:00 older\n"));
    // A memo file of the same name already in the new folder makes the move a merge.
    ASSERT_TRUE(writeFile(data + "/memo-2026-01-02.log", "11:00:00 newer\n"));
    ASSERT_TRUE(writeFile(former + "/journal.jsonl", record));
    ASSERT_TRUE(writeFile(former + "/zv-trace-20260102-100000.pcapng", "trace"));
    // A file that matches none of the program's names is left in the old folder.
    ASSERT_TRUE(writeFile(former + "/notes.txt", "not the program's"));

    // Building the window moves the old files, and the log lists the moved names in alphabetical
    // order.
    auto form = std::make_unique<TForm1>();
    const QString memo = form->findChild<QPlainTextEdit *>("Memo1")->toPlainText();
    EXPECT_TRUE(memo.contains(QStringLiteral("Файлы программы перенесены из %1 в %2: journal.jsonl, memo-2026-01-02.log, "
                                             "zv-trace-20260102-100000.pcapng")
                                  .arg(QDir::toNativeSeparators(former), QDir::toNativeSeparators(data))))
        << memo.toStdString();
    // Only the file that is not the program's stays behind.
    EXPECT_EQ(QDir(former).entryList(QDir::Files), QStringList{"notes.txt"});
    // A memo file of the same day keeps both, the older lines first.
    EXPECT_EQ(readFile(data + "/memo-2026-01-02.log"), "10:00:00 older\n11:00:00 newer\n");
    EXPECT_EQ(readFile(data + "/zv-trace-20260102-100000.pcapng"), "trace");
    // The journal is read where it now is.
    QList<QJsonObject> records;
    ASSERT_TRUE(ReadJournal(JournalDefaultPath(), records));
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].value("op"), "flash");

    // Once: the next window finds nothing to move and says nothing of it.
    form = std::make_unique<TForm1>();
    EXPECT_FALSE(form->findChild<QPlainTextEdit *>("Memo1")->toPlainText().contains("перенесены"));
}

TEST(DataFolder, AFileThatCannotBeMovedStaysWhereItWas)
{
    PrivateDataHome home;
    const QString former = home.path("ZorvanControllerConfig");
    const QString data = home.path("ZVControllerConfig");
    ASSERT_TRUE(writeFile(former + "/memo-2026-01-02.log", "older\n"));
    ASSERT_TRUE(writeFile(former + "/memo-2026-01-03.log", "other day\n"));
    // A folder where the file would go: neither a rename nor a merge can put it there.
    ASSERT_TRUE(QDir().mkpath(data + "/memo-2026-01-02.log"));
    // Only names matching the pattern are tried; each lands either in the moved list or in the
    // failed list.
    const TAdoptedFiles adopted = AdoptFormerFiles(former, {"memo-*.log"});
    EXPECT_EQ(adopted.Moved, QStringList{"memo-2026-01-03.log"});
    EXPECT_EQ(adopted.Failed, QStringList{"memo-2026-01-02.log"});
    // A failed file stays in the old folder untouched, while the other day's file still moves.
    EXPECT_EQ(readFile(former + "/memo-2026-01-02.log"), "older\n");
    EXPECT_EQ(readFile(data + "/memo-2026-01-03.log"), "other day\n");
}
