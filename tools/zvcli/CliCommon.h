// What every zvcli command shares: exit codes, the engine with its log on stderr,
// argument checks and the output of records.
#pragma once

#include "BusTarget.h"
#include "ControllerRecords.h"
#include "Journal.h"
#include "SiteSearch.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

class TZvControllerBoot;

namespace cli {

enum Exit { Ok = 0, Failed = 1, Usage = 2 };

// A refused argument: the command prints the message and exits with Usage.
struct UsageError {
    QString message;
};

// The engine for one command: log lines go to stderr; --verbose turns on diagnostics.
std::unique_ptr<TZvControllerBoot> MakeEngine(bool verbose);

// Parses the command's arguments; --help prints the help text and exits 0; unknown
// options or missing values throw UsageError.
void Parse(QCommandLineParser &parser, const QStringList &args, const QString &description);

// The journal of this command run: --journal FILE (every command takes it), "-" for
// none, by default journal.jsonl in the user's data folder. Set by Parse.
const TJournal &Journal();
// Appends one record; a journal that cannot be written costs a line on stderr, never
// the operation.
void JournalAppend(const QJsonObject &record);

// The password is the first line of standard input, never an argument: arguments are
// visible to every user of the machine.
QString ReadPasswordLine();

void Out(const QString &line);  // one line on stdout
void Err(const QString &line);  // one line on stderr

// An integer option from min to max, def when not given; anything else is refused.
int IntOption(const QCommandLineParser &p, const QCommandLineOption &o, int def, int min, int max);

// An IPv4 address typed by the operator; refused with "Неправильный формат IP адреса".
QString CheckIp(const QString &text);
// The same, read into the address itself.
TIpv4 ParseIp(const QString &text);
// The same for an address that requests go to: also never a broadcast or multicast
// address, nor 0.0.0.0 (IsTargetIp).
QString CheckTargetIp(const QString &text);
// The addresses of a search's --ip values (one address, a range A-B or a block N/P), each
// once, in the order given; a value that is none of these is a usage error.
QStringList SearchAddresses(const QStringList &values);
// The same, read into the address itself.
TIpv4 ParseTargetIp(const QString &text);

// A target text, "IP=BUS" or "+IP=BUS"; a refusal is a usage error.
TTarget ParseTarget(const QString &text);

using RecordList = std::vector<std::pair<QString, TControllerData>>;
// Records sorted by Ip, then numeric BusAdr, then Sid.
RecordList Sorted(const TControllerDict &records);

// Every command that reads information names on stderr, and exits 1 for, a controller that
// MissingInfo (SiteSearch.h) finds lacking.

// Records sorted by Ip, then numeric BusAdr, then Sid, as JSON objects.
QJsonArray RecordsToJson(const TControllerDict &records);
QJsonObject RecordToJson(const QString &key, const TControllerData &rec);
// A readable table of the records, in the given order.
void PrintTable(const RecordList &records);
void PrintJson(const QJsonArray &array);
// The records sorted, as JSON or as a table.
void PrintRecords(const TControllerDict &records, bool json);
// A table with columns as wide as their widest cell, then "Записей: N".
void PrintColumns(const QStringList &header, const std::vector<QStringList> &rows);

}  // namespace cli
