// Cell editing of the controller grid: the editor's open and close reach the window,
// and only the characters of a dotted address get typed.
#pragma once

#include <QObject>
#include <QStyledItemDelegate>

class QKeyEvent;

// True for the keys the grid lets through: ".", "0".."9", Enter, Backspace, and keys
// that type nothing (arrows, function keys); Escape and Tab stay for navigation.
bool IsGridKeyAllowed(const QKeyEvent &event);

// Drops every other typed key on the object it is installed on.
class TGridKeyFilter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

class TGridEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TGridEditDelegate(TGridKeyFilter *filter, QObject *parent);
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;

signals:
    // An editor opened on the cell (the cell still holds its old text).
    void editorOpened(int col, int row) const;
    // The editor's text was written into the cell.
    void editDone(int col, int row) const;
    // The model refused the editor's text (no value of the column): the cell is unchanged.
    void editRefused(int col, int row, const QString &text) const;

private:
    TGridKeyFilter *FFilter;
};
