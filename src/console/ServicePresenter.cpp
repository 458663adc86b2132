/*
 * Runs the firmware tab's commands on the host's runner. Each command queues a work lambda through
 * RunCommand and talks to the controllers through the engine. Grid and memo updates come back
 * through Post and journal records through PostAlways, and the loops over targets check the
 * engine's stop flag before each one. Import is a chain of steps that share one TImport through a
 * shared_ptr. It fetches the server's list, may ask whether to trust a refused certificate and
 * fetch again, and in importFetched asks the controllers for their information unless the request
 * is Alternative, then fills the grid.
 */
#include "ServicePresenter.h"

#include "CertPinStore.h"
#include "CommandRunner.h"
#include "GridModel.h"
#include "ImportJournal.h"
#include "LNetworkService.h"
#include "Messages.h"
#include "MessDlgs.h"
#include "SoapHttpClient.h"
#include "ZvControllerBoot.h"

#include <QDir>
#include <QElapsedTimer>


// rows is taken by value because GetControllersInfo writes the answers into it. The engine and
// runner are captured by reference since they belong to the host.
void TServicePresenter::ControllersInfo(TControllerDict rows, std::function<void(const TControllerDict &)> show)
{
    TZvControllerBoot &boot = H.Engine();
    TCommandRunner &runner = H.Runner();
    H.RunCommand(
        [&boot, &runner, rows, show]() mutable {
            boot.GetControllersInfo(rows);
            // A stop leaves the rows it kept from being asked as they were.
            if (boot.RunStop().Stopped())
                std::erase_if(rows, [](const auto &entry) { return !entry.second.Sid; });
            // The rows reach show before the closing log line is written.
            runner.Post([rows, show] { show(rows); });
            runner.Log(QStringLiteral("Опрос данных контроллеров закончен"));
        },
        {});
}

// The closing log line is written after a stop too.
void TServicePresenter::ReaderData(const QList<TRowTarget> &rows, std::function<void()> sizeColumns)
{
    H.RunCommand(
        [this, rows, sizeColumns] {
            for (const TRowTarget &r : rows) {
                if (H.Engine().RunStop().Stopped())
                    break;
                ShowRdrData(r.Row, r.Rec, sizeColumns);
            }
            H.Runner().Log(QString::fromUtf8(zv::msg::ReadersDone));
        },
        {});
}

// Row numbers start from 1 and grid indexes from 0, hence row - 1. Both status columns are cleared
// first, so a row that is not asked shows nothing.
void TServicePresenter::ShowRdrData(int row, const TControllerData &rec, const std::function<void()> &sizeColumns)
{
    TGridModel &grid = H.Grid();
    TCommandRunner &runner = H.Runner();
    runner.Post([&grid, row] {
        grid.SetStatus(row - 1, 0, QString());
        grid.SetStatus(row - 1, 1, QString());
    });
    // Only rows with an address and a nonzero bus address are asked, over channels 0 and 1, at the
    // row's address with bus 0.
    if (rec.Ip && rec.BusAdr != 0) {
        for (uint8_t chan : {uint8_t(0), uint8_t(1)}) {
            QString text;
            const bool ok = H.Engine().GetRdrData(TTarget{*rec.Ip, 0}, chan, text);
            // A failed read shows "Ошибка" in that channel's column instead of an empty or stale
            // text.
            runner.Post([&grid, row, chan, text = ok ? text : QStringLiteral("Ошибка")] {
                grid.SetStatus(row - 1, chan, text);
            });
        }
    }
    // The columns are refitted after each row, not once at the end.
    runner.Post(sizeColumns);
}

// Each target gets one journal record with the time ContrReboot took and a retransmission count
// fixed at 0. done is logged even after a stop.
void TServicePresenter::Reboot(const QList<TRowController> &targets, uint8_t PwrChan, const QString &done,
                               const TJournal &journal)
{
    H.RunCommand(
        [this, targets, PwrChan, done, journal] {
            for (const auto &[target, sid] : targets) {
                if (H.Engine().RunStop().Stopped())
                    break;
                QElapsedTimer clock;
                clock.start();
                const bool sent = H.Engine().ContrReboot(target, PwrChan);
                const QJsonObject record{{"op", QLatin1String(zv::journal::OpReboot)},
                                         {"ip", target.Ip.Text()},
                                         {"bus", target.Bus},
                                         {"sid", sid},
                                         {"power", PwrChan},
                                         {"result", sent ? "ok" : "failed"},
                                         {"text", done},
                                         {"elapsed_ms", clock.elapsed()},
                                         {"retransmissions", 0}};
                H.Runner().PostAlways([this, journal, record] { H.Record(journal, record); });
            }
            H.Runner().Log(done);
        },
        {});
}

// The retransmissions are the engine's counter before the send subtracted from the counter after
// it; for example 10 before and 13 after records 3. Nothing is logged when the loop ends.
void TServicePresenter::SendKeys(const QList<TRowController> &targets, const TTestKey &key, const TJournal &journal)
{
    H.RunCommand(
        [this, targets, key, journal] {
            for (const auto &[target, sid] : targets) {
                if (H.Engine().RunStop().Stopped())
                    break;
                TZvControllerBoot &boot = H.Engine();
                QElapsedTimer clock;
                clock.start();
                const quint64 resent = boot.Retransmissions();
                const bool sent = boot.SendKey(target, key.IsExit, key.IsFace, key.Key);
                const QJsonObject record{
                    {"op", QLatin1String(zv::journal::OpTestKey)},
                    {"ip", target.Ip.Text()},
                    {"bus", target.Bus},
                    {"sid", sid},
                    {"result", sent ? "ok" : "no-answer"},
                    {"text", sent ? QStringLiteral("Ключ отправлен") : QStringLiteral("Ключ не подтвержден")},
                    {"elapsed_ms", clock.elapsed()},
                    {"retransmissions", static_cast<qint64>(boot.Retransmissions() - resent)}};
                H.Runner().PostAlways([this, journal, record] { H.Record(journal, record); });
            }
        },
        {});
}

// What one import carries from step to step.
struct TServicePresenter::TImport {
    // T receives the server's records and later the controllers' answers; RefusedCert and
    // TrustedBefore carry the certificate question across steps.
    TImportRequest Request;
    std::function<void(const TControllerDict &)> Fill;
    QElapsedTimer Clock;
    TControllerDict T;
    bool Ok = false;
    QString RefusedCert;
    QStringList TrustedBefore;
    // Written once when the import ends without data: it names the server and the user,
    // never the password.
    QString Failure = QString::fromUtf8(zv::msg::ConnectionFailed);
    // elapsed_ms is measured from the start of Import, so it includes any time spent waiting on
    // the certificate question.
    QJsonObject FailedRecord() const
    {
        return {{"op", QLatin1String(zv::journal::OpServerImport)},
                {"server", Request.Server},
                {"login", Request.Login},
                {"result", "failed"},
                {"text", Failure},
                {"elapsed_ms", Clock.elapsed()},
                {"retransmissions", 0}};
    }
};

void TServicePresenter::Import(const TImportRequest &request, std::function<void(const TControllerDict &)> fill)
{
    // The state is shared so the fetch, its retry and importFetched all see the same records and
    // flags after Import returns.
    auto im = std::make_shared<TImport>();
    im->Request = request;
    im->Fill = std::move(fill);
    im->Clock.start();
    // A failed import ("Ошибка подключения" in the log) leaves the grid as it was.
    auto fetch = [this, im] {
        try {
            im->T.clear();
            im->Ok = H.Engine().GetDataFromServer_All(im->Request.Server, im->Request.Login, im->Request.Pass, im->T);
            im->RefusedCert = H.Engine().FRefusedCert;
        } catch (const std::exception &e) {
            // A call after the connection test failed: its text (cut) is the record's.
            if (const auto *soap = dynamic_cast<const ESoapError *>(&e))
                im->Failure = soap->Text;
            // The failure record is posted before the exception is rethrown to RunCommand.
            H.Runner().PostAlways([this, im] { H.Record(im->Request.Journal, im->FailedRecord()); });
            throw;
        }
    };
    // The second function runs after the fetch as the next step and decides whether to ask about
    // the certificate.
    H.RunCommand(fetch, [this, im, fetch] {
        // Without a refused certificate a failed fetch goes straight on; importFetched writes its
        // failure record.
        if (im->Ok || im->RefusedCert.isEmpty())
            return importFetched(im);
        // The certificate failed verification: the operator may know it to be the server's.
        const QString question = QStringLiteral("Сертификат сервера %1 не прошёл проверку.\n\nОтпечаток SHA-256:\n%2\n\n"
                                                "Доверять этому сертификату?")
                                     .arg(TCertPinStore::ServerKey(im->Request.Server), FingerprintDisplay(im->RefusedCert));
        // The import ends here unless the operator trusts the certificate.
        if (!ConfirmMsg(question)) {
            H.Say(QString::fromUtf8(zv::msg::ConnectionFailed));
            // A declined certificate ends in importFetched too, which records the failure.
            return importFetched(im);
        }
        TZvControllerBoot &boot = H.Engine();
        // The in-memory trust list is saved so the retry can restore it. The pin file keeps the
        // certificate for later imports, and a pin that could not be written is trusted in memory
        // for this retry only.
        im->TrustedBefore = boot.FTrustedCerts;
        TCertPinStore pins(boot.FCertPinFile);
        if (!pins.Pin(im->Request.Server, im->RefusedCert)) {
            // Trusted for this import all the same; the operator is told it was not kept.
            H.Say(QStringLiteral("Не удалось сохранить доверие к сертификату в ") + QDir::toNativeSeparators(pins.Path()));
            boot.FTrustedCerts << im->RefusedCert;
        }
        // Runs the fetch again, then restores the trust list, which drops any certificate added in
        // memory above. If another certificate is refused on the retry, no second question is
        // asked.
        H.NextStep(fetch, [this, im] {
            H.Engine().FTrustedCerts = im->TrustedBefore;
            // Another certificate this time: no second question, the import ends.
            if (!im->Ok && !im->RefusedCert.isEmpty())
                H.Say(QString::fromUtf8(zv::msg::ConnectionFailed));
            importFetched(im);
        });
    });
}

// Without data, the failure record is written directly and the grid is not touched.
void TServicePresenter::importFetched(const std::shared_ptr<TImport> &im)
{
    if (!im->Ok) {
        H.Record(im->Request.Journal, im->FailedRecord());
        return;
    }
    // Unless Alternative is set, the controllers are asked for their information first. Each
    // record is then journalled with the time since Import began, and the records are handed to
    // Fill.
    H.NextStep(
        [this, im] {
            if (!im->Request.Alternative)
                H.Engine().GetControllersInfo(im->T);
            H.Runner().PostAlways([this, im] {
                for (const auto &[key, rec] : im->T)
                    H.Record(im->Request.Journal, ImportJournalRecord(im->Request.Server, rec, im->Clock.elapsed()));
            });
            H.Runner().Post([im] { im->Fill(im->T); });
        },
        {});
}
