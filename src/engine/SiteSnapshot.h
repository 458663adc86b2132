// The site book: what a search found at a site, kept as a snapshot, one JSON file each,
// under the program's data folder. A snapshot holds its own typed records, made from the
// search's records in one place (SiteFromRecords).
#pragma once

#include "BusTarget.h"
#include "ControllerRecords.h"
#include "NetValues.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// A LAN device as a snapshot keeps it. A device named by the server's list has an address
// only.
struct TSiteLan {
    std::optional<TMac> Mac;
    TIpv4 Ip;
    std::optional<TIpv4> Mask;
    std::optional<TIpv4> Gw;
    QString Hw;       // hardware code
    QString Fw;       // "major.minor"
    QString Adapter;  // "local\device" as the search heard it

    // "127.0.0.2 (00-03-FF-10-00-01)", or the address alone.
    QString Label() const;
    bool operator==(const TSiteLan &) const = default;
};

// A controller as a snapshot keeps it.
struct TSiteController {
    TTarget Target;  // Bus 0: the list gave none
    std::optional<TSerial> Serial;
    QString Hw;  // controller type code
    QString TypeAp;
    QString Fw;
    std::optional<uint32_t> Keys;
    std::optional<uint8_t> Nrasp;
    std::optional<uint8_t> Nintr;

    QString Model() const;
    // "+127.0.0.2=3 (00-03-FF-00-10-03)", the serial left out when unknown.
    QString Label() const;
    bool operator==(const TSiteController &) const = default;
};

struct TSiteSnapshot {
    QString Site;
    QDateTime Time;
    std::vector<TSiteLan> Lans;             // by address
    std::vector<TSiteController> Controllers;  // by target

    bool operator==(const TSiteSnapshot &) const = default;
};

// The one conversion from the search's (or the import's) records: LAN device records and
// controller records. A controller whose LAN device is not among lanDevices (the server's
// list names converters by address only) brings a LAN device of that address with it.
TSiteSnapshot SiteFromRecords(const TControllerDict &lanDevices, const TControllerDict &controllers);

// A snapshot as its file holds it, and back; a file that is not of that form gives nothing
// and, when asked, why.
QJsonObject SnapshotJson(const TSiteSnapshot &s);
std::optional<TSiteSnapshot> SnapshotFromJson(const QJsonObject &o, QString *why = nullptr);

// Why a site's name is refused (empty when it is not): it becomes a folder's name under the
// data folder, so it may never lead out of it (no path separator, no "..", no control
// character, nothing a file system of either platform refuses, no "@", which separates a
// snapshot's time from the name).
QString SiteNameFault(const QString &name);

// The site book's folder: "sites" in DataFolder(), one folder per site.
QString SiteBookFolder();

// One snapshot file of a site.
struct TSnapshotFile {
    QString Path;
    QDateTime Time;  // from the file's name (UTC)
};

// The snapshot files of a site, oldest first; none for an unknown site.
std::vector<TSnapshotFile> SiteSnapshots(const QString &name);
// The names of the sites with at least one snapshot, sorted.
QStringList SiteNames();

// Writes a new snapshot file (atomically: whole or not at all; never over another one).
// The path written, or nothing with the reason in why.
std::optional<QString> SaveSnapshot(const TSiteSnapshot &s, QString *why = nullptr);

// Reads the site's last snapshot taken at or before `at` (none: the last of all). Nothing,
// with the reason in why, when there is none or it cannot be read.
std::optional<TSiteSnapshot> LoadSnapshot(const QString &name, const std::optional<QDateTime> &at, QString *why = nullptr);

// A moment typed by the operator: "yyyy-MM-dd" (the end of that day), "yyyy-MM-ddTHH:mm",
// "yyyy-MM-ddTHH:mm:ss" (also with a space for "T"), local time; nothing for other text.
std::optional<QDateTime> ParseSiteTime(const QString &text);
