// The inventory's one field table: every field a listing of records can show, with the
// name files and scripts know it by, its captions and how a record renders it. The grid,
// both CSVs, zvcli's JSON and table and the report all take their columns from here.
#pragma once

#include "ControllerRecords.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <array>
#include <span>

// How a field's value is written.
enum class TFieldKind : uint8_t {
    Text,
    Flag,  // yes or no: "true"/"false" in CSV, a boolean in JSON, "+" or nothing in a grid
};

enum TFieldFlag : unsigned {
    FieldJson = 1,  // a member of zvcli's JSON records
};

struct TInventoryField {
    const char *Key;     // CSV column and JSON member name
    const char *Header;  // the grid's caption (UTF-8); "" for none
    const char *Short;   // zvcli's table caption (UTF-8); "" when that table has no such column
    TFieldKind Kind;
    unsigned Flags;
    QString (*Render)(const TControllerData &);  // a flag renders "true"/"false"

    // The value as a CSV cell.
    QString Csv(const TControllerData &r) const { return Render(r); }
    // The value as a grid's or terminal table's cell.
    QString Shown(const TControllerData &r) const;
    // The value as a JSON member.
    QJsonValue Json(const TControllerData &r) const;
};

// Every field, in the order zvcli's JSON records list them.
std::span<const TInventoryField> InventoryFields();
// The field of a key; nullptr for none.
const TInventoryField *InventoryField(const QString &key);
// A record as zvcli's JSON object: every JSON field under its key.
QJsonObject InventoryJson(const TControllerData &r);
// The keys of zvcli's table, in its column order.
std::span<const char *const> InventoryTableKeys();
