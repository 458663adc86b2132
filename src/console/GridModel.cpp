/*
 * Holds the controller grid as a table model whose columns come from GridColumnTable for one tab
 * mode and whose rows are built from a controller dictionary. FCols maps each field to its current
 * column, or -1, and is rebuilt whenever columns change. FRows keeps each row's record together
 * with the grid's own state: tick, statuses and reconciliation. RowOf finds targets through
 * FIndex, which is rebuilt lazily once anything that moves rows or changes an address marks it
 * stale. Rows are stored in sorted order, while Seq keeps their dictionary order for the unsorted
 * view and for reconciliation states.
 */
#include "GridModel.h"

#include "BusTarget.h"
#include "InventoryFields.h"

#include "Messages.h"
#include "ZvControllerBootDeff.h"
#include "ZvProtocol.h"

#include <QBrush>
#include <QColor>

#include <algorithm>
#include <numeric>

namespace {

using enum TGridField;
constexpr TGridMode Settings = TGridMode::Settings;
constexpr TGridMode Firmware = TGridMode::Firmware;

// Background of a row whose network settings were edited and not yet applied.
const QColor ChangedRowColour(0xA6, 0xCA, 0xF0);

// SetText sets IsConv only when the typed text equals this.
const QString Lan = QStringLiteral("+");

// The state column of a reconciliation: not in the table, as no tab shows it by itself.
const TGridColumn ReconColumn{Firmware, Recon, "Сверка", "", 0};

// The row's colour per difference kind; a device expected and not found shows greyed.
QColor reconColour(TDiffKind kind)
{
    switch (kind) {
    case TDiffKind::Missing: return QColor(0xE4, 0xE4, 0xE4);
    case TDiffKind::New: return QColor(0xC8, 0xF0, 0xC8);
    case TDiffKind::Moved: return QColor(0xC8, 0xDC, 0xFA);
    case TDiffKind::Replaced: return QColor(0xFA, 0xD2, 0xB4);
    case TDiffKind::Version: return QColor(0xFA, 0xF0, 0xB4);
    case TDiffKind::Settings: return QColor(0xE6, 0xD2, 0xF5);
    case TDiffKind::Keys: return QColor(0xD2, 0xF0, 0xF0);
    }
    return QColor();
}
const QColor AbsentTextColour(0x80, 0x80, 0x80);

}  // namespace

// A column without a header of its own is captioned as its inventory field.
const std::array<TGridColumn, 21> GridColumnTable = {{
    // The network-settings tab: LAN devices.
    {Settings, IpConv, nullptr, "Ip", GridEditable},
    {Settings, Mask, nullptr, "MASK", GridEditable},
    {Settings, GW, nullptr, "GW", GridEditable},
    {Settings, Hv, nullptr, "Model", 0},
    {Settings, Sn, nullptr, "Sid", 0},
    {Settings, FwVers, "Прошивка контроллера", "Fw", 0},
    {Settings, Adapter, nullptr, "Adapter", 0},
    {Settings, NetState, "Состояние", "", 0},
    // The firmware tab: controllers.
    {Firmware, checkbox, "", "", GridCheckable},
    {Firmware, IsConv, nullptr, "IsConv", 0},
    {Firmware, IpConv, nullptr, "Ip", 0},
    {Firmware, BusAdrContr, nullptr, "BusAdr", 0},
    {Firmware, NameContr, nullptr, "ContrName", 0},
    {Firmware, Hv, nullptr, "Model", 0},
    {Firmware, Sn, nullptr, "Sid", 0},
    {Firmware, AcsType, nullptr, "TypeAp", 0},
    {Firmware, FwVers, nullptr, "Fw", 0},
    {Firmware, RBus1, nullptr, "RBus1", 0},
    {Firmware, RBus2, nullptr, "RBus2", 0},
    {Firmware, RBus3, nullptr, "RBus3", 0},
    {Firmware, KeyCount, nullptr, "Nkey", GridKeysOnly},
}};

namespace {

// The inventory field a grid field shows; nullptr for the tick and the status of applied settings.
const TInventoryField *inventoryFieldOf(TGridField field)
{
    // Built on the first call: each column with a record name maps its field to the inventory
    // field of that name, so the tick, NetState and Recon stay nullptr. A field shown in both tabs
    // is looked up under the same name each time.
    static const auto table = [] {
        std::array<const TInventoryField *, size_t(TGridField::Recon) + 1> t{};
        for (const TGridColumn &c : GridColumnTable)
            if (*c.record)
                t[size_t(c.field)] = InventoryField(QLatin1String(c.record));
        return t;
    }();
    return table[size_t(field)];
}

}  // namespace

// Returns a reference so that SetColumns and indexColumns can write a field's column through it.
int &TGridCols::of(TGridField field)
{
    switch (field) {
    case TGridField::checkbox: return checkbox;
    case TGridField::IsConv: return IsConv;
    case TGridField::IpConv: return IpConv;
    case TGridField::BusAdrContr: return BusAdrContr;
    case TGridField::NameContr: return NameContr;
    case TGridField::Hv: return Hv;
    case TGridField::Sn: return Sn;
    case TGridField::AcsType: return AcsType;
    case TGridField::FwVers: return FwVers;
    case TGridField::RBus1: return RBus1;
    case TGridField::RBus2: return RBus2;
    case TGridField::RBus3: return RBus3;
    case TGridField::KeyCount: return KeyCount;
    case TGridField::Mask: return Mask;
    case TGridField::GW: return GW;
    case TGridField::Adapter: return Adapter;
    case TGridField::NetState: return NetState;
    case TGridField::Recon: return Recon;
    }
    Q_UNREACHABLE();
}

// Compares the way names are read by people: runs of digits by numeric value, other characters
// case-folded, so "Ctrl9" sorts before "ctrl10".
int NaturalCompare(const QString &a, const QString &b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            // Two runs of digits: by value, that is by their length without leading zeros,
            // then digit by digit.
            while (i < a.size() && a[i] == u'0' && i + 1 < a.size() && a[i + 1].isDigit())
                ++i;
            while (j < b.size() && b[j] == u'0' && j + 1 < b.size() && b[j + 1].isDigit())
                ++j;
            // Leading zeros were skipped but the last digit is kept, so "007" and "7" both become
            // the run "7" and compare equal, and "0" stays a run of length one.
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            // A longer run without leading zeros is the larger number, so "12" comes after "9".
            if (ei - i != ej - j)
                return ei - i < ej - j ? -1 : 1;
            for (; i < ei; ++i, ++j)
                if (a[i] != b[j])
                    return a[i] < b[j] ? -1 : 1;
            continue;
        }
        const QChar ca = a[i].toCaseFolded(), cb = b[j].toCaseFolded();
        if (ca != cb)
            return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    // When one string runs out first, it sorts first. Strings that are equal under these rules
    // give 0, so "A1" and "a01" tie.
    const bool aLeft = i < a.size(), bLeft = j < b.size();
    return aLeft == bLeft ? 0 : (aLeft ? 1 : -1);
}

TGridModel::TGridModel(QObject *parent) : QAbstractTableModel(parent)
{
    // Starts in the settings tab without the key column, so the model has columns before any Fill.
    SetColumns(TGridMode::Settings, false);
}

void TGridModel::SetColumns(TGridMode mode, bool keys)
{
    // A reset, since columns, rows and sort all change. The rows are dropped, so the grid stays
    // empty until the next Fill.
    beginResetModel();
    FMode = mode;
    FColumns.clear();
    FCols = TGridCols{};
    for (const TGridColumn &c : GridColumnTable) {
        // Columns for keys only are kept only when keys is true, such as Nkey in the firmware tab.
        if (c.mode != mode || ((c.flags & GridKeysOnly) && !keys))
            continue;
        // A field's column is its position among the kept columns, not its position in the table.
        FCols.of(c.field) = static_cast<int>(FColumns.size());
        FColumns.push_back(&c);
    }
    FRows.clear();
    FSortField.reset();
    FSortOrder = Qt::AscendingOrder;
    FIndexStale = true;
    endResetModel();
}

int TGridModel::ColumnOfRecord(const QString &record) const
{
    // An empty name returns -1 rather than matching a column whose record is empty.
    for (size_t c = 0; c < FColumns.size(); ++c)
        if (!record.isEmpty() && QLatin1String(FColumns[c]->record) == record)
            return static_cast<int>(c);
    return -1;
}

void TGridModel::Fill(const TControllerDict &D)
{
    beginResetModel();
    FRows.clear();
    FRows.reserve(D.size());
    // Reconciliation states are tied to the previous rows' Seq numbers, so a new fill drops them
    // and their column.
    hideReconciliation();
    for (const auto &[key, R] : D) {
        TGridRow row;
        row.Rec = R;
        // Seq is the dictionary order and survives every sort; the unsorted view and
        // ShowReconciliation both rely on it.
        row.Seq = static_cast<int>(FRows.size());
        FRows.push_back(std::move(row));
    }
    // The current sort field is kept, so a refill stays sorted by the column chosen before.
    applySort();
    FIndexStale = true;
    endResetModel();
}

void TGridModel::ShowReconciliation(const std::vector<TGridRecon> &states)
{
    // states is indexed by Seq, the row's place in the last Fill; a row past its end gets an empty
    // state.
    for (TGridRow &r : FRows)
        r.Recon = r.Seq >= 0 && size_t(r.Seq) < states.size() ? states[size_t(r.Seq)] : TGridRecon{};
    // The column is inserted once, and later calls only refresh rows. With BusAdr at column 3 it
    // goes to column 4 and shifts the later columns right, so FCols is rebuilt.
    if (FCols.Recon < 0) {
        // Beside the device's address, where it is read with it, not behind the reader columns.
        const int col = FCols.BusAdrContr >= 0 ? FCols.BusAdrContr + 1 : columnCount();
        beginInsertColumns(QModelIndex(), col, col);
        FColumns.insert(FColumns.begin() + col, &ReconColumn);
        indexColumns();
        endInsertColumns();
    }
    // Every cell repaints, because backgrounds and ticks depend on the states.
    if (Rows() > 0)
        emit dataChanged(index(0, 0), index(Rows() - 1, columnCount() - 1));
}

void TGridModel::indexColumns()
{
    FCols = TGridCols{};
    for (size_t c = 0; c < FColumns.size(); ++c)
        FCols.of(FColumns[c]->field) = static_cast<int>(c);
}

void TGridModel::hideReconciliation()
{
    for (TGridRow &r : FRows)
        r.Recon = {};
    if (FCols.Recon < 0)
        return;
    const int col = FCols.Recon;
    beginRemoveColumns(QModelIndex(), col, col);
    FColumns.erase(FColumns.begin() + col);
    indexColumns();
    // A sort by the removed column falls back to Seq order at the next applySort; until then rows
    // stay where they are.
    if (FSortField == Recon)
        FSortField.reset();
    endRemoveColumns();
}

int TGridModel::RowOf(const TTarget &target) const
{
    // Targets exist only in the firmware tab; in the settings tab every lookup gives -1.
    if (FMode != TGridMode::Firmware)
        return -1;
    // Rebuilt only here, on the first lookup after a change marked it stale, at the cost of one
    // pass over the rows.
    if (FIndexStale) {
        FIndex.clear();
        FIndex.reserve(static_cast<qsizetype>(FRows.size()));
        // From the bottom up, so that of two rows with the same pair the upper one stays.
        // A row without a bus address is no target and is not indexed.
        for (int row = Rows() - 1; row >= 0; --row)
            if (const std::optional<TTarget> target = Target(row))
                FIndex.insert({target->Ip, target->Bus}, row);
        FIndexStale = false;
    }
    // The match uses only the address and the bus.
    return FIndex.value({target.Ip, target.Bus}, -1);
}

std::optional<TTarget> TGridModel::Target(int row) const
{
    // at() throws on a row out of range instead of reading past the rows.
    return FRows.at(row).Rec.Target();
}

bool TGridModel::UpdateInfo(const TControllerData &R)
{
    const std::optional<TTarget> target = R.Target();
    // The row is found by the incoming record's own address and bus; a controller not in the grid
    // returns false and changes nothing.
    const int row = target ? RowOf(*target) : -1;
    if (row < 0)
        return false;
    TControllerData &rec = FRows[row].Rec;
    if (rec.BusAdr != R.BusAdr)
        FIndexStale = true;
    rec.BusAdr = R.BusAdr;
    rec.Fw = R.Fw;
    rec.TypeAp = R.TypeAp;
    rec.Hw = R.Hw;
    rec.Sid = R.Sid;
    // The key count is copied only while the key column is shown.
    if (FCols.KeyCount >= 0)
        rec.Nkey = R.Nkey;
    FRows[row].Status.reset();  // the version read now replaces what flashing showed
    rowChanged(row, {Qt::DisplayRole, Qt::EditRole});
    return true;
}

void TGridModel::SetTicked(int row, bool ticked)
{
    // A controller that is not there cannot be worked on.
    if (FCols.checkbox < 0 || FRows.at(row).Ticked == ticked || (ticked && FRows[row].Recon.Absent))
        return;
    // Only a real change gets this far, and it repaints just the tick cell.
    FRows[row].Ticked = ticked;
    cellChanged(row, FCols.checkbox, {Qt::CheckStateRole});
}

void TGridModel::SetAllTicked(bool ticked)
{
    if (FCols.checkbox < 0 || FRows.empty())
        return;  // the settings tab has no ticks
    // An absent controller stays unticked even when all rows are ticked, as in SetTicked.
    for (TGridRow &r : FRows)
        r.Ticked = ticked && !r.Recon.Absent;
    // One signal covers the whole tick column rather than one signal per row.
    emit dataChanged(index(0, FCols.checkbox), index(Rows() - 1, FCols.checkbox), {Qt::CheckStateRole});
}

QList<int> TGridModel::TickedRows() const
{
    QList<int> rows;
    if (FCols.checkbox < 0)
        return rows;
    // Row numbers count from 0 in the current sorted order.
    for (int row = 0; row < Rows(); ++row)
        if (FRows[row].Ticked)
            rows << row;
    return rows;
}

void TGridModel::SetStatus(int row, int chan, const QString &text)
{
    TGridRow &r = FRows.at(row);
    // A text already shown costs no repaint.
    if (chan < 0) {
        // chan -1 is the firmware cell. A status there replaces the version on screen until it is
        // cleared, since fieldText prefers Status over Rec.Fw.
        if (r.Status == text)
            return;
        r.Status = text;
        cellChanged(row, FCols.FwVers);
        return;
    }
    // A channel beyond the reader columns is ignored; chan 1 paints the RBus2 column.
    if (chan >= zv::rbus::Channels || r.Reader[chan] == text)
        return;
    r.Reader[chan] = text;
    const int cols[] = {FCols.RBus1, FCols.RBus2, FCols.RBus3};
    cellChanged(row, cols[chan]);
}

void TGridModel::ClearStatuses(int row)
{
    TGridRow &r = FRows.at(row);
    if (r.Status) {
        r.Status.reset();
        cellChanged(row, FCols.FwVers);
    }
    // Going through SetStatus repaints only the channels that had text.
    for (int chan = 0; chan < zv::rbus::Channels; ++chan)
        SetStatus(row, chan, QString());
}

void TGridModel::SetFirmware(int row, const QString &version)
{
    TGridRow &r = FRows.at(row);
    if (r.Rec.Fw == version)
        return;
    r.Rec.Fw = version;
    // While a status is shown, the new version stays hidden, so no repaint is needed.
    if (!r.Status)
        cellChanged(row, FCols.FwVers);
}

bool TGridModel::IsStatusColumn(int col) const
{
    if (col < 0 || col >= columnCount())
        return false;
    // These columns hold run or reconciliation texts, and data() gives them a tooltip.
    switch (FColumns[col]->field) {
    case FwVers:
    case RBus1:
    case RBus2:
    case RBus3:
    case NetState:
    case Recon:
        return true;
    default:
        return false;
    }
}

void TGridModel::SetChanged(int row, bool changed)
{
    if (FRows.at(row).Changed == changed)
        return;
    FRows[row].Changed = changed;
    rowChanged(row, {Qt::BackgroundRole});
}

void TGridModel::SetNetState(int row, const QString &text)
{
    if (FRows.at(row).NetState == text)
        return;
    FRows[row].NetState = text;
    cellChanged(row, FCols.NetState);
}

QString TGridModel::fieldText(const TGridRow &r, TGridField field) const
{
    switch (field) {
    case checkbox: return QString();
    // A status shows instead of the record's version even when it is an empty string.
    case FwVers: return r.Status.value_or(r.Rec.Fw);
    case RBus1: return r.Reader[0];
    case RBus2: return r.Reader[1];
    case RBus3: return r.Reader[2];
    case NetState: return r.NetState;
    case Recon: return r.Recon.State;
    default: break;
    }
    const TInventoryField *f = inventoryFieldOf(field);
    // Every other field is read from the record through its inventory field.
    return f ? f->Shown(r.Rec) : QString();
}

QString TGridModel::Header(int col) const
{
    if (col < 0 || col >= columnCount())
        return QString();
    const TGridColumn &c = *FColumns[col];
    // An empty header "" is a real caption (the tick column), while nullptr falls back to the
    // inventory field's header.
    if (c.header)
        return QString::fromUtf8(c.header);
    const TInventoryField *f = inventoryFieldOf(c.field);
    return f ? QString::fromUtf8(f->Header) : QString();
}

QString TGridModel::Text(int row, int col) const
{
    if (row < 0 || row >= Rows() || col < 0 || col >= columnCount())
        return QString();
    return fieldText(FRows[row], FColumns[col]->field);
}

QString TGridModel::EditFault(int col, const QString &text) const
{
    // An empty text is never a fault, so a cell can be cleared.
    if (col < 0 || col >= columnCount() || text.isEmpty())
        return QString();
    switch (FColumns[col]->field) {
    case IpConv:
    case Mask:
    case GW:
        return TIpv4::FaultText(text);
    case BusAdrContr:
        return ParseBusAddress(text) ? QString() : BusAddressFault(text);
    case Sn:
        return TSerial::Parse(text) ? QString() : QString::fromUtf8(zv::msg::BadSerial);
    default:
        return QString();
    }
}

bool TGridModel::SetText(int row, int col, const QString &text)
{
    if (row < 0 || row >= Rows() || col < 0 || col >= columnCount())
        return false;
    // Read here, where it is typed: a text that is no value never reaches the record.
    if (!EditFault(col, text).isEmpty())
        return false;
    TGridRow &r = FRows[row];
    TControllerData &rec = r.Rec;
    const TGridField field = FColumns[col]->field;
    if (field == checkbox || field == Hv)  // the tick has no text; the model comes from the hardware code
        return false;
    // An unchanged text is accepted without any signal.
    if (fieldText(r, field) == text)
        return true;  // nothing to repaint
    switch (field) {
    case checkbox:
    case Hv:
        return false;
    case IsConv: rec.IsConv = text == Lan; break;
    // A new address or bus changes the row's target, so the index is rebuilt at the next RowOf.
    case IpConv: rec.Ip = TIpv4::Parse(text); FIndexStale = true; break;
    case BusAdrContr: rec.BusAdr = ParseBusAddress(text).value_or(0); FIndexStale = true; break;
    case NameContr: rec.ContrName = text; break;
    case Sn: rec.Sid = TSerial::Parse(text); break;
    case AcsType: rec.TypeAp = text; break;
    // Typing into the version column sets the shown status, not the record's version.
    case FwVers: r.Status = text; break;
    case RBus1: r.Reader[0] = text; break;
    case RBus2: r.Reader[1] = text; break;
    case RBus3: r.Reader[2] = text; break;
    case KeyCount: {
        bool ok = false;
        const uint n = text.toUInt(&ok);
        // A text that is not a whole number, including an empty one, leaves the key count unset.
        rec.Nkey = ok ? std::optional<uint32_t>(n) : std::nullopt;
        break;
    }
    case Mask: rec.Lan->MASK = TIpv4::Parse(text); break;
    case GW: rec.Lan->GW = TIpv4::Parse(text); break;
    case Adapter: rec.Lan->Adapter = TAdapter::FromText(text); break;
    case NetState: r.NetState = text; break;
    case Recon: r.Recon.State = text; break;
    }
    cellChanged(row, col);
    return true;
}

int TGridModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: no index has children.
    return parent.isValid() ? 0 : Rows();
}

int TGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(FColumns.size());
}

QVariant TGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= Rows() || index.column() >= columnCount())
        return QVariant();
    const TGridRow &r = FRows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return fieldText(r, FColumns[index.column()]->field);
    case Qt::CheckStateRole:
        // An absent controller gets no check state at all, so the view offers it no box.
        if ((FColumns[index.column()]->flags & GridCheckable) && !r.Recon.Absent)
            return r.Ticked ? Qt::Checked : Qt::Unchecked;
        return QVariant();
    case Qt::BackgroundRole:
        // The colour of an edited row wins over its reconciliation colour.
        if (r.Changed)
            return QBrush(ChangedRowColour);
        return r.Recon.Kind ? QVariant(QBrush(reconColour(*r.Recon.Kind))) : QVariant();
    case Qt::ForegroundRole:
        return r.Recon.Absent ? QVariant(QBrush(AbsentTextColour)) : QVariant();
    case Qt::ToolTipRole: {
        // A status too long for its column is read whole here.
        if (!IsStatusColumn(index.column()))
            return QVariant();
        const QString text = fieldText(r, FColumns[index.column()]->field);
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    default:
        return QVariant();
    }
}

bool TGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid())
        return false;
    // Any state other than Checked unticks the row, including partially checked.
    if (role == Qt::CheckStateRole && (FColumns.at(index.column())->flags & GridCheckable)) {
        SetTicked(index.row(), value.toInt() == Qt::Checked);
        return true;
    }
    if (role == Qt::EditRole)
        return SetText(index.row(), index.column(), value.toString());
    return false;
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return Header(section);
    // Every column sorts ascending on its first click.
    if (role == Qt::InitialSortOrderRole)
        return Qt::AscendingOrder;
    return QVariant();
}

Qt::ItemFlags TGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const unsigned flags = FColumns.at(index.column())->flags;
    if (flags & GridEditable)
        f |= Qt::ItemIsEditable;
    if ((flags & GridCheckable) && !FRows.at(index.row()).Recon.Absent)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

void TGridModel::sort(int column, Qt::SortOrder order)
{
    // A column past the end is ignored, and a negative one returns to Seq order.
    if (column >= columnCount())
        return;
    if (column < 0)
        FSortField.reset();
    else
        FSortField = FColumns[column]->field;
    FSortOrder = order;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // applySort gives the old row of each new position; inverting it gives the new row of each old
    // one, so {2,0,1} becomes newRow {1,2,0}.
    const std::vector<int> formerRow = applySort();
    std::vector<int> newRow(formerRow.size());
    for (size_t row = 0; row < formerRow.size(); ++row)
        newRow[formerRow[row]] = static_cast<int>(row);
    // Persistent indexes, such as the view's selection and current cell, follow their rows to the
    // new positions.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &i : before)
        after << index(newRow[i.row()], i.column());
    changePersistentIndexList(before, after);
    // Rows moved, so the target index is stale.
    FIndexStale = true;
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

std::vector<int> TGridModel::applySort()
{
    std::vector<int> order(FRows.size());
    std::iota(order.begin(), order.end(), 0);
    if (!FSortField) {
        // Without a sort field, rows return to their Seq order.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return FRows[a].Seq < FRows[b].Seq; });
    } else {
        const TGridField field = *FSortField;
        const bool descending = FSortOrder == Qt::DescendingOrder;
        if (field == checkbox) {
            // Ticked rows first.
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                // Ascending puts ticked rows first, and descending puts them last.
                return descending ? FRows[a].Ticked < FRows[b].Ticked : FRows[a].Ticked > FRows[b].Ticked;
            });
        } else {
            // Each row's text is read once before sorting, so the comparator does not rebuild
            // texts for every comparison.
            std::vector<QString> texts(FRows.size());
            for (size_t row = 0; row < FRows.size(); ++row)
                texts[row] = fieldText(FRows[row], field);
            // Stable, so rows with equal texts keep their current relative order, which is the
            // previous sort's.
            std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
                const int c = NaturalCompare(texts[a], texts[b]);
                return descending ? c > 0 : c < 0;
            });
        }
    }
    std::vector<TGridRow> sorted;
    sorted.reserve(FRows.size());
    // Rows are moved into their new order, and order is returned so sort() can remap persistent
    // indexes.
    for (int row : order)
        sorted.push_back(std::move(FRows[row]));
    FRows = std::move(sorted);
    return order;
}

void TGridModel::cellChanged(int row, int col, const QList<int> &roles)
{
    // A field not shown in this mode has column -1 and is not signalled.
    if (col < 0)
        return;
    const QModelIndex i = index(row, col);
    emit dataChanged(i, i, roles);
}

void TGridModel::rowChanged(int row, const QList<int> &roles)
{
    // Nothing is signalled when there are no columns.
    if (columnCount() > 0)
        emit dataChanged(index(row, 0), index(row, columnCount() - 1), roles);
}
