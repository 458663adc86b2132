// The journal record of one controller taken from the access-control server, shared by
// the window and zvcli (never the password).
#pragma once

#include "ControllerRecords.h"

#include <QJsonObject>
#include <QString>

QJsonObject ImportJournalRecord(const QString &server, const TControllerData &rec, qint64 elapsedMs);
