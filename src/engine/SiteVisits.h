// The visits of a site, read from the journal: the runs of each day that worked on it.
#pragma once

#include "NetValues.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

struct TVisitRun {
    QString Run;
    QString Time;  // of its first record
    QString User;  // the operator's login name on the computer
    QString Tool;
    // Records per operation ("search", "flash", ...), and per operation and result.
    std::map<QString, int> Ops;
    std::map<QString, std::map<QString, int>> Results;
};

struct TVisit {
    QString Day;  // yyyy-MM-dd of the records' own time
    std::vector<TVisitRun> Runs;
};

// The runs whose records name the site or one of its addresses, by day, in journal order.
// The record a transfer leaves as it starts, and a run's summary, are not counted: the
// transfer's end and the devices are.
std::vector<TVisit> SiteVisits(const QList<QJsonObject> &journal, const QString &site, const std::set<TIpv4> &addresses);

// "Визит 2026-12-13: запусков 2", then a line per run: time, login, tool, what was done.
QStringList VisitLines(const TVisit &visit);
QJsonArray VisitsJson(const std::vector<TVisit> &visits);
