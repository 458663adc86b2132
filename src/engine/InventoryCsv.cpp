#include "InventoryCsv.h"

#include "ZvControllerBootDeff.h"

QStringList InventoryColumns(TInventoryKind kind, bool keys)
{
    if (kind == TInventoryKind::LanDevices)
        return {"Ip", "MASK", "GW", "Model", "Sid", "Fw", "Adapter"};
    QStringList c{"IsConv", "Ip", "BusAdr", "ContrName", "Model", "Sid", "TypeAp", "Fw", "RBus1", "RBus2", "RBus3"};
    if (keys)
        c << "Nkey";
    return c;
}

QString InventoryValue(const TControllerData &r, const QString &column)
{
    if (column == QLatin1String("IsConv"))
        return r.IsConv ? QStringLiteral("true") : QStringLiteral("false");
    if (column == QLatin1String("Ip"))
        return r.Ip;
    if (column == QLatin1String("MASK"))
        return r.MASK;
    if (column == QLatin1String("GW"))
        return r.GW;
    if (column == QLatin1String("Model"))
        return HwToModel(r.Hw);
    if (column == QLatin1String("Sid"))
        return r.Sid;
    if (column == QLatin1String("Fw"))
        return r.Fw;
    if (column == QLatin1String("Adapter"))
        return r.Adapter.Text();
    if (column == QLatin1String("BusAdr"))
        return r.BusAdr;
    if (column == QLatin1String("ContrName"))
        return r.ContrName;
    if (column == QLatin1String("TypeAp"))
        return r.TypeAp;
    if (column == QLatin1String("Nkey"))
        return r.Nkey;
    return QString();  // reader channels: read by their own command, not by a search
}

QString CsvField(const QString &text)
{
    QString t = text;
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
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
