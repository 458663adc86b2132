// The site both reconciliation benchmarks measure: 50 LAN devices with 30 controllers
// each, the five changes since the last visit, and the server's list with its three.
// An address function places the LAN devices (loopback for zvcli, a private network's
// addresses for the window, which broadcasts).
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <map>

namespace reconcile_site {

constexpr int LanDevices = 50;
constexpr int Controllers = 30;

// The n-th LAN device's address (n from 1).
using AddressOf = std::function<QString(int n)>;

// The site as zvsim takes it; planted: with the five changes since the last visit.
QJsonObject Site(bool planted, const AddressOf &address);

// The server's list of the planted site, as zvsoapd's import scenario takes its drivers:
// every controller but two, and one that is not there.
QJsonArray ServerDrivers(const AddressOf &address);

// What a reconciliation must report, by target ("ip=bus") of the row that shows it.
std::map<QString, QString> PlantedSinceLastVisit(const AddressOf &address);
std::map<QString, QString> PlantedInServerList(const AddressOf &address);

// The summary line of the reconciliation with the last visit.
QString LastVisitSummary();

}  // namespace reconcile_site
