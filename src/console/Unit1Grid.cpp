// The controller grid: its column set per tab mode, filling, updating, ticking and the
// editing of network settings on the first tab. The rows live in the grid's model.
#include "Unit1.h"

#include "NetValues.h"

#include "NetSetJournal.h"

#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTableView>
#include <QTimer>

QString TForm1::HwToModel(const QString &hw)
{
    // One table of model names for the window, zvcli and the inventory files.
    return ::HwToModel(hw);
}

QString TForm1::Cell(int col, int row) const
{
    if (row == 0)
        return FGrid->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
    return FGrid->Text(row - 1, col);
}

void TForm1::SetCell(int col, int row, const QString &text)
{
    FGrid->SetText(row - 1, col, text);
}

int TForm1::RowCount() const
{
    return FGrid->Rows() + 1;
}

bool TForm1::RowTicked(int row) const
{
    return row >= 1 && row <= FGrid->Rows() && FGrid->Ticked(row - 1);
}

void TForm1::sizeColumns(int extra)
{
    // Room for the sort arrow only in the column that shows it: the header would give
    // every column that room while the arrow is on.
    QHeaderView *header = AdvStringGrid1->horizontalHeader();
    header->setSortIndicatorShown(false);
    AdvStringGrid1->resizeColumnsToContents();
    header->setSortIndicatorShown(true);
    if (extra)
        for (int c = 0; c < FGrid->columnCount(); ++c)
            AdvStringGrid1->setColumnWidth(c, AdvStringGrid1->columnWidth(c) + extra);
    fitSortedColumn();
}

void TForm1::fitSortedColumn()
{
    const QHeaderView *header = AdvStringGrid1->horizontalHeader();
    const int sorted = header->sortIndicatorSection();
    if (sorted >= 0 && sorted < FGrid->columnCount() && header->sectionSize(sorted) < header->sectionSizeHint(sorted))
        AdvStringGrid1->setColumnWidth(sorted, header->sectionSizeHint(sorted));
}

void TForm1::GridName()
{
    FGrid->SetColumns(TabMode() == 1 ? TGridMode::Firmware : TGridMode::Settings, RzCheckBox6->isChecked());
    // A new column set starts unsorted.
    AdvStringGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    sizeColumns(5);
}

void TForm1::FillGrid(const TControllerDict &D)
{
    FGrid->Fill(D);
    sizeColumns(0);
}

void TForm1::UpdateGridInfo(const TControllerDict &D)
{
    for (const auto &[key, R] : D)
        FGrid->UpdateInfo(R);
    sizeColumns(0);
}

void TForm1::TickAll()
{
    FGrid->SetAllTicked(true);
}

void TForm1::UntickAll()
{
    FGrid->SetAllTicked(false);
}

void TForm1::BtnPropertiesClick()
{
    TickAll();
}

void TForm1::BtnChangeOptionsClick()
{
    UntickAll();
}

void TForm1::RememberEditedCell(int col, int row)
{
    LastVal.Acol = col;
    LastVal.Arow = row;
    LastVal.Val = Cell(col, row);
}

void TForm1::AdvStringGrid1GetEditText(int ACol, int ARow)
{
    RememberEditedCell(ACol, ARow);
}

void TForm1::CheckEditedCell(int col, int row)
{
    if (TabMode() != 0 || row < 1 || row > FGrid->Rows())
        return;
    // The model has read the text where it was typed; a refused one never got here.
    const QString text = Cell(col, row);
    if (text.isEmpty() || text == LastVal.Val)
        return;
    const TControllerData &edited = FGrid->Row(row - 1).Rec;
    TControllerData rec;
    rec.Ip = edited.Ip;
    rec.Lan->MASK = edited.Lan->MASK;
    rec.Lan->GW = edited.Lan->GW;
    rec.Sid = edited.Sid;
    rec.Lan->Adapter = edited.Lan->Adapter;
    const QString key = rec.SidText();
    // The settings before the first change of this device, for the journal.
    if (dict.find(key) == dict.end()) {
        QString before[] = {rec.IpText(), TextOf(rec.Lan->MASK), TextOf(rec.Lan->GW)};
        const int columns[] = {GridCols.IpConv, GridCols.Mask, GridCols.GW};
        for (int i = 0; i < 3; ++i)
            if (columns[i] == col)
                before[i] = LastVal.Val;
        FNetBefore[key] = NetSettingsText(before[0], before[1], before[2]);
    }
    dict[key] = rec;
    FGrid->SetChanged(row - 1, true);
}

void TForm1::RefuseEditedCell(int col, int row, const QString &text)
{
    Q_UNUSED(row);
    // The editor's commit is still on the stack: tell the operator after it. The cell
    // and its record kept their value.
    QTimer::singleShot(0, this, [why = FGrid->EditFault(col, text)] { ErrorMsg(why); });
}

void TForm1::AdvStringGrid1EditCellDone(int ACol, int ARow)
{
    CheckEditedCell(ACol, ARow);
}
