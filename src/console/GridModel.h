// The controller grid's data: one record per row, the columns of each tab mode from one
// column table, the ticks, the status texts of flashing and the network settings
// being edited. The window's table view only shows it; commands ask it for their rows.
#pragma once

#include "BusTarget.h"
#include "ControllerRecords.h"
#include "SiteDiff.h"
#include "ZvProtocol.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The window's two tab modes, numbered as their tabs.
enum class TGridMode { Settings = 0, Firmware = 1 };

// What a column shows of its row.
enum class TGridField : uint8_t {
    checkbox,     // the row's tick
    IsConv,       // "+" for the controller on the LAN device's own port
    IpConv,       // address of the LAN device
    BusAdrContr,  // bus address of the controller behind it
    NameContr,
    Hv,           // model name of the hardware code
    Sn,           // serial
    AcsType,      // access-point type
    FwVers,       // firmware version; while flashing, the controller's status
    RBus1,        // reader data or status of reader channels 0..2
    RBus2,
    RBus3,
    KeyCount,
    Mask,
    GW,
    Adapter,
    NetState,     // what became of the row's last applied network settings
    Recon,        // what a reconciliation found of the row (a column shown only after one)
};

// Flags of a column in the column table.
enum TGridColumnFlag : unsigned {
    GridEditable = 1,   // the operator types into it
    GridCheckable = 2,  // it holds the row's tick
    GridKeysOnly = 4,   // shown only while key counts are asked for
};

// One column of the column table.
struct TGridColumn {
    TGridMode mode;      // the tab mode that shows it
    TGridField field;
    const char *header;  // header text (UTF-8); nullptr: the inventory field's caption
    const char *record;  // the inventory field it shows (InventoryFields); "" for none
    unsigned flags;
};

// The column table: each mode's columns in the order they are shown.
extern const std::array<TGridColumn, 21> GridColumnTable;

// Column index of each field in the current column set; -1 where the set has none.
struct TGridCols {
    int checkbox = -1, IsConv = -1, NameContr = -1, BusAdrContr = -1, IpConv = -1, Sn = -1, AcsType = -1,
        FwVers = -1, RBus1 = -1, RBus2 = -1, RBus3 = -1, KeyCount = -1, GW = -1, Mask = -1, Hv = -1,
        Adapter = -1, NetState = -1, Recon = -1;
    int &of(TGridField field);
};

// What a reconciliation says of a row: the differences' texts, the kind that colours
// the row, and whether the device was expected and not found (its last known values).
struct TGridRecon {
    QString State;
    std::optional<TDiffKind> Kind;
    bool Absent = false;
    bool operator==(const TGridRecon &) const = default;
};

// One row: the record as found and what the window has learned about it since.
struct TGridRow {
    TControllerData Rec;  // its Target(): Ip, BusAdr and IsConv as values
    bool Ticked = false;
    std::optional<QString> Status;  // the controller's last status, shown in place of Fw
    std::array<QString, zv::rbus::Channels> Reader;  // reader data or status per channel
    bool Changed = false;  // network settings edited and not yet applied
    QString NetState;
    int Seq = 0;  // place in the dictionary's order
    TGridRecon Recon;
};

// Compares texts as a person reads them: runs of digits by their value ("10.0.0.9" before
// "10.0.0.10", "05" equal to "5"), other characters without regard to case.
int NaturalCompare(const QString &a, const QString &b);

class TGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TGridModel(QObject *parent = nullptr);

    // The column set of a mode (with the key column or not); the rows are emptied and
    // the rows' order goes back to the dictionary's.
    void SetColumns(TGridMode mode, bool keys);
    TGridMode Mode() const { return FMode; }
    const TGridCols &Cols() const { return FCols; }
    const TGridColumn &Column(int col) const { return *FColumns.at(col); }
    // A column's caption.
    QString Header(int col) const;
    // The column that shows a record field of the inventory ("Ip", "Nkey", ...); -1 for none.
    int ColumnOfRecord(const QString &record) const;

    // Replaces every row by the dictionary's records, in its order unless the operator
    // sorted the grid: then in that order.
    void Fill(const TControllerDict &D);
    int Rows() const { return static_cast<int>(FRows.size()); }
    // Shows a reconciliation over the rows just filled: each row's state by its place in
    // the dictionary's order (states[Seq]), in a state column after the bus address. The next
    // Fill or column change takes the column away again.
    void ShowReconciliation(const std::vector<TGridRecon> &states);
    bool ReconciliationShown() const { return FCols.Recon >= 0; }
    const TGridRow &Row(int row) const { return FRows.at(row); }

    // The row of a target: the upper of the rows showing this address and bus address
    // (a bus address is the same number however it is written); -1 when none does, and
    // always on the settings tab, which has no bus addresses.
    int RowOf(const TTarget &target) const;
    // A row's target: its address, bus address and LAN flag as the record holds them;
    // nothing when the record has no address or no bus address.
    std::optional<TTarget> Target(int row) const;

    // Writes controller information into the row of its target (the bus address, firmware,
    // access-point type, model, serial and, with the key column, key count); false when no
    // row shows that target.
    bool UpdateInfo(const TControllerData &R);

    bool Ticked(int row) const { return FRows.at(row).Ticked; }
    void SetTicked(int row, bool ticked);
    void SetAllTicked(bool ticked);
    // The ticked rows from the top down.
    QList<int> TickedRows() const;

    // A flashing status of the controller (chan -1) or of one reader channel, or the data
    // read from a reader channel.
    void SetStatus(int row, int chan, const QString &text);
    // Empties the row's flashing statuses and reader cells: the firmware cell shows the
    // version again.
    void ClearStatuses(int row);
    // The controller's firmware version as read back after flashing; the status shown stays.
    void SetFirmware(int row, const QString &version);
    // Whether a column shows statuses (flashing, reader channels, applied settings).
    bool IsStatusColumn(int col) const;
    // Marks a row whose network settings were edited and not yet applied.
    void SetChanged(int row, bool changed);
    void SetNetState(int row, const QString &text);

    // A cell's text as the grid shows it, and writing it into the row's record. An
    // address, bus address or serial is read here, once: a text that is none is refused
    // (false) and the record keeps its value; an empty text empties the field.
    QString Text(int row, int col) const;
    bool SetText(int row, int col, const QString &text);
    // Why SetText would refuse a text for a column, in the operator's words; empty when not.
    QString EditFault(int col, const QString &text) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // The operator's sort: by a column's texts (the check column: ticked rows first), rows
    // that compare equal keeping their order; a column below 0 restores the dictionary's
    // order. The rows stay where they are when their texts change later.
    void sort(int column, Qt::SortOrder order) override;

private:
    QString fieldText(const TGridRow &r, TGridField field) const;
    void cellChanged(int row, int col, const QList<int> &roles = {});
    void rowChanged(int row, const QList<int> &roles = {});
    // Puts the rows in the current sort order; returns each row's former place.
    std::vector<int> applySort();
    // FCols from FColumns.
    void indexColumns();
    // Takes the state column away (rows keep their places).
    void hideReconciliation();

    TGridMode FMode = TGridMode::Settings;
    std::vector<const TGridColumn *> FColumns;
    TGridCols FCols;
    std::vector<TGridRow> FRows;
    std::optional<TGridField> FSortField;  // none: the dictionary's order
    Qt::SortOrder FSortOrder = Qt::AscendingOrder;
    // Row of each target (address, bus address); rebuilt on its next use after the rows,
    // their order or their address fields changed.
    mutable QHash<std::pair<TIpv4, uint8_t>, int> FIndex;
    mutable bool FIndexStale = true;
};
