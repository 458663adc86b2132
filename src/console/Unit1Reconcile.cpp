// "Сверка": the live LAN against what the site should hold, and snapshots of a site.
#include "Unit1.h"

#include "ReconcilePresenter.h"

#include "MessDlgs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

void TForm1::ReconcileWithLastVisit()
{
    // Runs only when nothing is busy and the window is in tab mode 1; the site name is asked for
    // with FSiteName as its default.
    if (Busy() || TabMode() != 1)
        return;
    finishCellEdit();
    const std::optional<QString> name = AskSiteName(QStringLiteral("Сверка с последним визитом"), FSiteName);
    if (!name)
        return;
    // Checked before beginFillingCommand, so a running flash is not interrupted for a site that
    // has nothing to compare against.
    if (SiteSnapshots(*name).empty()) {
        ErrorMsg(QStringLiteral("У объекта %1 нет снимков").arg(*name));
        return;
    }
    TReconcileRequest request{.Source = TReconcileSource::LastVisit, .Site = *name, .LastGood = FReconcile->LastSite()};
    if (!beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и начать сверку?")))
        return;
    // FSiteName changes only after the operator has agreed to interrupt any flash; a refusal
    // leaves it as it was.
    FSiteName = *name;
    request.Journal = openJournal();
    FReconcile->Run(request, [this](const TReconRows &rows) { showReconciliation(rows); }, [this] { focusGrid(); });
}

void TForm1::ReconcileWithServerList()
{
    if (Busy() || TabMode() != 1)
        return;
    TReconcileRequest request{.Source = TReconcileSource::ServerList, .LastGood = FReconcile->LastSite()};
    if (!beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и начать сверку?")))
        return;
    // The site is taken from FSiteName as it stands, since this path asks for no name.
    request.Site = FSiteName;
    request.Server = {Edit3->text(), Edit4->text(), AdvEdit1->text(), RzCheckBox5->isChecked(), openJournal()};
    // The request and its server part share the one journal opened here, so both write to the same
    // file.
    request.Journal = request.Server.Journal;
    FReconcile->Run(request, [this](const TReconRows &rows) { showReconciliation(rows); }, [this] { focusGrid(); });
}

void TForm1::showReconciliation(const TReconRows &rows)
{
    // One sizing of the columns for both: at site scale each costs as much as the fill.
    FGrid->Fill(rows.Rows);
    // Without a comparison the grid shows the rows with no reconciliation states.
    if (rows.Compared)
        FGrid->ShowReconciliation(rows.States);
    sizeColumns(0);
}

void TForm1::SaveSiteSnapshot()
{
    if (Busy())
        return;
    const std::optional<TSiteSnapshot> &last = FReconcile->LastSite();
    if (!last) {
        ErrorMsg(QStringLiteral("Нечего сохранять: сначала выполните поиск контроллеров"));
        return;
    }
    const std::optional<QString> name = AskSiteName(QStringLiteral("Сохранить снимок объекта"), FSiteName);
    if (!name)
        return;
    // FSiteName takes the new name only when SaveLastSite reports success.
    if (FReconcile->SaveLastSite(*name))
        FSiteName = *name;
}
