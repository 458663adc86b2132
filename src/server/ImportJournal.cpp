/*
 * Builds the journal object for one controller taken from the server, with its address, bus,
 * serial, firmware and name, a fixed result of "ok", zero retransmissions and the elapsed time; no
 * password field is written.
 */
#include "ImportJournal.h"

#include "Journal.h"

QJsonObject ImportJournalRecord(const QString &server, const TControllerData &rec, qint64 elapsedMs)
{
    return QJsonObject{{"op", QLatin1String(zv::journal::OpServerImport)},
                       {"server", server},
                       {"ip", rec.IpText()},
                       {"bus", rec.BusAdr},
                       {"sid", rec.SidText()},
                       {"after", rec.Fw},
                       {"result", "ok"},
                       {"text", rec.ContrName},
                       {"elapsed_ms", elapsedMs},
                       {"retransmissions", 0}};
}
