// The controller grid: columns of each tab mode, filling, updating, ticking and the
// editing of network settings on the first tab.
#include "Unit1.h"

#include "NetSetJournal.h"

#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "ZvControllerBootDeff.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTimer>

#include <array>
#include <utility>

namespace {

// Background of a row whose network settings were edited and not yet applied.
const QColor ChangedRowColour(0xA6, 0xCA, 0xF0);

}  // namespace

QString TForm1::HwToModel(const QString &hw)
{
    // One table of model names for the window, zvcli and the inventory files.
    return ::HwToModel(hw);
}

QString TForm1::Cell(int col, int row) const
{
    if (row == 0) {
        const QTableWidgetItem *h = AdvStringGrid1->horizontalHeaderItem(col);
        return h ? h->text() : QString();
    }
    const QTableWidgetItem *item = AdvStringGrid1->item(row - 1, col);
    return item ? item->text() : QString();
}

bool TForm1::cellEditable(int col) const
{
    return TabMode() == 0 && col >= 0 && col <= 2;
}

QTableWidgetItem *TForm1::makeItem(int col, const QString &text) const
{
    auto *item = new QTableWidgetItem(text);
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (cellEditable(col))
        flags |= Qt::ItemIsEditable;
    item->setFlags(flags);
    return item;
}

void TForm1::SetCell(int col, int row, const QString &text)
{
    if (row == 0) {
        AdvStringGrid1->setHorizontalHeaderItem(col, new QTableWidgetItem(text));
        return;
    }
    if (QTableWidgetItem *item = AdvStringGrid1->item(row - 1, col))
        item->setText(text);
    else
        AdvStringGrid1->setItem(row - 1, col, makeItem(col, text));
}

int TForm1::RowCount() const
{
    return AdvStringGrid1->rowCount() + 1;
}

bool TForm1::RowTicked(int row) const
{
    if (TabMode() != 1 || row < 1)
        return false;
    const QTableWidgetItem *item = AdvStringGrid1->item(row - 1, GridCols.checkbox);
    return item && item->checkState() == Qt::Checked;
}

void TForm1::sizeColumns(int extra)
{
    AdvStringGrid1->resizeColumnsToContents();
    if (extra)
        for (int c = 0; c < AdvStringGrid1->columnCount(); ++c)
            AdvStringGrid1->setColumnWidth(c, AdvStringGrid1->columnWidth(c) + extra);
}

void TForm1::GridName()
{
    FRowIndexStale = true;
    AdvStringGrid1->clear();
    AdvStringGrid1->setRowCount(0);
    QList<std::pair<uint8_t *, const char *>> columns;
    if (TabMode() == 1) {
        columns = {{&GridCols.checkbox, ""},           {&GridCols.IsConv, "Lan"},
                   {&GridCols.IpConv, "IP контр."},    {&GridCols.BusAdrContr, "Адр. контр."},
                   {&GridCols.NameContr, "Имя контр."}, {&GridCols.Hv, "Версия"},
                   {&GridCols.Sn, "Серийный номер"},   {&GridCols.AcsType, "Тип ТД"},
                   {&GridCols.FwVers, "Прошивка"},     {&GridCols.RBus1, "Канал RBus1"},
                   {&GridCols.RBus2, "Канал RBus2"},   {&GridCols.RBus3, "Канал RBus3"}};
        if (RzCheckBox6->isChecked())
            columns.append({&GridCols.KeyCount, "Ключей"});
    } else {
        columns = {{&GridCols.IpConv, "IP контр."}, {&GridCols.Mask, "Маска"},
                   {&GridCols.GW, "Шлюз"},          {&GridCols.Hv, "Версия"},
                   {&GridCols.Sn, "Серийный номер"}, {&GridCols.FwVers, "Прошивка контроллера"},
                   {&GridCols.Adapter, "Интерфейс"}, {&GridCols.NetState, "Состояние"}};
    }
    AdvStringGrid1->setColumnCount(static_cast<int>(columns.size()));
    for (int i = 0; i < columns.size(); ++i) {
        *columns[i].first = static_cast<uint8_t>(i);
        SetCell(i, 0, QString::fromUtf8(columns[i].second));
    }
    sizeColumns(5);
}

void TForm1::FillGrid(const TControllerDict &D)
{
    FRowIndexStale = true;
    AdvStringGrid1->clearContents();
    AdvStringGrid1->setRowCount(static_cast<int>(D.size()));
    const bool keys = RzCheckBox6->isChecked();
    int row = 1;
    for (const auto &[key, R] : D) {
        if (TabMode() == 0) {
            SetCell(GridCols.GW, row, R.GW);
            SetCell(GridCols.Mask, row, R.MASK);
            SetCell(GridCols.IpConv, row, R.Ip);
            SetCell(GridCols.Hv, row, HwToModel(R.Hw));
            SetCell(GridCols.FwVers, row, R.Fw);
            SetCell(GridCols.Sn, row, R.Sid);
            SetCell(GridCols.Adapter, row, R.Adapter.Text());
        } else {
            SetCell(GridCols.IsConv, row, R.IsConv ? QStringLiteral("+") : QString());
            SetCell(GridCols.NameContr, row, R.ContrName);
            SetCell(GridCols.BusAdrContr, row, R.BusAdr);
            SetCell(GridCols.IpConv, row, R.Ip);
            SetCell(GridCols.FwVers, row, R.Fw);
            SetCell(GridCols.Hv, row, HwToModel(R.Hw));
            SetCell(GridCols.AcsType, row, R.TypeAp);
            SetCell(GridCols.Sn, row, R.Sid);
            if (keys)
                SetCell(GridCols.KeyCount, row, R.Nkey);
            QTableWidgetItem *check = makeItem(GridCols.checkbox, QString());
            check->setFlags(check->flags() | Qt::ItemIsUserCheckable);
            check->setCheckState(Qt::Unchecked);
            AdvStringGrid1->setItem(row - 1, GridCols.checkbox, check);
        }
        // Empty cells get items too, so that every cell can be edited and coloured.
        for (int c = 0; c < AdvStringGrid1->columnCount(); ++c)
            if (!AdvStringGrid1->item(row - 1, c))
                AdvStringGrid1->setItem(row - 1, c, makeItem(c, QString()));
        ++row;
    }
    sizeColumns(0);
}

namespace {

QString rowKey(const QString &ip, const QString &bus)
{
    // The same number written otherwise ("05" in the cell, 5 in a status line) is the
    // same controller.
    bool numeric = false;
    const unsigned number = bus.toUInt(&numeric, 10);
    return ip + u'\n' + (numeric ? QString::number(number) : bus);
}

}  // namespace

void TForm1::watchRowIndex()
{
    QAbstractItemModel *model = AdvStringGrid1->model();
    const auto stale = [this] { FRowIndexStale = true; };
    connect(model, &QAbstractItemModel::rowsInserted, this, stale);
    connect(model, &QAbstractItemModel::rowsRemoved, this, stale);
    connect(model, &QAbstractItemModel::rowsMoved, this, stale);
    connect(model, &QAbstractItemModel::columnsInserted, this, stale);
    connect(model, &QAbstractItemModel::columnsRemoved, this, stale);
    connect(model, &QAbstractItemModel::modelReset, this, stale);
    connect(model, &QAbstractItemModel::layoutChanged, this, stale);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                // Status texts change other columns; only the address cells move the index.
                for (const int col : {int(GridCols.IpConv), int(GridCols.BusAdrContr)})
                    if (col >= topLeft.column() && col <= bottomRight.column())
                        FRowIndexStale = true;
            });
}

int TForm1::findRow(const QString &ip, const QString &bus) const
{
    if (TabMode() != 1)
        return -1;  // the bus address column exists only on the firmware tab
    if (FRowIndexStale) {
        FRowIndex.clear();
        FRowIndex.reserve(RowCount());
        // From the bottom up, so that of two rows with the same pair the upper one stays.
        for (int row = RowCount() - 1; row >= 1; --row)
            FRowIndex.insert(rowKey(Cell(GridCols.IpConv, row), Cell(GridCols.BusAdrContr, row)), row);
        FRowIndexStale = false;
    }
    return FRowIndex.value(rowKey(ip, bus), -1);
}

void TForm1::UpdateGridInfo(const TControllerDict &D)
{
    const bool keys = RzCheckBox6->isChecked() && TabMode() == 1;
    for (const auto &[key, R] : D) {
        const int row = findRow(R.Ip, R.BusAdr);
        if (row < 0)
            continue;
        SetCell(GridCols.BusAdrContr, row, R.BusAdr);
        SetCell(GridCols.FwVers, row, R.Fw);
        SetCell(GridCols.AcsType, row, R.TypeAp);
        SetCell(GridCols.Hv, row, HwToModel(R.Hw));
        SetCell(GridCols.Sn, row, R.Sid);
        if (keys)
            SetCell(GridCols.KeyCount, row, R.Nkey);
    }
    sizeColumns(0);
}

void TForm1::setAllTicks(Qt::CheckState state)
{
    if (TabMode() != 1)
        return;  // the settings tab has no check boxes
    for (int row = 0; row < AdvStringGrid1->rowCount(); ++row)
        if (QTableWidgetItem *item = AdvStringGrid1->item(row, GridCols.checkbox))
            item->setCheckState(state);
}

void TForm1::BtnPropertiesClick()
{
    setAllTicks(Qt::Checked);
}

void TForm1::BtnChangeOptionsClick()
{
    setAllTicks(Qt::Unchecked);
}

void TForm1::setRowColour(int row, bool marked)
{
    for (int c = 0; c < AdvStringGrid1->columnCount(); ++c) {
        QTableWidgetItem *item = AdvStringGrid1->item(row - 1, c);
        if (!item) {
            item = makeItem(c, QString());
            AdvStringGrid1->setItem(row - 1, c, item);
        }
        item->setData(Qt::BackgroundRole, marked ? QVariant(QBrush(ChangedRowColour)) : QVariant());
    }
}

void TForm1::AdvStringGrid1GetEditText(int ACol, int ARow)
{
    LastVal.Acol = ACol;
    LastVal.Arow = ARow;
    LastVal.Val = Cell(ACol, ARow);
}

void TForm1::AdvStringGrid1EditCellDone(int ACol, int ARow)
{
    if (TabMode() != 0)
        return;
    const QString text = Cell(ACol, ARow);
    if (text.isEmpty())
        return;
    if (IsBadIPv4(text)) {
        // The editor's commit is still on the stack: restore now, tell the operator after.
        SetCell(ACol, ARow, LastVal.Val);
        QTimer::singleShot(0, this, [] { ErrorMsg(QStringLiteral("Неверный формат IP адреса")); });
        return;
    }
    if (text == LastVal.Val)
        return;
    TControllerData rec;
    rec.Ip = Cell(GridCols.IpConv, ARow);
    rec.MASK = Cell(GridCols.Mask, ARow);
    rec.GW = Cell(GridCols.GW, ARow);
    rec.Sid = Cell(GridCols.Sn, ARow);
    rec.Adapter = TAdapter::FromText(Cell(GridCols.Adapter, ARow));
    // The settings before the first change of this device, for the journal.
    if (dict.find(rec.Sid) == dict.end()) {
        QString before[] = {rec.Ip, rec.MASK, rec.GW};
        const int columns[] = {GridCols.IpConv, GridCols.Mask, GridCols.GW};
        for (int i = 0; i < 3; ++i)
            if (columns[i] == ACol)
                before[i] = LastVal.Val;
        FNetBefore[rec.Sid] = NetSettingsText(before[0], before[1], before[2]);
    }
    dict[rec.Sid] = rec;
    setRowColour(ARow, true);
}
