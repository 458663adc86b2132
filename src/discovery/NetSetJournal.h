// The journal record of one network-settings attempt, shared by the window and zvcli.
#pragma once

#include "NetSetOutcome.h"

#include <QJsonObject>
#include <QString>

// "address/mask gateway", the way the journal writes a device's settings.
QString NetSettingsText(const QString &ip, const QString &mask, const QString &gw);
// "ok" when the device took the settings (confirmed, or sent without confirmation),
// "no-answer" when it was not seen at its new address, "failed" when nothing was sent.
QString NetSetResultName(const TNetSetOutcome &o);
// One "netset" record; before is the device's settings before the change as far as the
// caller knows them (empty: unknown).
QJsonObject NetSetJournalRecord(const TNetSetOutcome &o, const QString &before, qint64 elapsedMs);
