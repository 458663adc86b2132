/*
 * Turns one network-settings outcome into a journal entry: NetSetJournalRecord builds the JSON
 * object, using NetSettingsText for the "after" field and NetSetResultName for the result.
 */
#include "NetSetJournal.h"

#include "Journal.h"

QString NetSettingsText(const QString &ip, const QString &mask, const QString &gw)
{
    return ip + u'/' + mask + u' ' + gw;
}

QString NetSetResultName(const TNetSetOutcome &o)
{
    // Sent and Confirmed both count as success; Refused, Taken and NotSent all fall through to
    // "failed".
    if (o.succeeded())
        return QStringLiteral("ok");
    if (o.status == TNetSetStatus::NoAnswer)
        return QStringLiteral("no-answer");
    return QStringLiteral("failed");
}

QJsonObject NetSetJournalRecord(const TNetSetOutcome &o, const QString &before, qint64 elapsedMs)
{
    const TControllerData &r = o.record;
    // The address the device was reached at when the record carries an adapter, otherwise the
    // record's own address.
    QJsonObject rec{{"op", QLatin1String(zv::journal::OpNetSettings)},
                    {"ip", r.Lan->Adapter.isEmpty() ? r.IpText() : r.Lan->Adapter.Device},
                    {"sid", r.SidText()},
                    {"after", NetSettingsText(r.IpText(), TextOf(r.Lan->MASK), TextOf(r.Lan->GW))},
                    {"result", NetSetResultName(o)},
                    {"text", o.text},
                    {"elapsed_ms", elapsedMs},
                    {"retransmissions", 0}};
    // An unknown prior state leaves the "before" key out rather than writing an empty string.
    if (!before.isEmpty())
        rec.insert("before", before);
    return rec;
}
