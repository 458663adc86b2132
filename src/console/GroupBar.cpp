/*
 * Builds the left-hand command bar: a scroll area whose inner widget stacks TRzGroup panels above
 * a trailing stretch, and each group is a title button that shows or hides its body. Groups are
 * added through addGroup, which keeps the stretch last so the groups stay packed at the top.
 * fitWidth measures what is already in the groups, so it should run after they and their contents
 * are in place. TRzProgressStatus is a progress bar that keeps a total, a done count and a
 * percentage, and it rewrites the bar's value and text together on every change.
 */
#include "GroupBar.h"

#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

TRzGroup::TRzGroup(const QString &caption, QWidget *parent) : QWidget(parent)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    FTitle = new QToolButton(this);
    FTitle->setObjectName(QStringLiteral("title"));
    FTitle->setText(caption);
    FTitle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A title is never cut: the bar is made as wide as its longest caption (fitWidth).
    FTitle->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    FTitle->setMinimumHeight(24);
    FTitle->setArrowType(Qt::DownArrow);
    FTitle->setStyleSheet(QStringLiteral(
        "QToolButton { font-weight: bold; color: #FFFFFF; text-align: left; border: none; border-radius: 3px;"
        " padding: 3px 6px; background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #4F8FD8, stop:1 #2D6BB5); }"
        "QToolButton:hover { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #65A2E6, stop:1 #3A7AC4); }"
        "QToolButton:disabled { color: #D8E4F2; background: #9BB3CF; }"
        "QToolButton:focus { border: 2px solid #FFD54A; padding: 1px 4px; }"));
    outer->addWidget(FTitle);
    FBody = new QWidget(this);
    FBody->setObjectName(QStringLiteral("body"));
    FBody->setStyleSheet(QStringLiteral("#body { background: #F3F8FE; border: 1px solid #B9D1EC; border-top: none; }"));
    FBodyLayout = new QVBoxLayout(FBody);
    FBodyLayout->setContentsMargins(4, 5, 4, 6);
    FBodyLayout->setSpacing(4);
    outer->addWidget(FBody);
    // Each click goes through setOpen, so the arrow and the body's visibility always change
    // together.
    connect(FTitle, &QToolButton::clicked, this, [this] { setOpen(!FOpen); });
}

void TRzGroup::setOpen(bool open)
{
    FOpen = open;
    FBody->setVisible(open);
    FTitle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
}

QString TRzGroup::caption() const
{
    return FTitle->text();
}

TRzGroupBar::TRzGroupBar(QWidget *parent) : QScrollArea(parent)
{
    // A resizable widget makes the inner widget follow the viewport's width; with horizontal
    // scrolling off, the bar's width comes only from fitWidth.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget(this);
    inner->setObjectName(QStringLiteral("groupBarInner"));
    inner->setStyleSheet(QStringLiteral("#groupBarInner { background: #DCE8F6; }"));
    FLayout = new QVBoxLayout(inner);
    FLayout->setContentsMargins(4, 6, 4, 6);
    FLayout->setSpacing(6);
    // This stretch stays the layout's last item and soaks up spare height below the groups.
    FLayout->addStretch(1);
    setWidget(inner);
}

void TRzGroupBar::fitWidth(int least)
{
    // Measured with every group open, so that opening one later cuts nothing; the
    // vertical scroll bar is counted, since a bar with open groups may need it.
    QList<std::pair<TRzGroup *, bool>> groups;
    for (TRzGroup *g : widget()->findChildren<TRzGroup *>(Qt::FindDirectChildrenOnly)) {
        // The previous state is saved so that it can be put back once the width has been measured.
        groups.append({g, g->isOpen()});
        g->setOpen(true);
    }
    const int content = widget()->minimumSizeHint().width();
    for (const auto &[g, open] : groups)
        g->setOpen(open);
    const int scroll = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    // frameWidth is counted on both sides. For example, with content 180, a scroll bar of 17, a
    // frame of 0 and least 150, the width becomes 197.
    setFixedWidth(std::max(least, content + scroll + 2 * frameWidth()));
}

TRzGroup *TRzGroupBar::addGroup(const QString &name, const QString &caption)
{
    auto *group = new TRzGroup(caption, widget());
    group->setObjectName(name);
    // count() - 1 is the stretch's index, so each new group goes below all earlier groups and
    // above the stretch.
    FLayout->insertWidget(FLayout->count() - 1, group);
    return group;
}

TRzProgressStatus::TRzProgressStatus(QWidget *parent) : QProgressBar(parent)
{
    setRange(0, 100);
    setTextVisible(true);
    refresh();
}

void TRzProgressStatus::setTotalParts(int total)
{
    // Changing the total alone does not recompute the percentage; the next setPartsComplete does.
    FTotal = total;
    refresh();
}

void TRzProgressStatus::setPartsComplete(int done)
{
    FDone = done;
    // The percentage is recomputed only with a positive total, so with a total of zero the last
    // percentage stays. Integer division truncates, so 3 of 8 gives 37, and the clamp holds a done
    // count above the total at 100.
    if (FTotal > 0)
        FPercent = std::clamp(FDone * 100 / FTotal, 0, 100);
    refresh();
}

void TRzProgressStatus::setPercent(int percent)
{
    FPercent = std::clamp(percent, 0, 100);
    refresh();
}

void TRzProgressStatus::refresh()
{
    setValue(FPercent);
    // The text shows the percentage and then the done and total counts, for example "37%  (3 из
    // 8)".
    setFormat(QStringLiteral("%1%  (%2 из %3)").arg(FPercent).arg(FDone).arg(FTotal));
}
