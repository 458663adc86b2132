/*
 * Holds one static table of inventory fields, each with its key, two captions, kind, flags and
 * renderer, and the lookups over it. A flag always renders "true" or "false"; Shown turns that
 * into "+" or nothing, and Json turns it into a JSON boolean. InventoryJson writes the FieldJson
 * fields in table order, so the table's order is the JSON member order. TableKeys gives zvcli's
 * table columns separately, by key.
 */
#include "InventoryFields.h"

#include "Messages.h"
#include "Names.h"

namespace {

using enum TFieldKind;
namespace cap = zv::caption;

// A field no record holds: reader channels are read by their own command, not by a search.
QString none(const TControllerData &)
{
    // Returns an empty text for every record.
    return QString();
}

// The GW, MASK, Port, IP1–IP4 and Adapter renderers read through r.Lan, so they expect a record
// that holds LAN settings. An empty Header or Short means no grid or zvcli table caption. The RBus
// fields have Flags 0, so InventoryJson leaves them out, yet they can still be CSV columns.
const TInventoryField Fields[] = {
    {"Ip", "IP контр.", "IP", Text, FieldJson, [](const TControllerData &r) { return r.IpText(); }},
    {"GW", cap::Gateway, cap::Gateway, Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->GW); }},
    {"MASK", cap::Mask, cap::Mask, Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->MASK); }},
    {"Port", "", "", Text, FieldJson, [](const TControllerData &r) { return r.Lan->Port; }},
    {"IP1", "", "", Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->IP1); }},
    {"IP2", "", "", Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->IP2); }},
    {"IP3", "", "", Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->IP3); }},
    {"IP4", "", "", Text, FieldJson, [](const TControllerData &r) { return TextOf(r.Lan->IP4); }},
    {"Hw", "", "", Text, FieldJson, [](const TControllerData &r) { return r.Hw; }},
    {"Model", "Версия", "Модель", Text, FieldJson, [](const TControllerData &r) { return HwToModel(r.Hw); }},
    {"BusAdr", "Адр. контр.", "Шина", Text, FieldJson, [](const TControllerData &r) { return r.BusText(); }},
    {"ContrName", "Имя контр.", "", Text, FieldJson, [](const TControllerData &r) { return r.ContrName; }},
    {"ContrName_HW", "", "", Text, FieldJson, [](const TControllerData &r) { return r.ContrName_HW; }},
    // No device or server reports a converter's name; the member stays for the scripts that read it.
    {"ConvName", "", "", Text, FieldJson, none},
    {"ConvId", "", "", Text, FieldJson, [](const TControllerData &r) { return r.ConvId; }},
    {"Sid", cap::Serial, cap::Serial, Text, FieldJson, [](const TControllerData &r) { return r.SidText(); }},
    {"TypeAp", cap::TypeAp, cap::TypeAp, Text, FieldJson, [](const TControllerData &r) { return r.TypeAp; }},
    {"Fw", cap::Firmware, cap::Firmware, Text, FieldJson, [](const TControllerData &r) { return r.Fw; }},
    {"IsConv", cap::Lan, cap::Lan, Flag, FieldJson,
     [](const TControllerData &r) { return r.IsConv ? QStringLiteral("true") : QStringLiteral("false"); }},
    {"Adapter", cap::Adapter, cap::Adapter, Text, FieldJson, [](const TControllerData &r) { return r.Lan->Adapter.Text(); }},
    {"Nkey", cap::Keys, cap::Keys, Text, FieldJson, [](const TControllerData &r) { return TContrdata::Decimal(r.Nkey); }},
    {"Nrasp", "", "", Text, FieldJson, [](const TControllerData &r) { return TContrdata::Decimal(r.Nrasp); }},
    {"Nintr", "", "", Text, FieldJson, [](const TControllerData &r) { return TContrdata::Decimal(r.Nintr); }},
    {"RBus1", "Канал RBus1", "", Text, 0, none},
    {"RBus2", "Канал RBus2", "", Text, 0, none},
    {"RBus3", "Канал RBus3", "", Text, 0, none},
};

// Keys from Fields, in zvcli's table column order; ContrName and the RBus fields are not among
// them.
const char *const TableKeys[] = {"IsConv", "Ip", "BusAdr", "Model", "Sid", "TypeAp", "Fw", "Nkey", "MASK", "GW", "Adapter"};

}  // namespace

QString TInventoryField::Shown(const TControllerData &r) const
{
    // The rendered text is compared, so only "true" shows as "+"; "false" and any other text show
    // as empty.
    if (Kind == Flag)
        return Render(r) == QLatin1String("true") ? QStringLiteral("+") : QString();
    return Render(r);
}

QJsonValue TInventoryField::Json(const TControllerData &r) const
{
    // Any rendering other than exactly "true" becomes JSON false.
    if (Kind == Flag)
        return Render(r) == QLatin1String("true");
    return Render(r);
}

std::span<const TInventoryField> InventoryFields()
{
    // The span views the static array, so it stays valid for the whole run.
    return Fields;
}

const TInventoryField *InventoryField(const QString &key)
{
    // Linear scan in table order with a Latin-1 view of each ASCII key; the first match is
    // returned, and nullptr when none matches.
    for (const TInventoryField &f : Fields)
        if (key == QLatin1String(f.Key))
            return &f;
    return nullptr;
}

QJsonObject InventoryJson(const TControllerData &r)
{
    QJsonObject o;
    // Text fields go out as strings, so ConvName is always present as "" and the counts from
    // TContrdata::Decimal are JSON strings, not numbers.
    for (const TInventoryField &f : Fields)
        if (f.Flags & FieldJson)
            o.insert(QLatin1String(f.Key), f.Json(r));
    return o;
}

std::span<const char *const> InventoryTableKeys()
{
    return TableKeys;
}
