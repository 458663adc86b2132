// Import from the access-control server, reader data, reboots and the test key.
#include "Unit1.h"

#include "ImportJournal.h"

#include "BusTarget.h"
#include "CertPinStore.h"
#include "LNetworkService.h"
#include "MessDlgs.h"
#include "SoapHttpClient.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>


namespace {

// "контроллер" as Russian counts it: 1 контроллер, 2 контроллера, 5 контроллеров; after
// "у": 1 контроллера, 2 and 5 контроллеров.
QString controllersWord(int n, bool genitive)
{
    const int tens = n % 100;
    const int ones = n % 10;
    if (genitive)
        return ones == 1 && tens != 11 ? QStringLiteral("контроллера") : QStringLiteral("контроллеров");
    if (tens >= 11 && tens <= 14)
        return QStringLiteral("контроллеров");
    if (ones == 1)
        return QStringLiteral("контроллер");
    if (ones >= 2 && ones <= 4)
        return QStringLiteral("контроллера");
    return QStringLiteral("контроллеров");
}

// The part of a question that counts the chosen controllers a running flash holds.
QString heldClause(int held)
{
    const int tens = held % 100;
    const bool one = held % 10 == 1 && tens != 11;
    return one ? QStringLiteral(" %1 из них прошивается и будет пропущен").arg(held)
               : QStringLiteral(" %1 из них прошиваются и будут пропущены").arg(held);
}

}  // namespace

bool TForm1::rowHeld(int row, bool say)
{
    // A row without a bus address is no target a run could hold.
    const std::optional<TTarget> target = FGrid->Target(row - 1);
    if (!target || !FHeld.Holds(*target))
        return false;
    if (say)
        memoLine(QStringLiteral("IP=%1, адрес %2: идёт прошивка, команда пропущена").arg(target->Ip).arg(target->Bus));
    return true;
}

bool TForm1::importFromServer(const QString &server, TControllerDict &T)
{
    const QString login = Edit4->text();
    const QString pass = AdvEdit1->text();
    bool ok = false;
    runEngine([&] { ok = Boot->GetDataFromServer_All(server, login, pass, T); });
    if (ok || Boot->FRefusedCert.isEmpty())
        return ok;

    // The certificate failed verification: the operator may know it to be the server's.
    const QString fingerprint = Boot->FRefusedCert;
    const QString question = QStringLiteral("Сертификат сервера %1 не прошёл проверку.\n\nОтпечаток SHA-256:\n%2\n\n"
                                            "Доверять этому сертификату?")
                                 .arg(TCertPinStore::ServerKey(server), FingerprintDisplay(fingerprint));
    // The import ends here unless the operator trusts the certificate.
    if (!ConfirmMsg(question)) {
        AddLog(QString::fromUtf8(zv::msg::ConnectionFailed));
        return false;
    }
    const QStringList trustedBefore = Boot->FTrustedCerts;
    TCertPinStore pins(Boot->FCertPinFile);
    if (!pins.Pin(server, fingerprint)) {
        // Trusted for this import all the same; the operator is told it was not kept.
        AddLog(QStringLiteral("Не удалось сохранить доверие к сертификату в ") + QDir::toNativeSeparators(pins.Path()));
        Boot->FTrustedCerts << fingerprint;
    }
    struct Restore {
        TZvControllerBoot &boot;
        QStringList trusted;
        ~Restore() { boot.FTrustedCerts = trusted; }
    } restore{*Boot, trustedBefore};
    runEngine([&] { ok = Boot->GetDataFromServer_All(server, login, pass, T); });
    // Another certificate this time: no second question, the import ends.
    if (!ok && !Boot->FRefusedCert.isEmpty())
        AddLog(QString::fromUtf8(zv::msg::ConnectionFailed));
    return ok;
}

void TForm1::RzBitBtn1Click()
{
    if (TabMode() != 1 || !beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и получить данные с сервера?")))
        return;
    runCommand([this] {
        const unsigned generation = FTabGeneration;
        TControllerDict T;
        const TJournal journal = openJournal();
        const QString server = Edit3->text();
        QElapsedTimer clock;
        clock.start();
        // A failed import ("Ошибка подключения" in the log) leaves the grid as it was.
        // Its journal record names the server and the user, never the password.
        bool imported = false;
        QString failure = QString::fromUtf8(zv::msg::ConnectionFailed);
        struct FailedRecord {
            TForm1 *form;
            const TJournal &journal;
            QString server, login;
            const bool &imported;
            const QString &failure;
            QElapsedTimer &clock;
            ~FailedRecord()
            {
                if (!imported)
                    form->journalRecord(journal, QJsonObject{{"op", QLatin1String(zv::journal::OpServerImport)},
                                                             {"server", server},
                                                             {"login", login},
                                                             {"result", "failed"},
                                                             {"text", failure},
                                                             {"elapsed_ms", clock.elapsed()},
                                                             {"retransmissions", 0}});
            }
        } failedRecord{this, journal, server, Edit4->text(), imported, failure, clock};
        try {
            if (!importFromServer(server, T))
                return;
        } catch (const ESoapError &e) {
            // A call after the connection test failed: its text (cut) is the record's.
            failure = e.Text;
            throw;
        }
        imported = true;
        if (!RzCheckBox5->isChecked())
            runEngine([&] { Boot->GetControllersInfo(T); });
        for (const auto &[key, rec] : T)
            journalRecord(journal, ImportJournalRecord(server, rec, clock.elapsed()));
        if (generation == FTabGeneration) {
            FillGrid(T);
            focusGrid();
        }
    });
}

void TForm1::ShowRdrData(int row)
{
    if (!lanSide(row))
        return;
    FGrid->SetStatus(row - 1, 0, QString());
    FGrid->SetStatus(row - 1, 1, QString());
    QCoreApplication::processEvents();
    const QString ip = FGrid->Row(row - 1).Rec.Ip;
    if (!ip.isEmpty() && !FGrid->Row(row - 1).Rec.BusAdr.isEmpty()) {
        const unsigned generation = FTabGeneration;
        for (uint8_t chan : {uint8_t(0), uint8_t(1)}) {
            QString text;
            bool ok = false;
            runEngine([&] { ok = Boot->GetRdrData(TTarget{ip, 0}, chan, text); });
            if (generation != FTabGeneration)
                return;  // the grid was emptied for the other tab meanwhile
            FGrid->SetStatus(row - 1, chan, ok ? text : QStringLiteral("Ошибка"));
            QCoreApplication::processEvents();
        }
    }
    for (int col : {GridCols.RBus1, GridCols.RBus2}) {
        AdvStringGrid1->resizeColumnToContents(col);
        AdvStringGrid1->setColumnWidth(col, AdvStringGrid1->columnWidth(col) + 5);
    }
}

void TForm1::N4Click()
{
    ReadTickedReaders();
}

void TForm1::ReadTickedReaders()
{
    if (Busy())
        return;
    runCommand([this] {
        const unsigned generation = FTabGeneration;
        for (int row = 1; row < RowCount() && generation == FTabGeneration && !Boot->RunStop().Stopped(); ++row)
            if (RowTicked(row) && !rowHeld(row, true))
                ShowRdrData(row);
        AddLog(QString::fromUtf8(zv::msg::ReadersDone));
    });
}

void TForm1::rebootTicked(uint8_t PwrChan, const QString &done)
{
    if (Busy())
        return;
    finishCellEdit();
    int count = 0;
    int held = 0;
    for (int row = 1; row < RowCount(); ++row) {
        count += RowTicked(row) ? 1 : 0;
        held += RowTicked(row) && rowHeld(row, false) ? 1 : 0;
    }
    // Nothing to send: each row says why, no question is put.
    if (count > 0 && held == count) {
        for (int row = 1; row < RowCount(); ++row)
            if (RowTicked(row))
                rowHeld(row, true);
        return;
    }
    // A reboot stops what the controllers do: not without the operator's yes.
    if (count > 0) {
        const QString question =
            PwrChan == zv::service::PwrChanController ? QStringLiteral("Перезагрузить %1 %2?").arg(count).arg(controllersWord(count, false))
                           : QStringLiteral("Перезагрузить канал питания %1 у %2 %3?")
                                 .arg(PwrChan)
                                 .arg(count)
                                 .arg(controllersWord(count, true));
        if (!ConfirmMsg(held > 0 ? question + heldClause(held) : question))
            return;
    }
    runCommand([this, PwrChan, done] {
        const unsigned generation = FTabGeneration;
        const TJournal journal = openJournal();
        for (int row = 1; row < RowCount() && generation == FTabGeneration && !Boot->RunStop().Stopped(); ++row) {
            if (!RowTicked(row) || rowHeld(row, true))
                continue;
            const TControllerData &rec = FGrid->Row(row - 1).Rec;
            // A row without a bus address is marked and left out; the others go on.
            const std::optional<TTarget> target = FGrid->Target(row - 1);
            if (!target) {
                rejectFlashRow(row, QString::fromUtf8(zv::status::BadControllerBus), BusAddressFault(rec.BusAdr), false);
                continue;
            }
            const QString ip = target->Ip;
            const uint8_t bus = target->Bus;
            const QString sid = rec.Sid;
            bool sent = false;
            QElapsedTimer clock;
            clock.start();
            runEngine([&] { sent = Boot->ContrReboot(TTarget{ip, bus}, PwrChan); });
            journalRecord(journal, QJsonObject{{"op", QLatin1String(zv::journal::OpReboot)},
                                               {"ip", ip},
                                               {"bus", bus},
                                               {"sid", sid},
                                               {"power", PwrChan},
                                               {"result", sent ? "ok" : "failed"},
                                               {"text", done},
                                               {"elapsed_ms", clock.elapsed()},
                                               {"retransmissions", 0}});
        }
        AddLog(done);
    });
}

void TForm1::N11Click()
{
    rebootTicked(1, QStringLiteral("Перезагрузка каналов 1 выполнена"));
}

void TForm1::N21Click()
{
    rebootTicked(2, QStringLiteral("Перезагрузка каналов 2 выполнена"));
}

void TForm1::N31Click()
{
    rebootTicked(3, QStringLiteral("Перезагрузка каналов 3 выполнена"));
}

void TForm1::N41Click()
{
    rebootTicked(4, QStringLiteral("Перезагрузка каналов 4 выполнена"));
}

void TForm1::N5Click()
{
    rebootTicked(zv::service::PwrChanController, QString::fromUtf8(zv::msg::RebootDone));
}

void TForm1::RzBitBtn10Click()
{
    if (Busy())
        return;
    finishCellEdit();
    const bool isExit = RzRadioButton2->isChecked();
    const bool isFace = RzCheckBox8->isChecked();
    const QString key = AdvEdit2->text();
    const TJournal journal = openJournal();
    auto sendKey = [&, this](const QString &ip, uint8_t bus, const QString &sid) {
        bool sent = false;
        QElapsedTimer clock;
        clock.start();
        const quint64 resent = Boot->Retransmissions();
        runEngine([&] { sent = Boot->SendKey(TTarget{ip, bus}, isExit, isFace, key); });
        journalRecord(journal, QJsonObject{{"op", QLatin1String(zv::journal::OpTestKey)},
                                           {"ip", ip},
                                           {"bus", bus},
                                           {"sid", sid},
                                           {"result", sent ? "ok" : "no-answer"},
                                           {"text", sent ? QStringLiteral("Ключ отправлен")
                                                         : QStringLiteral("Ключ не подтвержден")},
                                           {"elapsed_ms", clock.elapsed()},
                                           {"retransmissions", static_cast<qint64>(Boot->Retransmissions() - resent)}});
    };
    if (TabMode() == 1) {
        bool any = false;
        for (int row = 1; row < RowCount() && !any; ++row)
            any = RowTicked(row);
        if (!any) {
            ErrorMsg(QStringLiteral("Ни один терминал не выбран"));
            return;
        }
        runCommand([&, this] {
            const unsigned generation = FTabGeneration;
            for (int row = 1; row < RowCount() && generation == FTabGeneration && !Boot->RunStop().Stopped(); ++row) {
                if (!RowTicked(row) || rowHeld(row, true))
                    continue;
                const TControllerData rec = FGrid->Row(row - 1).Rec;  // a copy: the grid may change meanwhile
                const std::optional<TTarget> target = FGrid->Target(row - 1);
                if (!target) {
                    rejectFlashRow(row, QString::fromUtf8(zv::status::BadControllerBus), BusAddressFault(rec.BusAdr),
                                   false);
                    continue;
                }
                sendKey(target->Ip, target->Bus, rec.Sid);
            }
        });
        return;
    }
    const int row = AdvStringGrid1->currentIndex().row();
    if (row < 0) {
        ErrorMsg(QStringLiteral("Выберите терминал"));
        return;
    }
    const TControllerData focused = FGrid->Row(row).Rec;
    runCommand([&, this] { sendKey(focused.Ip, 255, focused.Sid); });
}
