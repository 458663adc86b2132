/*
 * Builds the question shown before flashing: a two-level tree of the plan grouped by verdict, a
 * tally line, the question and its buttons. TFlashPlanModel indexes the plan once in its
 * constructor into groups of entry positions and makes texts only when the view asks. The dialog
 * owns the view, and the view owns the model. The dialog only accepts or rejects; the caller acts
 * on those signals.
 */
#include "FlashPlanDialog.h"

#include <QAbstractItemModel>
#include <QDialogButtonBox>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>
#include <vector>

QString PlanQuestion(int toFlash, bool readers)
{
    return readers ? QStringLiteral("Прошить %1 считывателей?").arg(toFlash)
                   : QStringLiteral("Прошить %1 контроллеров?").arg(toFlash);
}

QString PlanTargetText(const TPlanEntry &e)
{
    // Channels are shown counting from 1, so Chan 0 reads "<target>, канал 1"; a negative Chan is
    // the controller itself.
    return e.Chan < 0 ? e.Target.Text() : QStringLiteral("%1, канал %2").arg(e.Target.Text()).arg(e.Chan + 1);
}

namespace {

struct TGroup {
    TPlanVerdict Verdict;
    // UTF-8 caption, shown together with the group's entry count.
    const char *Caption;
};
// What will be done first, then what will not.
constexpr std::array<TGroup, 5> Groups{{{TPlanVerdict::Flash, "Прошить"},
                                        {TPlanVerdict::Skip, "Пропустить"},
                                        {TPlanVerdict::Unfit, "Не подходит"},
                                        {TPlanVerdict::NoAnswer, "Нет ответа"},
                                        {TPlanVerdict::Absent, "Нет считывателя"}}};

}  // namespace

// The plan as a tree of two levels: a row per verdict that has entries, in the order of
// Groups, and under it the entries of that verdict in plan order. The texts are made when
// the view asks for them, so that thousands of rows cost no more than the rows on screen.
class TFlashPlanModel : public QAbstractItemModel {
public:
    TFlashPlanModel(const QList<TPlanEntry> &plan, bool readers, QObject *parent)
        : QAbstractItemModel(parent), FPlan(plan), FReaders(readers)
    {
        // The plan is scanned once per group. Groups with no entries get no row, so a group's row
        // number can differ from its position in Groups.
        for (const TGroup &g : Groups) {
            TShown shown{g, {}};
            for (qsizetype i = 0; i < FPlan.size(); ++i)
                if (FPlan[i].Verdict == g.Verdict)
                    shown.Entries.push_back(i);
            if (!shown.Entries.empty())
                FGroups.push_back(std::move(shown));
        }
    }

    int GroupCount() const { return static_cast<int>(FGroups.size()); }
    TPlanVerdict VerdictOf(int group) const { return FGroups[size_t(group)].Group.Verdict; }
    int SizeOf(int group) const { return static_cast<int>(FGroups[size_t(group)].Entries.size()); }

    // A group's index has the internal id 0, an entry's the number of its group from 1.
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override
    {
        if (!hasIndex(row, column, parent))
            return {};
        // The internal id tells the levels apart: a top-level index gets 0, and a child of group
        // row 2 gets 3, from which parent() recovers row 3 - 1.
        return createIndex(row, column, parent.isValid() ? quintptr(parent.row() + 1) : quintptr(0));
    }
    QModelIndex parent(const QModelIndex &child) const override
    {
        // Groups have no parent; an entry's parent is rebuilt from its id as that group's row at
        // column 0.
        if (!child.isValid() || child.internalId() == 0)
            return {};
        return createIndex(int(child.internalId() - 1), 0, quintptr(0));
    }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        if (!parent.isValid())
            return GroupCount();
        // Only column 0 of a group has children, and entries have none, which keeps the tree at
        // two levels.
        if (parent.internalId() != 0 || parent.column() != 0)
            return 0;
        return SizeOf(parent.row());
    }
    int columnCount(const QModelIndex & = QModelIndex()) const override { return 2; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid())
            return {};
        // Group row: only column 0 has text, because the view spans the first column across the
        // row.
        if (index.internalId() == 0) {
            const TShown &g = FGroups[size_t(index.row())];
            if (index.column() != 0)
                return {};
            switch (role) {
            case Qt::DisplayRole:
                // For twelve entries of that verdict this gives "Прошить (12)".
                return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(g.Group.Caption)).arg(g.Entries.size());
            case Qt::UserRole:
                // UserRole gives the verdict's name from PlanVerdictName rather than its caption.
                return PlanVerdictName(g.Group.Verdict);
            case Qt::FontRole: {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            default:
                return {};
            }
        }
        if (role != Qt::DisplayRole)
            return {};
        // Entry row: the parent group is the id minus one, and the row indexes that group's list
        // of plan positions.
        const TPlanEntry &e = FPlan[FGroups[size_t(index.internalId() - 1)].Entries[size_t(index.row())]];
        if (index.column() == 0)
            return PlanTargetText(e);
        // The second column puts the model in front when the entry has one, as "<model>: <plan
        // text>".
        return e.Model.isEmpty() ? PlanText(e) : e.Model + QStringLiteral(": ") + PlanText(e);
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        if (section == 0)
            return FReaders ? QStringLiteral("Считыватель") : QStringLiteral("Контроллер");
        return section == 1 ? QStringLiteral("Модель и план") : QVariant();
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Nothing is editable or checkable; the view only shows the plan.
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

private:
    struct TShown {
        TGroup Group;
        std::vector<qsizetype> Entries;  // indices into FPlan
    };
    // Held by value, so the model does not depend on the caller's list.
    const QList<TPlanEntry> FPlan;
    const bool FReaders;
    std::vector<TShown> FGroups;
};

TFlashPlanDialog::TFlashPlanDialog(const QList<TPlanEntry> &plan, bool readers, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FlashPlanDialog"));
    setWindowTitle(QStringLiteral("План прошивки"));
    auto *layout = new QVBoxLayout(this);

    auto *tree = new QTreeView;
    tree->setObjectName(QStringLiteral("PlanTree"));
    // The model is parented to the tree, so it is destroyed together with the view.
    auto *model = new TFlashPlanModel(plan, readers, tree);
    tree->setModel(model);
    tree->setRootIsDecorated(true);
    tree->setUniformRowHeights(true);
    // Group rows span both columns. A Skip group of more than 20 entries starts folded and every
    // other group starts open, so a Skip group of 20 opens and one of 21 does not.
    for (int g = 0; g < model->GroupCount(); ++g) {
        tree->setFirstColumnSpanned(g, QModelIndex(), true);
        // What is flashed and what no image fits are read first; long lists of skipped
        // controllers stay folded.
        tree->setExpanded(model->index(g, 0), model->VerdictOf(g) != TPlanVerdict::Skip || model->SizeOf(g) <= 20);
    }
    tree->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    tree->setMinimumSize(420, 220);
    layout->addWidget(tree, 1);

    const TPlanTally tally = PlanTallyOf(plan);
    auto *summary = new QLabel(PlanSummaryText(tally));
    summary->setObjectName(QStringLiteral("PlanSummary"));
    layout->addWidget(summary);
    // With nothing to flash, the dialog still opens to show the plan, but asks no question.
    auto *question = new QLabel(tally.Flash > 0 ? PlanQuestion(tally.Flash, readers)
                                                : QStringLiteral("Прошивать нечего."));
    question->setObjectName(QStringLiteral("Message"));
    QFont bold = question->font();
    bold.setBold(true);
    question->setFont(bold);
    layout->addWidget(question);

    auto *buttons = new QDialogButtonBox;
    // Without anything to flash there is no AcceptRole button at all.
    if (tally.Flash > 0) {
        QPushButton *yes = buttons->addButton(QStringLiteral("Да"), QDialogButtonBox::AcceptRole);
        yes->setObjectName(QStringLiteral("Yes"));
        // Not auto-default, so giving focus to "Да" does not make Enter press it.
        yes->setAutoDefault(false);
    }
    QPushButton *no = buttons->addButton(tally.Flash > 0 ? QStringLiteral("Нет") : QStringLiteral("Закрыть"),
                                         QDialogButtonBox::RejectRole);
    no->setObjectName(QStringLiteral("No"));
    // Enter and Escape both keep everything as it is: flashing takes a deliberate "Да".
    no->setDefault(true);
    no->setFocus();
    // The box's roles map onto the dialog's accept and reject, which the caller connects to.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}
