/*
 * Widens the grid's status columns to fit their text each time the model reports changed cells.
 * Each distinct text is measured only once, and its width is kept in a cache for as long as the
 * connection lasts.
 */
#include "StatusColumns.h"

#include "GridModel.h"

#include <QFontMetrics>
#include <QHash>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>

#include <algorithm>
#include <memory>

// The lambda holds its own copy of the shared pointer, so the width cache lives exactly as long as
// the connection.
void FitStatusColumns(QTableView *view, TGridModel *model)
{
    // The texts repeat ("40%", "Завершено", ...): each is measured once.
    auto widths = std::make_shared<QHash<QString, int>>();
    QObject::connect(model, &QAbstractItemModel::dataChanged, view,
                     [view, model, widths](const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                           const QList<int> &roles) {
                         // An empty roles list means every role changed, so a change is skipped
                         // only when it names roles and none of them is the display role.
                         if (!roles.isEmpty() && !roles.contains(Qt::DisplayRole))
                             return;
                         // The cell's text margins and the grid line, as the view draws them.
                         const int margin = 2 * (view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1) + 6;
                         for (int col = topLeft.column(); col <= bottomRight.column(); ++col) {
                             if (!model->IsStatusColumn(col))
                                 continue;
                             int needed = 0;
                             for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
                                 const QString text = model->Text(row, col);
                                 auto it = widths->constFind(text);
                                 if (it == widths->constEnd())
                                     it = widths->insert(text, view->fontMetrics().horizontalAdvance(text) + margin);
                                 needed = std::max(needed, *it);
                             }
                             // Example: a text 400 pixels wide yields 320, which widens a
                             // 150-pixel column to 320 but leaves a 350-pixel column as it is.
                             needed = std::min(needed, MaxStatusColumnWidth);
                             if (needed > view->columnWidth(col))
                                 view->setColumnWidth(col, needed);
                         }
                     });
}
