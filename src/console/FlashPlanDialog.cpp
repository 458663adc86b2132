#include "FlashPlanDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <array>

QString PlanQuestion(int toFlash, bool readers)
{
    return readers ? QStringLiteral("Прошить %1 считывателей?").arg(toFlash)
                   : QStringLiteral("Прошить %1 контроллеров?").arg(toFlash);
}

QString PlanTargetText(const TPlanEntry &e)
{
    return e.Chan < 0 ? e.Target.Text() : QStringLiteral("%1, канал %2").arg(e.Target.Text()).arg(e.Chan + 1);
}

namespace {

struct TGroup {
    TPlanVerdict Verdict;
    const char *Caption;
};
// What will be done first, then what will not.
constexpr std::array<TGroup, 5> Groups{{{TPlanVerdict::Flash, "Прошить"},
                                        {TPlanVerdict::Skip, "Пропустить"},
                                        {TPlanVerdict::Unfit, "Не подходит"},
                                        {TPlanVerdict::NoAnswer, "Нет ответа"},
                                        {TPlanVerdict::Absent, "Нет считывателя"}}};

}  // namespace

TFlashPlanDialog::TFlashPlanDialog(const QList<TPlanEntry> &plan, bool readers, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FlashPlanDialog"));
    setWindowTitle(QStringLiteral("План прошивки"));
    auto *layout = new QVBoxLayout(this);

    auto *tree = new QTreeWidget;
    tree->setObjectName(QStringLiteral("PlanTree"));
    tree->setColumnCount(2);
    tree->setHeaderLabels({readers ? QStringLiteral("Считыватель") : QStringLiteral("Контроллер"),
                           QStringLiteral("Модель и план")});
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    for (const TGroup &g : Groups) {
        QList<const TPlanEntry *> members;
        for (const TPlanEntry &e : plan)
            if (e.Verdict == g.Verdict)
                members << &e;
        if (members.isEmpty())
            continue;
        auto *group = new QTreeWidgetItem(tree, {QStringLiteral("%1 (%2)").arg(QString::fromUtf8(g.Caption)).arg(members.size())});
        group->setData(0, Qt::UserRole, PlanVerdictName(g.Verdict));
        QFont bold = group->font(0);
        bold.setBold(true);
        group->setFont(0, bold);
        group->setFirstColumnSpanned(true);
        for (const TPlanEntry *e : std::as_const(members)) {
            const QString model = e->Model.isEmpty() ? PlanText(*e) : e->Model + QStringLiteral(": ") + PlanText(*e);
            new QTreeWidgetItem(group, {PlanTargetText(*e), model});
        }
        // What is flashed and what no image fits are read first; long lists of skipped
        // controllers stay folded.
        group->setExpanded(g.Verdict != TPlanVerdict::Skip || members.size() <= 20);
    }
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setMinimumSize(420, 220);
    layout->addWidget(tree, 1);

    const TPlanTally tally = PlanTallyOf(plan);
    auto *summary = new QLabel(PlanSummaryText(tally));
    summary->setObjectName(QStringLiteral("PlanSummary"));
    layout->addWidget(summary);
    auto *question = new QLabel(tally.Flash > 0 ? PlanQuestion(tally.Flash, readers)
                                                : QStringLiteral("Прошивать нечего."));
    question->setObjectName(QStringLiteral("Message"));
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);

    auto *buttons = new QDialogButtonBox;
    if (tally.Flash > 0) {
        QPushButton *yes = buttons->addButton(QStringLiteral("Да"), QDialogButtonBox::AcceptRole);
        yes->setObjectName(QStringLiteral("Yes"));
        yes->setAutoDefault(false);
    }
    QPushButton *no = buttons->addButton(tally.Flash > 0 ? QStringLiteral("Нет") : QStringLiteral("Закрыть"),
                                         QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("No"));
    // Enter and Escape both keep everything as it is: flashing takes a deliberate "Да".
    no->setDefault(true);
    no->setFocus();
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
