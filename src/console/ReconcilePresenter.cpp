/*
 * Runs a reconciliation of a site and keeps the snapshot a later save would write. Run works on
 * the host's command: it reads the expected side (a saved snapshot or the server's controller
 * list), searches the live LAN against it, compares the two and posts grid rows, memo lines and a
 * journal record back. FLastSite is shared by all the methods: Searched sets it, Forget clears it,
 * Run first resets it to the request's last good search and swaps in the live snapshot only once a
 * comparison completes. FShown keeps the last shown reconciliation for the report. AskSiteName and
 * BuildReconcileMenu supply the name dialog and the button menu that drive these methods.
 */
#include "ReconcilePresenter.h"

#include "CompleteSearch.h"
#include "Messages.h"
#include "SiteDiff.h"
#include "LNetworkService.h"
#include "MessDlgs.h"
#include "ZvControllerBoot.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QJsonObject>

namespace {

// The journal's name of a reconciliation, as zvcli writes it.
const char DiffOp[] = "site-diff";

// The snapshot's time is the moment the result is turned into a snapshot, not when the search
// began.
TSiteSnapshot siteOf(const TSiteSearchResult &found)
{
    TSiteSnapshot s = SiteFromRecords(found.Lans, found.Found);
    s.Time = QDateTime::currentDateTime();
    return s;
}

}  // namespace

// Overwrites any earlier snapshot without checking the result; whether the search qualifies is
// decided by the caller.
void TReconcilePresenter::Searched(const TSiteSearchResult &found)
{
    FLastSite = siteOf(found);
}

void TReconcilePresenter::Forget()
{
    // What was shown stays for the report as long as the grid shows its column.
    FLastSite.reset();
}

void TReconcilePresenter::Run(const TReconcileRequest &request, std::function<void(const TReconRows &)> fill,
                              std::function<void()> ended)
{
    // A reconciliation that fails (an unreadable side, a stop) takes nothing away: "Сохранить
    // снимок" still saves the last search that ended as it should.
    FLastSite = request.LastGood;
    // Only Controllers is set, so the search's addresses stay at their default; the log line comes
    // through the engine when controllers start being sought.
    TSiteSearch search;
    search.Controllers = true;
    search.OnControllersSought = [this] { H.Engine().WriteLog(QStringLiteral("Ждите, ищем контроллеры...")); };
    // Run returns before this work does, so request, search and the callbacks are captured by
    // value.
    H.RunCommand(
        [this, request, search, fill, ended] {
            TZvControllerBoot &boot = H.Engine();
            TCommandRunner &runner = H.Runner();
            // What the site should hold.
            TSiteSnapshot expected;
            QString title;
            // Any failure to read the expected side only logs and returns: fill and ended are not
            // called, so the grid stays as it was and FLastSite keeps LastGood.
            if (request.Source == TReconcileSource::LastVisit) {
                QString why;
                auto s = LoadSnapshot(request.Site, std::nullopt, &why);
                if (!s) {
                    runner.Log(why);
                    return;
                }
                expected = std::move(*s);
                // For example, a snapshot from 3 March at 14:05:09 shows as "03.03.yyyy 14:05:09"
                // with its own year.
                title = QStringLiteral("Сверка с последним визитом: объект %1, снимок %2")
                            .arg(request.Site, expected.Time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
            } else {
                TControllerDict list;
                bool ok = false;
                // Only ESoapError is caught here; its text goes to the log. Any other exception
                // leaves the lambda.
                try {
                    ok = boot.GetDataFromServer_All(request.Server.Server, request.Server.Login, request.Server.Pass, list);
                } catch (const ESoapError &e) {
                    runner.Log(e.Text);
                    return;
                }
                // The hint about the certificate is logged only when the engine recorded a refused
                // one during this call.
                if (!ok) {
                    runner.Log(QString::fromUtf8(zv::msg::ConnectionFailed));
                    // A certificate is trusted by the import's question, never unasked here.
                    if (!boot.FRefusedCert.isEmpty())
                        runner.Log(QStringLiteral("Сертификат сервера не прошёл проверку: получите данные с сервера, "
                                                  "чтобы решить, доверять ли ему"));
                    return;
                }
                // The server's list has no LAN devices, so only controllers can differ; the
                // expected side is named by the server's address while the live side takes the
                // request's site name.
                expected = SiteFromRecords({}, list);
                expected.Site = request.Server.Server;
                title = QStringLiteral("Сверка со списком сервера %1").arg(request.Server.Server);
            }
            runner.Log(title);

            // expected.Lans is what the search is made against; for a server list it is empty.
            const TCompleteSearchResult r = RunCompleteSearch(boot, search, expected.Lans);
            // Clears the progress shown during the search before either outcome is posted.
            runner.Progress(0, QString(), 0);
            // Both the search's own flag and the engine's stop flag count as a stop.
            if (r.Search.Stopped || boot.RunStop().Stopped()) {
                // What a stopped search did not reach is not missing: nothing is compared, and
                // what it found so far is shown as a stopped search shows it.
                TReconRows rows{r.Search.Found, {}, false};
                // Compared is false, ended is not called and FLastSite keeps the request's last
                // good search.
                runner.Post([fill, rows] { fill(rows); });
                runner.Log(QStringLiteral("Поиск прерван, сверка не выполнена"));
                return;
            }
            // The live snapshot carries the request's site name, so saving it after this
            // reconciliation files it under that site.
            TSiteSnapshot live = siteOf(r.Search);
            live.Site = request.Site;
            const TSiteDiff diff = CompareSites(expected, live);
            // Lines starts empty and is filled with one text per difference below; Withheld lists
            // the controllers that did not give their information.
            TReportReconciliation shown{title, {}, r.Line(), DiffSummaryLine(diff), r.Withheld(boot.EnKeyColl())};
            for (const TSiteDifference &d : diff.Differences)
                shown.Lines << DifferenceLine(d);
            const TReconRows rows = ReconcileRows(diff, r.Search.Found);
            // The journal's result is "ok" only when the sites match and no controller withheld
            // its information; identical sites with one silent controller still record "failed".
            runner.PostAlways([this, request, shown, same = diff.Same() && shown.Withheld.isEmpty()] {
                H.Record(request.Journal, QJsonObject{{"op", QLatin1String(DiffOp)},
                                                      {"site", request.Site},
                                                      {"text", shown.Summary},
                                                      {"result", same ? "ok" : "failed"}});
            });
            // Only here, once the comparison is complete, do FLastSite and FShown change. The memo
            // order is the differences, then the withheld controllers, the search's line and the
            // summary; ended comes last.
            runner.Post([this, rows, shown, live, fill, ended] {
                fill(rows);
                FLastSite = live;
                FShown = shown;
                for (const QString &line : shown.Lines + shown.Withheld)
                    H.Say(line);
                H.Say(shown.Searched);
                H.Say(shown.Summary);
                ended();
            });
        },
        {});
}

// Returns nothing when the dialog is cancelled or the name is refused.
std::optional<QString> AskSiteName(const QString &caption, const QString &initial)
{
    QString answer;
    int result = mrNone;
    if (!InputQueryDlg(caption, QStringLiteral("Объект"), initial, answer, result))
        return std::nullopt;
    // Surrounding blanks are dropped before the check, so "  A1 " is checked and returned as "A1".
    answer = answer.trimmed();
    if (const QString fault = SiteNameFault(answer); !fault.isEmpty()) {
        ErrorMsg(fault + QStringLiteral(": \"%1\"").arg(answer));
        return std::nullopt;
    }
    return answer;
}

// Requires FLastSite to hold a snapshot. The name is set on a copy, so FLastSite keeps its own
// site name.
bool TReconcilePresenter::SaveLastSite(const QString &name)
{
    TSiteSnapshot s = *FLastSite;
    s.Site = name;
    QString why;
    const auto path = SaveSnapshot(s, &why);
    if (!path) {
        ErrorMsg(QStringLiteral("Снимок не сохранён: ") + why);
        return false;
    }
    // The path is shown with the platform's separators, followed by the snapshot's counts of LAN
    // devices and controllers.
    H.Say(QStringLiteral("Снимок объекта %1 сохранён: %2 (LAN-устройств %3, контроллеров %4)")
              .arg(name, QDir::toNativeSeparators(*path))
              .arg(s.Lans.size())
              .arg(s.Controllers.size()));
    return true;
}

// The menu is parented to the button, which owns it. The button is the context of each connection,
// so the callbacks are dropped with it.
void BuildReconcileMenu(QPushButton *button, const TReconcileActions &actions)
{
    auto *menu = new QMenu(button);
    menu->setObjectName(QStringLiteral("ReconcileMenu"));
    QAction *visit = menu->addAction(QStringLiteral("С последним визитом…"));
    visit->setObjectName(QStringLiteral("ActReconcileVisit"));
    QAction *server = menu->addAction(QStringLiteral("Со списком сервера"));
    server->setObjectName(QStringLiteral("ActReconcileServer"));
    menu->addSeparator();
    QAction *save = menu->addAction(QStringLiteral("Сохранить снимок объекта…"));
    save->setObjectName(QStringLiteral("ActSaveSnapshot"));
    button->setMenu(menu);
    button->setToolTip(QStringLiteral("Сверка сети с последним визитом или со списком сервера"));
    QObject::connect(visit, &QAction::triggered, button, actions.LastVisit);
    QObject::connect(server, &QAction::triggered, button, actions.ServerList);
    QObject::connect(save, &QAction::triggered, button, actions.SaveSnapshot);
}
