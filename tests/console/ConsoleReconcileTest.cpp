// The window's "Сверка" against a simulated site inside private network namespaces (its
// search broadcasts): a snapshot saved by the window, planted differences, and the grid,
// the memo, the report and the CSV that show them.
#include "CertPinStore.h"
#include "ConsoleTestSupport.h"
#include "NetnsLab.h"
#include "SimFixture.h"
#include "SiteSnapshot.h"
#include "SoapServerFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"

#include <QAction>
#include <QBrush>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTabBar>
#include <QToolButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

namespace {

const char Site[] = "Склад-1";

class ConsoleReconcile : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!NetnsLab::EnterPrivateNamespace())
            GTEST_SKIP() << "cannot create a network namespace here (needs root)";
        ASSERT_TRUE(lab.start()) << lab.error().toStdString();
        ASSERT_TRUE(lab.addLink("h1", "10.78.1.1/24", "d1", {"10.78.1.2/24", "10.78.1.3/24", "10.78.1.4/24"}))
            << lab.error().toStdString();
        ASSERT_TRUE(sim.start(site(), lab.launcher()));
        // A site book of this test's own.
        savedDataHome = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->setReplyWaitMs(300);
        form->FProgramDir = reports.path();
        form->FOpenReport = [](const QString &) { return true; };
        memo = form->findChild<QPlainTextEdit *>("Memo1");
        form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    }
    // The site; mute: a controller ("ip=bus") that does not answer its identity query.
    static QJsonObject site(const QString &mute = {})
    {
        auto controller = [&](const char *serial, const QString &ip, int bus, int type, int typeAp, const char *fw) {
            QJsonObject c = SimController(serial, bus, type, typeAp, fw);
            if (ip + '=' + QString::number(bus) == mute)
                c["silentCommands"] = QJsonArray{4};
            return c;
        };
        auto converter = [&](const QString &ip, const QString &mac, const QJsonArray &controllers) {
            return QJsonObject{{"ip", ip}, {"mac", mac}, {"gw", "10.78.1.1"}, {"hw", 4}, {"controllers", controllers}};
        };
        const QJsonArray devices{
            converter("10.78.1.2", "00-03-FF-10-00-01",
                      {controller("00-03-FF-20-00-11", "10.78.1.2", 1, 10, 0, "2.15"),
                       controller("00-03-FF-20-00-12", "10.78.1.2", 2, 10, 0, "2.16"),
                       controller("00-03-FF-20-00-13", "10.78.1.2", 3, 11, 1, "2.15")}),
            converter("10.78.1.3", "00-03-FF-10-00-02",
                      {controller("00-03-FF-20-00-21", "10.78.1.3", 1, 10, 0, "2.15"),
                       controller("00-03-FF-20-00-22", "10.78.1.3", 2, 10, 0, "2.15")}),
            converter("10.78.1.4", "00-03-FF-10-00-03", {controller("00-03-FF-20-00-31", "10.78.1.4", 1, 10, 0, "2.15")}),
        };
        return QJsonObject{{"broadcast", true}, {"devices", devices}};
    }
    void TearDown() override
    {
        form.reset();
        sim.stop();
        if (!savedDataHome.isNull())
            qputenv("XDG_DATA_HOME", savedDataHome);
    }
    void broadcast()
    {
        form->findChild<QPushButton *>("RzBitBtn4")->click();
        ASSERT_TRUE(AwaitCommand(*form));
    }
    // Triggers one of the command's choices, answering the site's name when asked.
    std::shared_ptr<DialogSeen> choose(const char *action, const QString &site)
    {
        // A box instead of the name's question (a refusal) is answered all the same.
        auto seen = AnswerNextDialog("OK", [site](QDialog *d) {
            if (auto *edit = d->findChild<QLineEdit *>("Edit"))
                edit->setText(site);
        });
        form->findChild<QAction *>(action)->trigger();
        AwaitCommand(*form);
        return seen;
    }
    // The site as it was at the last visit: what the window saved, with the planted
    // differences, saved again as the later snapshot with the engine's save function.
    void plantLastVisit()
    {
        broadcast();
        choose("ActSaveSnapshot", Site);
        auto s = LoadSnapshot(Site, std::nullopt);
        ASSERT_TRUE(s);
        ASSERT_EQ(s->Controllers.size(), 6u);
        ASSERT_EQ(s->Lans.size(), 3u);
        auto at = [&](const char *target) -> TSiteController & {
            for (TSiteController &c : s->Controllers)
                if (c.Target.Text(false) == QLatin1String(target))
                    return c;
            ADD_FAILURE() << target;
            return s->Controllers.front();
        };
        at("10.78.1.2=2").Fw = "2.15";                                 // the version changed since
        at("10.78.1.2=3").Serial = TSerial::Parse("00-03-FF-20-00-33");  // another one at that place now
        at("10.78.1.3=2").Target = *TTarget::Parse("10.78.1.2=7");    // it was behind another LAN device
        TSiteController gone = at("10.78.1.2=1");                     // there then, not now
        gone.Target.Bus = 6;
        gone.Serial = TSerial::Parse("00-03-FF-20-00-16");
        gone.Fw = "2.10";
        std::erase_if(s->Controllers, [](const TSiteController &c) { return c.Target.Text(false) == "10.78.1.3=1"; });
        s->Controllers.push_back(gone);
        for (TSiteLan &l : s->Lans)
            if (l.Ip.Text() == "10.78.1.4")
                l.Gw = TIpv4::Parse("10.78.1.254");  // its settings were changed since
        s->Time = s->Time.addSecs(1);
        ASSERT_TRUE(SaveSnapshot(*s));
    }
    // The state column by target ("ip=bus").
    std::map<QString, QString> states() const
    {
        std::map<QString, QString> out;
        const int col = form->GridModel()->Cols().Recon;
        for (int row = 1; row < form->RowCount(); ++row)
            out[form->Cell(form->GridCols.IpConv, row) + '=' + form->Cell(form->GridCols.BusAdrContr, row)] =
                form->Cell(col, row);
        return out;
    }
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }
    QString readFile(const QString &name) const
    {
        QFile f(reports.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    NetnsLab lab;
    SimSiteRunner sim;
    QTemporaryDir reports;
    QTemporaryDir data;
    QByteArray savedDataHome;
    std::unique_ptr<TForm1> form;
    QPlainTextEdit *memo = nullptr;
};

}  // namespace

TEST_F(ConsoleReconcile, LastVisitShowsExactlyThePlantedDifferencesAsZvcliDoes)
{
    plantLastVisit();
    ASSERT_FALSE(HasFailure());
    const auto seen = choose("ActReconcileVisit", Site);
    EXPECT_EQ(seen->message, "Объект");
    ASSERT_FALSE(form->Busy());
    ASSERT_GE(form->GridModel()->Cols().Recon, 0);
    EXPECT_EQ(form->GridModel()->Header(form->GridModel()->Cols().Recon), "Сверка");
    const std::map<QString, QString> expected{
        {"10.78.1.2=1", ""},
        {"10.78.1.2=2", "версия 2.15 → 2.16"},
        {"10.78.1.2=3", "заменён"},
        {"10.78.1.2=6", "нет на месте"},
        {"10.78.1.3=1", "новый"},
        {"10.78.1.3=2", "перемещён"},
        {"10.78.1.4=1", "настройки изменены"},
    };
    EXPECT_EQ(states(), expected);

    // The missing controller: greyed, with what was known of it; the others in their colours.
    const TGridModel &grid = *form->GridModel();
    for (int row = 0; row < grid.Rows(); ++row) {
        const bool missing = grid.Row(row).Rec.BusAdr == 6;
        const QVariant fore = grid.index(row, grid.Cols().Sn).data(Qt::ForegroundRole);
        EXPECT_EQ(fore.isValid(), missing) << row;
        if (missing) {
            EXPECT_EQ(fore.value<QBrush>().color(), QColor(0x80, 0x80, 0x80));
            EXPECT_EQ(grid.Text(row, grid.Cols().Sn), "00-03-FF-20-00-16");
            EXPECT_EQ(grid.Text(row, grid.Cols().FwVers), "2.10");
        }
        const bool differs = !grid.Text(row, grid.Cols().Recon).isEmpty();
        EXPECT_EQ(grid.index(row, 1).data(Qt::BackgroundRole).isValid(), differs) << row;
    }

    // What is not there is no target: "Отметить все" leaves it out.
    form->TickAll();
    EXPECT_EQ(form->GridModel()->TickedRows().size(), 6);
    for (const int row : form->GridModel()->TickedRows())
        EXPECT_NE(grid.Row(row).Rec.BusAdr, 6);

    const QStringList lines = memoLines();
    EXPECT_TRUE(lines.contains("Найдено 3 из 3 ожидаемых")) << memo->toPlainText().toStdString();
    // 3 LAN devices and 6 controllers on each side; changed: a version, a replacement, a
    // move and one LAN device's settings.
    EXPECT_EQ(lines.last(), "Сверка: ожидалось 9, найдено 9, нет на месте 1, новых 1, изменено 4");

    // zvcli, given the same snapshot and the same LAN, names the same differences.
    QProcess cli;
    cli.start(BuiltProgram("zvcli"), {"site", "diff", "--snapshot", Site, "--live"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 1) << cli.readAllStandardError().toStdString();
    const QStringList cliLines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(cliLines.size(), 7);  // six differences and the summary
    for (const QString &line : cliLines)
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
}

TEST_F(ConsoleReconcile, ReportAndCsvCarryTheStateOnlyWhileAReconciliationIsShown)
{
    plantLastVisit();
    ASSERT_FALSE(HasFailure());
    // A plain search first: the CSV has the grid's columns and no state.
    ASSERT_TRUE(form->SaveReportCsv());
    const QString plain = readFile("ControllerConfigLog.csv");
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(plain.contains("Сверка"));

    choose("ActReconcileVisit", Site);
    ASSERT_TRUE(form->SaveReportCsv());
    const QStringList csv = readFile("ControllerConfigLog.csv").split("\r\n", Qt::SkipEmptyParts);
    const QStringList plainLines = plain.split("\r\n", Qt::SkipEmptyParts);
    ASSERT_FALSE(csv.isEmpty());
    // The same columns in the same order, the state after them.
    EXPECT_EQ(csv.front(), plainLines.front() + ";Сверка");
    EXPECT_EQ(csv.size(), plainLines.size() + 1);  // the missing controller's row
    EXPECT_TRUE(csv.filter("00-03-FF-20-00-16").value(0).endsWith(";нет на месте")) << csv.join('\n').toStdString();

    ASSERT_TRUE(form->SaveReport());
    const QString html = readFile("ControllerConfigLog.html");
    EXPECT_TRUE(html.contains("<h3>Сверка с последним визитом: объект Склад-1")) << html.toStdString();
    EXPECT_TRUE(html.contains("<p>Сверка: ожидалось 9, найдено 9, нет на месте 1, новых 1, изменено 4</p>"));
    EXPECT_TRUE(html.contains("color: #808080"));  // the missing row, greyed

    // A new search takes the reconciliation away again.
    broadcast();
    EXPECT_EQ(form->GridModel()->Cols().Recon, -1);
    ASSERT_TRUE(form->SaveReport());
    EXPECT_FALSE(readFile("ControllerConfigLog.html").contains("Сверка с последним визитом"));
}

TEST_F(ConsoleReconcile, RefusedNamesAndUnknownSitesStartNothing)
{
    const struct {
        const char *action;
        QString name;
        QString box;
    } cases[] = {
        {"ActReconcileVisit", "../outside", ""},
        {"ActReconcileVisit", "a@b", ""},
        {"ActReconcileVisit", "Неизвестный", "У объекта Неизвестный нет снимков"},
        {"ActSaveSnapshot", "Склад-2", "Нечего сохранять: сначала выполните поиск контроллеров"},
    };
    for (const auto &c : cases) {
        // The save is refused before a name is asked: its box is the first dialog.
        const bool asksName = QString(c.action) != "ActSaveSnapshot";
        std::shared_ptr<DialogSeen> box;
        if (asksName)
            AnswerNextDialog("OK", [&](QDialog *d) {
                d->findChild<QLineEdit *>("Edit")->setText(c.name);
                box = AnswerNextDialog("OK");
            });
        else
            box = AnswerNextDialog("OK");
        form->findChild<QAction *>(c.action)->trigger();
        ASSERT_TRUE(box) << c.name.toStdString();
        EXPECT_FALSE(form->Busy()) << c.name.toStdString();
        if (!c.box.isEmpty())
            EXPECT_EQ(box->message, c.box) << c.name.toStdString();
        else
            EXPECT_TRUE(box->message.contains(c.name)) << box->message.toStdString();
        EXPECT_EQ(form->RowCount(), 1);  // the grid stays empty
        EXPECT_TRUE(SiteNames().isEmpty());
    }
}

TEST_F(ConsoleReconcile, ServerListShowsWhatTheLanLacksAndHoldsBeyondIt)
{
    // The list names 10.78.1.4's controller at another bus address, leaves out 10.78.1.3=2,
    // and knows neither serials nor versions: only presence is compared.
    SoapServerRunner server;
    ASSERT_TRUE(server.start(ImportScenario({ConverterDriver("A", "10.78.1.2"), ConverterDriver("B", "10.78.1.3"),
                                             ConverterDriver("C", "10.78.1.4"),
                                             ControllerDriver("a1", "A", "Проходная", 1, "ZV-CAN-1"),
                                             ControllerDriver("a2", "A", "Склад", 2, "ZV-CAN-1"),
                                             ControllerDriver("a3", "A", "Офис", 3, "ZV-CAN-1"),
                                             ControllerDriver("b1", "B", "Ворота", 1, "ZV-CAN-1"),
                                             ControllerDriver("c9", "C", "Гараж", 9, "ZV-CAN-1")})));
    ASSERT_TRUE(TCertPinStore(form->Boot->FCertPinFile).Pin(server.address(), SoapServerRunner::fingerprint()));
    form->findChild<QLineEdit *>("Edit3")->setText(server.address());
    form->findChild<QLineEdit *>("Edit4")->setText("operator");
    form->findChild<QLineEdit *>("AdvEdit1")->setText("pw");

    form->findChild<QAction *>("ActReconcileServer")->trigger();
    ASSERT_TRUE(AwaitCommand(*form));
    const std::map<QString, QString> expected{
        {"10.78.1.2=1", ""},      {"10.78.1.2=2", ""},      {"10.78.1.2=3", ""},
        {"10.78.1.3=1", ""},      {"10.78.1.3=2", "новый"}, {"10.78.1.4=1", "новый"},
        {"10.78.1.4=9", "нет на месте"},
    };
    EXPECT_EQ(states(), expected) << memo->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().contains("Найдено 3 из 3 ожидаемых")) << memo->toPlainText().toStdString();
    EXPECT_TRUE(memoLines().last().contains("нет на месте 1, новых 2, изменено 0")) << memo->toPlainText().toStdString();
}

TEST_F(ConsoleReconcile, UnreachableServerComparesNothingAndSaysSo)
{
    form->findChild<QLineEdit *>("Edit3")->setText("127.0.0.1:1");
    form->findChild<QAction *>("ActReconcileServer")->trigger();
    ASSERT_TRUE(AwaitCommand(*form));
    EXPECT_EQ(form->RowCount(), 1);
    EXPECT_EQ(form->GridModel()->Cols().Recon, -1);
    EXPECT_FALSE(memo->toPlainText().contains("Сверка:")) << memo->toPlainText().toStdString();
    EXPECT_FALSE(memo->toPlainText().isEmpty());
}

TEST_F(ConsoleReconcile, AControllerThatWithheldItsInformationIsNamedAndFailsTheReconciliationAsInZvcli)
{
    broadcast();
    choose("ActSaveSnapshot", Site);  // the last visit: every controller told its information
    ASSERT_TRUE(LoadSnapshot(Site, std::nullopt));
    sim.stop();
    ASSERT_TRUE(sim.start(site("10.78.1.2=2"), lab.launcher()));

    choose("ActReconcileVisit", Site);
    ASSERT_FALSE(form->Busy());
    const QStringList lines = memoLines();
    // What it holds is unknown, so nothing is compared that could differ: only the line says
    // that this reconciliation has not shown the site unchanged.
    EXPECT_TRUE(lines.contains("Контроллер 10.78.1.2=2 не ответил")) << memo->toPlainText().toStdString();
    EXPECT_TRUE(lines.last().startsWith("Сверка: ")) << lines.last().toStdString();
    const QList<QJsonObject> journal = form->JournalMade();
    ASSERT_FALSE(journal.isEmpty());
    EXPECT_EQ(journal.last().value("op").toString(), "site-diff");
    EXPECT_EQ(journal.last().value("result").toString(), "failed");
    ASSERT_TRUE(form->SaveReport());
    EXPECT_TRUE(readFile("ControllerConfigLog.html").contains("<p>Контроллер 10.78.1.2=2 не ответил</p>"));

    // zvcli, given the same snapshot and the same LAN, fails the same way.
    QProcess cli;
    cli.start(BuiltProgram("zvcli"), {"site", "diff", "--snapshot", Site, "--live", "--journal", "-"});
    ASSERT_TRUE(cli.waitForFinished(60000));
    EXPECT_EQ(cli.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(cli.readAllStandardError()).split('\n').contains("Контроллер 10.78.1.2=2 не ответил"));
    // Both say the same about the comparison itself.
    const QStringList cliLines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(cliLines.isEmpty());
    EXPECT_EQ(cliLines.last(), lines.last());
}

TEST_F(ConsoleReconcile, AFailedReconciliationLeavesTheLastGoodSearchToBeSaved)
{
    // A site whose only snapshot cannot be read.
    ASSERT_TRUE(QDir().mkpath(SiteBookFolder() + "/Битый"));
    {
        QFile broken(SiteBookFolder() + "/Битый/20261101T090000000.json");
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("{ not a snapshot");
    }
    broadcast();
    choose("ActSaveSnapshot", Site);
    ASSERT_TRUE(LoadSnapshot(Site, std::nullopt));

    const struct {
        const char *what;
        std::function<void()> fail;
        const char *said;
    } cases[] = {
        {"an unreadable snapshot", [&] { choose("ActReconcileVisit", "Битый"); }, "Снимок не прочитан"},
        {"an unreachable server",
         [&] {
             form->findChild<QLineEdit *>("Edit3")->setText("127.0.0.1:1");
             form->findChild<QAction *>("ActReconcileServer")->trigger();
             AwaitCommand(*form);
         },
         ""},
        {"a stopped search",
         [&] {
             AnswerNextDialog("OK", [](QDialog *d) { d->findChild<QLineEdit *>("Edit")->setText(Site); });
             form->findChild<QAction *>("ActReconcileVisit")->trigger();
             ASSERT_TRUE(form->Busy());  // the broadcast's window is still open
             form->findChild<QToolButton *>("RzToolButton1")->click();
             AwaitCommand(*form);
         },
         "Поиск прерван, сверка не выполнена"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.fail();
        ASSERT_FALSE(form->Busy());
        EXPECT_FALSE(memo->toPlainText().contains("Сверка:")) << memo->toPlainText().toStdString();
        if (*c.said) {
            EXPECT_TRUE(memo->toPlainText().contains(c.said)) << memo->toPlainText().toStdString();
        }
        // "Сохранить снимок" saves the search before it, not nothing, nor what was stopped.
        const QString name = QStringLiteral("После-%1").arg(++n);
        choose("ActSaveSnapshot", name);
        const auto saved = LoadSnapshot(name, std::nullopt);
        ASSERT_TRUE(saved) << memo->toPlainText().toStdString();
        EXPECT_EQ(saved->Controllers, LoadSnapshot(Site, std::nullopt)->Controllers);
        EXPECT_EQ(saved->Lans.size(), 3u);
    }
}
