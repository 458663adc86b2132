// The window's import from the access-control server: zvsoapd over HTTPS on loopback,
// zvsim for the converters, and the question about a certificate that fails verification.
#include "CertPinStore.h"
#include "ConsoleTestSupport.h"
#include "SimFixture.h"
#include "SoapHttpClient.h"
#include "SoapServerFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Each test gets a simulated converter with two controllers, a SOAP server whose scenario names
// that same converter and its controllers, and a shown window with the server's address, user and
// password already typed in.
class ConsoleImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The two simulated controllers have bus addresses 1 and 2 and firmware "2.15" and "3.4".
        // These are the values the first test expects in its grid when the controllers are
        // queried.
        const QJsonObject conv{{"ip", SimAddress(2)}, {"mac", "00-03-FF-10-00-01"},
                               {"controllers", QJsonArray{SimController("00-03-FF-00-10-01", 1, 1, 0, "2.15"),
                                                          SimController("00-03-FF-00-10-02", 2, 2, 1, "3.4")}}};
        // A fatal assertion in SetUp stops gtest from running the test body, so no test runs
        // against a simulator or server that failed to start.
        ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{conv}}}));
        // Both controller drivers point at conv-A, and their bus addresses 1 and 2 match the
        // simulated controllers. This is how the rows the server describes line up with devices
        // that can answer.
        ASSERT_TRUE(server.start(ImportScenario({ConverterDriver("conv-A", SimAddress(2)),
                                                 ControllerDriver("ctl-1", "conv-A", "Проходная", 1, "ZV-CAN-1"),
                                                 ControllerDriver("ctl-2", "conv-A", "Склад", 2, "ZV-CAN-2")})));
        // This is set before the window is constructed, so anything the window reads or writes in
        // its configuration folder goes to this test's temporary directory.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
        form = std::make_unique<TForm1>();
        form->show();
        form->Boot->setReplyWaitMs(300);
        // Keeping the pin file inside the temporary folder means pins made by one test never reach
        // another.
        form->Boot->FCertPinFile = config.filePath("pins.json");
        grid = form->findChild<QTableView *>("AdvStringGrid1");
        memo = form->findChild<QPlainTextEdit *>("Memo1");
        form->findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
        form->findChild<QLineEdit *>("Edit3")->setText(server.address());
        form->findChild<QLineEdit *>("Edit4")->setText("operator");
        form->findChild<QLineEdit *>("AdvEdit1")->setText("pw");
    }
    // Trusts the server's self-signed certificate beforehand, so an import that follows asks no
    // certificate question.
    void pin() { ASSERT_TRUE(TCertPinStore(form->Boot->FCertPinFile).Pin(server.address(), SoapServerRunner::fingerprint())); }
    // AwaitCommand's result is dropped here, so an import that never ends shows up only through
    // the expectations that follow it.
    void import()
    {
        form->findChild<QPushButton *>("RzBitBtn1")->click();
        AwaitCommand(*form);
    }
    // A linear scan of the horizontal header captions; it gives -1 when no column carries the
    // caption.
    int col(const char *header) const
    {
        for (int c = 0; c < grid->model()->columnCount(); ++c)
            if (grid->model()->headerData(c, Qt::Horizontal).toString() == QString::fromUtf8(header))
                return c;
        return -1;
    }
    // An empty grid has RowCount 1, so row 0 is the header row and data rows start at 1.
    QStringList column(const char *header) const
    {
        QStringList out;
        for (int row = 1; row < form->RowCount(); ++row)
            out << form->Cell(col(header), row);
        return out;
    }
    // Dropping empty parts keeps blank lines out, so last() is the last text the window wrote.
    QStringList memoLines() const { return memo->toPlainText().split('\n', Qt::SkipEmptyParts); }

    SimSiteRunner sim;
    SoapServerRunner server;
    QTemporaryDir config;
    // Members are destroyed in reverse order, so the window goes before the configuration folder,
    // the server and the simulator it talks to.
    std::unique_ptr<TForm1> form;
    // These pointers do not own their widgets; they point at children of form and are valid only
    // while form lives.
    QTableView *grid = nullptr;
    QPlainTextEdit *memo = nullptr;
};

}  // namespace

// Both imports run on the same window, so the second one must replace the grid left by the first.
TEST_F(ConsoleImport, ImportFillsTheGridQueryingControllersUnlessTheAlternativeIsChosen)
{
    pin();
    const struct {
        bool alternative;
        QStringList firmware;
    } cases[] = {
        {false, {"2.15", "3.4"}},
        {true, {"", ""}},  // the records stay as the server described them
    };
    for (const auto &c : cases) {
        form->findChild<QCheckBox *>("RzCheckBox5")->setChecked(c.alternative);
        import();
        // This stops the case if the import was still busy when AwaitCommand gave up.
        ASSERT_FALSE(form->Busy());
        EXPECT_EQ(column("Имя контр."), (QStringList{"Проходная", "Склад"})) << c.alternative;
        // Both controllers sit behind the one converter, so each row shows the converter's
        // address.
        EXPECT_EQ(column("IP контр."), (QStringList{SimAddress(2), SimAddress(2)})) << c.alternative;
        EXPECT_EQ(column("Адр. контр."), (QStringList{"1", "2"})) << c.alternative;
        EXPECT_EQ(column("Прошивка"), c.firmware) << c.alternative;
        EXPECT_TRUE(memoLines().contains("Версия БД 7.3")) << memo->toPlainText().toStdString();
    }
}

TEST_F(ConsoleImport, RefusedCertificateIsPinnedOnYesAndEndsTheImportOnNo)
{
    // A grid from an earlier command stays when the import ends.
    TControllerDict earlier;
    earlier["x"].Ip = TIpv4::Parse("10.1.1.1");
    earlier["x"].BusAdr = 7;
    form->FillGrid(earlier);

    // While the question is up the memo tells why, and the import has not ended yet.
    QStringList memoAtQuestion;
    bool noIsDefault = false;
    // The callback runs while the question is modal, inside the import, so the memo it captures is
    // the memo before the import has ended.
    auto no = AnswerNextDialog("No", [&](QDialog *d) {
        memoAtQuestion = memoLines();
        // The No button must be the default, so pressing Enter declines the certificate.
        noIsDefault = d->findChild<QPushButton *>("No")->isDefault();
    });
    import();
    ASSERT_TRUE(no->seen);
    EXPECT_TRUE(noIsDefault);
    EXPECT_TRUE(no->message.contains(FingerprintDisplay(SoapServerRunner::fingerprint()))) << no->message.toStdString();
    EXPECT_TRUE(no->message.contains(TCertPinStore::ServerKey(server.address()))) << no->message.toStdString();
    ASSERT_GE(memoAtQuestion.size(), 2);
    EXPECT_EQ(memoAtQuestion.last(), "Сертификат сервера не доверен");
    // The line before the last one carries the verification reason.
    const QString reason = memoAtQuestion[memoAtQuestion.size() - 2];
    EXPECT_TRUE(reason.startsWith("Сертификат сервера не прошёл проверку: ")) << reason.toStdString();
    EXPECT_TRUE(reason.contains("сертификат самоподписанный")) << reason.toStdString();
    EXPECT_FALSE(memoAtQuestion.contains("Ошибка подключения"));
    // The connection-error line appears only after No is answered, and exactly once.
    EXPECT_EQ(memoLines().last(), "Ошибка подключения");
    EXPECT_EQ(memoLines().count("Ошибка подключения"), 1);
    EXPECT_EQ(column("IP контр."), QStringList{"10.1.1.1"});
    EXPECT_TRUE(TCertPinStore(form->Boot->FCertPinFile).Pins(server.address()).isEmpty());
    // Declining saves no pin, and no SOAP request ever reaches the server.
    EXPECT_TRUE(server.requests().isEmpty());

    auto yes = AnswerNextDialog("Yes");
    import();
    ASSERT_TRUE(yes->seen);
    EXPECT_FALSE(memoLines().contains("Ошибка подключения")) << memo->toPlainText().toStdString();
    EXPECT_EQ(TCertPinStore(form->Boot->FCertPinFile).Pins(server.address()),
              QStringList{SoapServerRunner::fingerprint()});
    EXPECT_EQ(column("Имя контр."), (QStringList{"Проходная", "Склад"}));
    // The password typed into AdvEdit1 must not be echoed into the memo.
    EXPECT_FALSE(memo->toPlainText().contains("pw"));

    // Pinned now: the next import goes through without a question (one would block here).
    const qsizetype before = server.requests().size();
    import();
    // The third import must make exactly four requests, which ties it to the call sequence of one
    // full import in this scenario.
    EXPECT_EQ(server.requests().size(), before + 4);
    EXPECT_EQ(column("Имя контр."), (QStringList{"Проходная", "Склад"}));
}

TEST_F(ConsoleImport, ALaterFaultIsShownAndJournalledCutToFiveHundredCharacters)
{
    // The scenario has no drivers, and GetNetServers answers with a fault text of one million 'z'
    // characters.
    QJsonObject scenario = ImportScenario({});
    scenario.insert("GetNetServers", QJsonObject{{"fault", QString(1'000'000, u'z')}});
    ASSERT_TRUE(server.start(scenario));
    // The address is typed again because SetUp typed the one from the first start.
    form->findChild<QLineEdit *>("Edit3")->setText(server.address());
    pin();
    QTemporaryDir files;
    form->FJournalPath = files.filePath("journal.jsonl");
    auto error = AnswerNextDialog("OK");
    import();
    ASSERT_TRUE(error->seen);
    // 499 characters of the fault text plus an ellipsis make 500, so the ellipsis takes the 500th
    // place.
    const QString cut = QString(499, u'z') + u'…';
    EXPECT_EQ(error->message, cut);
    QFile journal(form->FJournalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    // The whole trimmed file is parsed as one JSON document. A second journal record would fail to
    // parse and leave an empty object, so the import must journal exactly one record.
    const QJsonObject record = QJsonDocument::fromJson(journal.readAll().trimmed()).object();
    EXPECT_EQ(record.value("result"), "failed");
    EXPECT_EQ(record.value("text").toString(), cut);
}
