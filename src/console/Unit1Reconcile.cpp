// "Сверка": the live LAN against what the site should hold, and snapshots of a site.
#include "Unit1.h"

#include "ReconcilePresenter.h"

#include "MessDlgs.h"
#include "SiteSnapshot.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>

void TForm1::buildReconcile()
{
    auto *menu = new QMenu(BtnReconcile);
    menu->setObjectName(QStringLiteral("ReconcileMenu"));
    QAction *visit = menu->addAction(QStringLiteral("С последним визитом…"));
    visit->setObjectName(QStringLiteral("ActReconcileVisit"));
    QAction *server = menu->addAction(QStringLiteral("Со списком сервера"));
    server->setObjectName(QStringLiteral("ActReconcileServer"));
    menu->addSeparator();
    QAction *save = menu->addAction(QStringLiteral("Сохранить снимок объекта…"));
    save->setObjectName(QStringLiteral("ActSaveSnapshot"));
    BtnReconcile->setMenu(menu);
    BtnReconcile->setToolTip(QStringLiteral("Сверка сети с последним визитом или со списком сервера"));
    connect(visit, &QAction::triggered, this, &TForm1::ReconcileWithLastVisit);
    connect(server, &QAction::triggered, this, &TForm1::ReconcileWithServerList);
    connect(save, &QAction::triggered, this, &TForm1::SaveSiteSnapshot);
}

namespace {

// The site's name as the operator typed it, or nothing (cancelled, or refused with a box).
std::optional<QString> askSiteName(const QString &caption, const QString &initial)
{
    QString answer;
    int result = mrNone;
    if (!InputQueryDlg(caption, QStringLiteral("Объект"), initial, answer, result))
        return std::nullopt;
    answer = answer.trimmed();
    if (const QString fault = SiteNameFault(answer); !fault.isEmpty()) {
        ErrorMsg(fault + QStringLiteral(": \"%1\"").arg(answer));
        return std::nullopt;
    }
    return answer;
}

}  // namespace

void TForm1::ReconcileWithLastVisit()
{
    if (Busy() || TabMode() != 1)
        return;
    finishCellEdit();
    const std::optional<QString> name = askSiteName(QStringLiteral("Сверка с последним визитом"), FSiteName);
    if (!name)
        return;
    if (SiteSnapshots(*name).empty()) {
        ErrorMsg(QStringLiteral("У объекта %1 нет снимков").arg(*name));
        return;
    }
    if (!beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и начать сверку?")))
        return;
    FSiteName = *name;
    TReconcileRequest request;
    request.Source = TReconcileSource::LastVisit;
    request.Site = *name;
    request.Journal = openJournal();
    FReconcile->Run(request, [this](const TReconRows &rows) { showReconciliation(rows); }, [this] { focusGrid(); });
}

void TForm1::ReconcileWithServerList()
{
    if (Busy() || TabMode() != 1)
        return;
    if (!beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и начать сверку?")))
        return;
    TReconcileRequest request;
    request.Source = TReconcileSource::ServerList;
    request.Site = FSiteName;
    request.Server = {Edit3->text(), Edit4->text(), AdvEdit1->text(), RzCheckBox5->isChecked(), openJournal()};
    request.Journal = request.Server.Journal;
    FReconcile->Run(request, [this](const TReconRows &rows) { showReconciliation(rows); }, [this] { focusGrid(); });
}

void TForm1::showReconciliation(const TReconRows &rows)
{
    FillGrid(rows.Rows);
    if (rows.Compared) {
        FGrid->ShowReconciliation(rows.States);
        sizeColumns(0);
    }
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
    const std::optional<QString> name = askSiteName(QStringLiteral("Сохранить снимок объекта"), FSiteName);
    if (!name)
        return;
    TSiteSnapshot s = *last;
    s.Site = *name;
    QString why;
    const auto path = SaveSnapshot(s, &why);
    if (!path) {
        ErrorMsg(QStringLiteral("Снимок не сохранён: ") + why);
        return;
    }
    FSiteName = *name;
    AddLog(QStringLiteral("Снимок объекта %1 сохранён: %2 (LAN-устройств %3, контроллеров %4)")
               .arg(*name, QDir::toNativeSeparators(*path))
               .arg(s.Lans.size())
               .arg(s.Controllers.size()));
}
