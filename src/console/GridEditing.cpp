/*
 * Restricts typing in the grid's cell editors and reports each edit to the window. The delegate
 * creates a frameless line editor with the shared key filter installed and signals that it opened.
 * On close it hands the text to the model and signals whether the model took it. Rows in these
 * signals count from 1.
 */
#include "GridEditing.h"

#include <QKeyEvent>
#include <QLineEdit>

bool IsGridKeyAllowed(const QKeyEvent &event)
{
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Backspace:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        break;
    }
    const QString text = event.text();
    // Keys that type no text, such as arrows or function keys, pass.
    if (text.isEmpty())
        return true;
    // Any typed character other than a digit or a dot drops the whole key press, so a text such as
    // "1a" is refused even though it starts with a digit.
    for (const QChar c : text)
        if (c != u'.' && !(c >= u'0' && c <= u'9'))
            return false;
    return true;
}

bool TGridKeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && !IsGridKeyAllowed(*static_cast<QKeyEvent *>(event)))
        return true;
    return QObject::eventFilter(watched, event);
}

TGridEditDelegate::TGridEditDelegate(TGridKeyFilter *filter, QObject *parent)
    : QStyledItemDelegate(parent), FFilter(filter)
{
}

QWidget *TGridEditDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    auto *editor = new QLineEdit(parent);
    editor->setObjectName(QStringLiteral("CellEditor"));
    editor->setFrame(false);
    editor->installEventFilter(FFilter);
    Q_UNUSED(option);
    emit editorOpened(index.column(), index.row() + 1);
    return editor;
}

void TGridEditDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const QString text = static_cast<QLineEdit *>(editor)->text();
    // The model reads the text once; one it refuses leaves the cell as it was.
    if (!model->setData(index, text, Qt::EditRole)) {
        emit editRefused(index.column(), index.row() + 1, text);
        return;
    }
    emit editDone(index.column(), index.row() + 1);
}
