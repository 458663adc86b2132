/*
 * Searches the site for the grid and applies network settings to its devices. Search runs
 * RunSiteSearch on the runner and posts the found records to fill. A finished search then may pass
 * the result to the Searched callback, says the silent text or the tally, and calls ended.
 * ApplySettings sends the pending settings through ApplyNetSettings, journals each outcome with
 * the value it replaced and the elapsed time, then has showOutcomes mark the grid rows and report
 * everything in a single box.
 */
#include "SitePresenter.h"

#include "GridModel.h"
#include "MessDlgs.h"
#include "NetSetJournal.h"
#include "SiteSearch.h"
#include "ZvControllerBoot.h"

#include <QElapsedTimer>

// count is called on the work side with the number of records found; an empty text means no tally
// is said.
void TSitePresenter::Search(const QStringList &addresses, bool controllers, const QString &silent,
                            std::function<QString(std::size_t found)> count,
                            std::function<void(const TControllerDict &)> fill, std::function<void()> ended)
{
    TSiteSearch search;
    search.Addresses = addresses;
    search.Controllers = controllers;
    // Said as the first LAN device's controllers are sought.
    search.OnControllersSought = [this] { H.Engine().WriteLog(QStringLiteral("Ждите, ищем контроллеры...")); };
    H.RunCommand(
        [this, search, silent, count, fill, ended] {
            TZvControllerBoot &boot = H.Engine();
            TCommandRunner &runner = H.Runner();
            const TSiteSearchResult found = RunSiteSearch(boot, search);
            // Clears the search's progress before either outcome is posted.
            runner.Progress(0, QString(), 0);
            // Stopped by the operator or by a tab change (whose grid this result never
            // reaches): what was found so far is shown, and that it is not all.
            if (boot.RunStop().Stopped()) {
                // After a stop the partial records are shown, but Searched and ended are not
                // called.
                runner.Post([fill, found] { fill(found.Found); });
                runner.Log(QStringLiteral("Поиск прерван"));
                return;
            }
            // Only what this search found: rows of an earlier one must not pass for its answer.
            runner.Post([this, fill, ended, found, silent, controllers = search.Controllers,
                         tally = count(found.Found.size())] {
                fill(found.Found);
                // Searched is an optional callback; it gets the result only when controllers were
                // sought and at least one LAN device answered.
                if (controllers && found.LanDevices > 0 && Searched)
                    Searched(found);
                // With no LAN devices the silent text is said in place of any tally.
                if (found.LanDevices == 0)
                    H.Say(silent);
                else if (!tally.isEmpty())
                    H.Say(tally);
                H.Say(QStringLiteral("Поиск завершен"));
                ended();
            });
        },
        {});
}

void TSitePresenter::ApplySettings(const TControllerDict &pending, const QStringList &gatewayAccepted,
                                   const QMap<QString, QString> &before, const TJournal &journal,
                                   std::function<void()> sizeColumns)
{
    // The clock starts before the command is queued, so the elapsed time includes any wait for the
    // runner. It is captured by copy into the work.
    QElapsedTimer clock;
    clock.start();
    H.RunCommand(
        [this, pending, gatewayAccepted, before, journal, clock, sizeColumns] {
            const std::vector<TNetSetOutcome> outcomes = H.Engine().ApplyNetSettings(pending, gatewayAccepted);
            H.Runner().PostAlways([this, outcomes, before, journal, elapsed = clock.elapsed()] {
                for (const TNetSetOutcome &o : outcomes)
                    H.Record(journal, NetSetJournalRecord(o, before.value(o.record.SidText()), elapsed));
            });
            H.Runner().Post([this, outcomes, sizeColumns] { showOutcomes(outcomes, sizeColumns); });
        },
        {});
}

// Sorts the outcomes into refused and unconfirmed. Every grid row with the outcome's serial gets
// its text, but the changed mark is cleared only on success.
void TSitePresenter::showOutcomes(const std::vector<TNetSetOutcome> &outcomes, const std::function<void()> &sizeColumns)
{
    TGridModel &grid = H.Grid();
    QStringList notSent, unconfirmed;
    for (const TNetSetOutcome &o : outcomes) {
        if (o.refused())
            notSent << o.key + QStringLiteral(": ") + o.text;
        else if (!o.succeeded())
            unconfirmed << o.key + QStringLiteral(": ") + o.text;
        for (int row = 0; row < grid.Rows(); ++row) {
            if (grid.Row(row).Rec.SidText() != o.key)
                continue;
            grid.SetNetState(row, o.text);
            // The marking stays until the device has taken the settings, as far as can be told.
            if (o.succeeded())
                grid.SetChanged(row, false);
        }
    }
    sizeColumns();
    // Only one box is shown: refused outcomes take precedence. For example, one refused and one
    // unconfirmed outcome show the error box listing only the refused one.
    if (!notSent.isEmpty())
        ErrorMsg(QStringLiteral("Настройки не отправлены:\n") + notSent.join(u'\n'));
    else if (!unconfirmed.isEmpty())
        MsgDlg(QStringLiteral("Настройки отправлены, но не подтверждены:\n") + unconfirmed.join(u'\n'), mtWarning,
               MsgButtons({mbOK}), 0);
    else
        InfoMsg(QStringLiteral("Настройки применены"));
}
