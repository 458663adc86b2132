// The window's reconciliation: what the site should hold (its last snapshot or the
// server's list) against a search of the live LAN made against it, the differences shown
// in the grid and the memo; and the snapshot of the search the grid shows.
#pragma once

#include "CommandRunner.h"
#include "GridReport.h"
#include "ReconcileRows.h"
#include "ServicePresenter.h"
#include "SiteSearch.h"
#include "SiteSnapshot.h"

#include <functional>
#include <optional>

enum class TReconcileSource { LastVisit, ServerList };

struct TReconcileRequest {
    TReconcileSource Source = TReconcileSource::LastVisit;
    QString Site;           // the site's name (its last snapshot is what is expected)
    TImportRequest Server;  // the server's list: address, login, password
    TJournal Journal;
    // The search a snapshot would hold before this one started: it stays so unless the
    // reconciliation ends as it should.
    std::optional<TSiteSnapshot> LastGood;
};

class QPushButton;

// The "Сверка" button's menu: with the last visit, with the server's list, save a snapshot.
struct TReconcileActions {
    std::function<void()> LastVisit, ServerList, SaveSnapshot;
};
void BuildReconcileMenu(QPushButton *button, const TReconcileActions &actions);

// The site's name as the operator typed it, or nothing (cancelled, or refused with a box).
std::optional<QString> AskSiteName(const QString &caption, const QString &initial);

class TReconcilePresenter {
public:
    explicit TReconcilePresenter(TCommandHost &host) : H(host) {}

    // Reads what is expected, searches the LAN against it (controllers included), compares
    // and hands the rows to fill; the memo gets each difference, each controller that did
    // not tell its information (as zvcli names it: the reconciliation has failed), the
    // search's line and the summary. An unreadable side compares nothing and leaves the
    // grid; a stopped search compares nothing and fills the grid with what it found
    // (rows.Compared false). Either failure keeps the request's last good search.
    void Run(const TReconcileRequest &request, std::function<void(const TReconRows &)> fill,
             std::function<void()> ended);

    // A search of controllers that ended as it should: what a snapshot would hold.
    void Searched(const TSiteSearchResult &found);
    // The grid no longer shows that search.
    void Forget();
    const std::optional<TSiteSnapshot> &LastSite() const { return FLastSite; }
    // Saves that search as a snapshot of the site name; says where, or why not (a box).
    bool SaveLastSite(const QString &name);
    // The reconciliation shown, for the report.
    const std::optional<TReportReconciliation> &Shown() const { return FShown; }

private:
    TCommandHost &H;
    std::optional<TSiteSnapshot> FLastSite;
    std::optional<TReportReconciliation> FShown;
};
