// The inventory as CSV for spreadsheets: UTF-8 with a byte-order mark, ';' between fields
// (what spreadsheet programs with Russian settings expect), CRLF line ends. The window's
// grid and zvcli search write the same columns, named as in zvcli's JSON output.
#pragma once

#include "ControllerRecords.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

enum class TInventoryKind {
    LanDevices,   // LAN devices alone (the network-settings tab, zvcli search)
    Controllers,  // controllers (the firmware tab, zvcli search --controllers)
};

// Column names of the inventory in their order; key counts only when they were read.
QStringList InventoryColumns(TInventoryKind kind, bool keys);
// The value of one column for a record, rendered by the field table (flags as true/false).
QString InventoryValue(const TControllerData &r, const QString &column);

// One field: quoted when it holds ';', '"' or a line break. A text that a spreadsheet
// would take for a formula (first character = + - @, tab or CR) is preceded by '.
QString CsvField(const QString &text);
// The whole document: byte-order mark, header line, one line per row.
QByteArray CsvDocument(const QStringList &header, const QList<QStringList> &rows);
