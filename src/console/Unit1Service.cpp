// Import from the access-control server, reader data, reboots and the test key.
#include "Unit1.h"

#include "CommandRunner.h"

#include "ImportJournal.h"

#include "BusTarget.h"
#include "CertPinStore.h"
#include "LNetworkService.h"
#include "MessDlgs.h"
#include "SoapHttpClient.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>

#include <stdexcept>

namespace {

// A bus address cell read as a decimal number from 1 to 255; anything else ends the
// command at that row (a number out of range is never cut down to its low 8 bits).
uint8_t busNumber(const QString &text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok)
        throw std::invalid_argument(
            QStringLiteral("\"%1\" не является целым числом").arg(text).toLocal8Bit().toStdString());
    if (!IsBusAddress(value))
        throw std::invalid_argument(BusAddressFault(text.trimmed()).toLocal8Bit().toStdString());
    return static_cast<uint8_t>(value);
}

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
    const TControllerData &rec = FGrid->Row(row - 1).Rec;
    const TTarget target{rec.Ip, ParseBusAddress(rec.BusAdr.trimmed()).value_or(0), rec.IsConv};
    if (!FHeld.Holds(target))
        return false;
    if (say)
        memoLine(QStringLiteral("IP=%1, адрес %2: идёт прошивка, команда пропущена")
                     .arg(rec.Ip, target.Bus ? QString::number(target.Bus) : rec.BusAdr.trimmed()));
    return true;
}

// What one import carries from step to step.
struct TForm1::TImport {
    QString Server, Login, Pass;
    bool Alternative = false;  // "Альтернативное получение данных": the server's data only
    TJournal Journal;
    QElapsedTimer Clock;
    TControllerDict T;
    bool Ok = false;
    QString RefusedCert;
    QStringList TrustedBefore;
    // Written once when the import ends without data: it names the server and the user,
    // never the password.
    QString Failure = QString::fromUtf8(zv::msg::ConnectionFailed);
    QJsonObject FailedRecord() const
    {
        return {{"op", QLatin1String(zv::journal::OpServerImport)},
                {"server", Server},
                {"login", Login},
                {"result", "failed"},
                {"text", Failure},
                {"elapsed_ms", Clock.elapsed()},
                {"retransmissions", 0}};
    }
};

void TForm1::RzBitBtn1Click()
{
    if (TabMode() != 1 || !beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и получить данные с сервера?")))
        return;
    auto im = std::make_shared<TImport>();
    im->Server = Edit3->text();
    im->Login = Edit4->text();
    im->Pass = AdvEdit1->text();
    im->Alternative = RzCheckBox5->isChecked();
    im->Journal = openJournal();
    im->Clock.start();
    // A failed import ("Ошибка подключения" in the log) leaves the grid as it was.
    auto fetch = [this, im] {
        try {
            im->T.clear();
            im->Ok = Boot->GetDataFromServer_All(im->Server, im->Login, im->Pass, im->T);
            im->RefusedCert = Boot->FRefusedCert;
        } catch (const std::exception &e) {
            // A call after the connection test failed: its text (cut) is the record's.
            if (const auto *soap = dynamic_cast<const ESoapError *>(&e))
                im->Failure = soap->Text;
            FRunner->PostAlways([this, im] { journalRecord(im->Journal, im->FailedRecord()); });
            throw;
        }
    };
    runCommand(fetch, [this, im, fetch] {
        if (im->Ok || im->RefusedCert.isEmpty())
            return importFetched(im);
        // The certificate failed verification: the operator may know it to be the server's.
        const QString question = QStringLiteral("Сертификат сервера %1 не прошёл проверку.\n\nОтпечаток SHA-256:\n%2\n\n"
                                                "Доверять этому сертификату?")
                                     .arg(TCertPinStore::ServerKey(im->Server), FingerprintDisplay(im->RefusedCert));
        // The import ends here unless the operator trusts the certificate.
        if (!ConfirmMsg(question)) {
            AddLog(QString::fromUtf8(zv::msg::ConnectionFailed));
            return importFetched(im);
        }
        im->TrustedBefore = Boot->FTrustedCerts;
        TCertPinStore pins(Boot->FCertPinFile);
        if (!pins.Pin(im->Server, im->RefusedCert)) {
            // Trusted for this import all the same; the operator is told it was not kept.
            AddLog(QStringLiteral("Не удалось сохранить доверие к сертификату в ") + QDir::toNativeSeparators(pins.Path()));
            Boot->FTrustedCerts << im->RefusedCert;
        }
        nextStep(fetch, [this, im] {
            Boot->FTrustedCerts = im->TrustedBefore;
            // Another certificate this time: no second question, the import ends.
            if (!im->Ok && !im->RefusedCert.isEmpty())
                AddLog(QString::fromUtf8(zv::msg::ConnectionFailed));
            importFetched(im);
        });
    });
}

void TForm1::importFetched(const std::shared_ptr<TImport> &im)
{
    if (!im->Ok) {
        journalRecord(im->Journal, im->FailedRecord());
        return;
    }
    nextStep([this, im] {
        if (!im->Alternative)
            Boot->GetControllersInfo(im->T);
        FRunner->PostAlways([this, im] {
            for (const auto &[key, rec] : im->T)
                journalRecord(im->Journal, ImportJournalRecord(im->Server, rec, im->Clock.elapsed()));
        });
        FRunner->Post([this, im] {
            FillGrid(im->T);
            focusGrid();
        });
    });
}

void TForm1::ShowRdrData(int row, const TControllerData &rec)
{
    FRunner->Post([this, row] {
        FGrid->SetStatus(row - 1, 0, QString());
        FGrid->SetStatus(row - 1, 1, QString());
    });
    if (!rec.Ip.isEmpty() && !rec.BusAdr.isEmpty()) {
        for (uint8_t chan : {uint8_t(0), uint8_t(1)}) {
            QString text;
            const bool ok = Boot->GetRdrData(rec.Ip, chan, text);
            FRunner->Post([this, row, chan, text = ok ? text : QStringLiteral("Ошибка")] {
                FGrid->SetStatus(row - 1, chan, text);
            });
        }
    }
    FRunner->Post([this] {
        for (int col : {GridCols.RBus1, GridCols.RBus2}) {
            AdvStringGrid1->resizeColumnToContents(col);
            AdvStringGrid1->setColumnWidth(col, AdvStringGrid1->columnWidth(col) + 5);
        }
    });
}

void TForm1::N4Click()
{
    ReadTickedReaders();
}

void TForm1::ReadTickedReaders()
{
    if (Busy())
        return;
    // The rows are read here; the window changes only on its own thread.
    QList<std::pair<int, TControllerData>> rows;
    for (int row = 1; row < RowCount(); ++row)
        if (RowTicked(row) && !rowHeld(row, true) && lanSide(row))
            rows.append({row, FGrid->Row(row - 1).Rec});
    runCommand([this, rows] {
        for (const auto &[row, rec] : rows) {
            if (Boot->FStop.Stopped())
                break;
            ShowRdrData(row, rec);
        }
        FRunner->Log(QString::fromUtf8(zv::msg::ReadersDone));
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
    QList<TControllerData> targets;
    for (int row = 1; row < RowCount(); ++row)
        if (RowTicked(row) && !rowHeld(row, true))
            targets.append(FGrid->Row(row - 1).Rec);
    runCommand([this, PwrChan, done, targets, journal = openJournal()] {
        for (const TControllerData &rec : targets) {
            if (Boot->FStop.Stopped())
                break;
            const uint8_t bus = busNumber(rec.BusAdr);
            QElapsedTimer clock;
            clock.start();
            const bool sent = Boot->ContrReboot(rec.Ip, bus, PwrChan);
            FRunner->PostAlways([=, this] {
                journalRecord(journal, QJsonObject{{"op", QLatin1String(zv::journal::OpReboot)},
                                                   {"ip", rec.Ip},
                                                   {"bus", bus},
                                                   {"sid", rec.Sid},
                                                   {"power", PwrChan},
                                                   {"result", sent ? "ok" : "failed"},
                                                   {"text", done},
                                                   {"elapsed_ms", clock.elapsed()},
                                                   {"retransmissions", 0}});
            });
        }
        FRunner->Log(done);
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
    // Each key goes out on the runner's thread; its journal record is written here.
    auto sendKey = [this, isExit, isFace, key](const TJournal &journal, const QString &ip, uint8_t bus,
                                               const QString &sid) {
        QElapsedTimer clock;
        clock.start();
        const quint64 resent = Boot->FRetransmissions;
        const bool sent = Boot->SendKey(ip, bus, isExit, isFace, key);
        const qint64 retransmissions = static_cast<qint64>(Boot->FRetransmissions - resent);
        FRunner->PostAlways([=, this] {
            journalRecord(journal, QJsonObject{{"op", QLatin1String(zv::journal::OpTestKey)},
                                               {"ip", ip},
                                               {"bus", bus},
                                               {"sid", sid},
                                               {"result", sent ? "ok" : "no-answer"},
                                               {"text", sent ? QStringLiteral("Ключ отправлен")
                                                             : QStringLiteral("Ключ не подтвержден")},
                                               {"elapsed_ms", clock.elapsed()},
                                               {"retransmissions", retransmissions}});
        });
    };
    if (TabMode() == 1) {
        QList<TControllerData> targets;
        for (int row = 1; row < RowCount(); ++row)
            if (RowTicked(row))
                targets.append(FGrid->Row(row - 1).Rec);
        if (targets.isEmpty()) {
            ErrorMsg(QStringLiteral("Ни один терминал не выбран"));
            return;
        }
        QList<TControllerData> free;
        for (int row = 1; row < RowCount(); ++row)
            if (RowTicked(row) && !rowHeld(row, true))
                free.append(FGrid->Row(row - 1).Rec);
        runCommand([this, sendKey, free, journal = openJournal()] {
            for (const TControllerData &rec : free) {
                if (Boot->FStop.Stopped())
                    break;
                sendKey(journal, rec.Ip, busNumber(rec.BusAdr), rec.Sid);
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
    runCommand([sendKey, focused, journal = openJournal()] { sendKey(journal, focused.Ip, 255, focused.Sid); });
}
