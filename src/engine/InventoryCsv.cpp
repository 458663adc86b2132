/*
 * Builds the inventory's CSV: the column list for each kind, each cell's value through the field
 * table, escaping of one field and the whole document with a byte-order mark, ';' between fields
 * and CRLF line ends.
 */
#include "InventoryCsv.h"

#include "InventoryFields.h"

QStringList InventoryColumns(TInventoryKind kind, bool keys)
{
    if (kind == TInventoryKind::LanDevices)
        return {"Ip", "MASK", "GW", "Model", "Sid", "Fw", "Adapter"};
    // Controller columns end with Nkey only when keys were read; the three RBus columns come from
    // fields that render an empty string.
    QStringList c{"IsConv", "Ip", "BusAdr", "ContrName", "Model", "Sid", "TypeAp", "Fw", "RBus1", "RBus2", "RBus3"};
    if (keys)
        c << "Nkey";
    return c;
}

QString InventoryValue(const TControllerData &r, const QString &column)
{
    // An unknown column name gives an empty cell, not an error.
    const TInventoryField *field = InventoryField(column);
    return field ? field->Csv(r) : QString();
}

QString CsvField(const QString &text)
{
    QString t = text;
    // The formula guard runs before the quoting, so the added quote lands inside the quotes: a
    // text "=a;b" becomes "'=a;b" and is then wrapped in quotes because of its ';'.
    if (!t.isEmpty() && QStringLiteral("=+-@\t\r").contains(t.front()))
        t.prepend(u'\'');
    if (t.contains(u';') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r')) {
        t.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        t = u'"' + t + u'"';
    }
    return t;
}

QByteArray CsvDocument(const QStringList &header, const QList<QStringList> &rows)
{
    auto line = [](const QStringList &fields) {
        QStringList out;
        for (const QString &f : fields)
            out << CsvField(f);
        return out.join(u';') + QStringLiteral("\r\n");
    };
    QString text = line(header);
    for (const QStringList &r : rows)
        text += line(r);
    // The header line comes first, and every line, the last one too, ends with CRLF.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
