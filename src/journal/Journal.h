// The journal: every device operation of the window and of zvcli appends one JSON object
// per device and operation, one line each, to journal.jsonl. Lines are written with one
// append each under an exclusive lock of the file, so that several programs writing at
// once never interleave them, and a line that does not fit is taken back whole.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

// Operation names ("op").
namespace zv::journal {
inline constexpr char OpFlash[] = "flash";
inline constexpr char OpReaderFlash[] = "reader-flash";
inline constexpr char OpNetSettings[] = "netset";
inline constexpr char OpReboot[] = "reboot";
inline constexpr char OpTestKey[] = "test-key";
inline constexpr char OpServerImport[] = "import";
// The record that ends a flashing run: its counts and its summary text. A run with a
// "started" record and no summary ended without it (killed, crashed, power lost).
inline constexpr char OpSummary[] = "summary";
inline constexpr char FileName[] = "journal.jsonl";
// "result" of the record written as a target's transfer begins; a target whose last
// record in its run is this one was left half written.
inline constexpr char ResultStarted[] = "started";
inline constexpr char ResultOk[] = "ok";
// Nothing there to act on (a reader channel without a reader): no failure.
inline constexpr char ResultSkipped[] = "skipped";
// Flashed and answering, but with the version it had before: no failure, no update either.
inline constexpr char ResultUnchanged[] = "unchanged";
}  // namespace zv::journal

struct TJournal {
    QString Path;  // empty: no journal
    QString Run;   // one id per command run
    QString Tool;  // "zvconfig" or "zvcli"

    // A journal at path (empty or "-": none) with a new run id.
    static TJournal Open(const QString &path, const QString &tool);
    bool Enabled() const { return !Path.isEmpty(); }
    // How far a line is taken before Append returns: into the system's cache (it survives
    // the program being killed) or onto the disk (it survives a power loss too).
    enum class Sync { Cache, Disk };

    // Appends the record with "time", "run", "tool" and "version" put in front. False
    // (with the reason in error) when it could not be written; the caller logs that and
    // carries on. A line that could not be written whole (a full disk) is cut off again:
    // the file holds whole lines only.
    bool Append(const QJsonObject &record, QString *error = nullptr, Sync sync = Sync::Cache) const;
    // The two halves of Append: the record as it is written, and the writing.
    QJsonObject Stamp(const QJsonObject &record) const;
    bool Write(const QJsonObject &stamped, QString *error = nullptr, Sync sync = Sync::Cache) const;
};

// journal.jsonl in DataFolder(), shared by the window and zvcli.
QString JournalDefaultPath();
// The version of this build.
QString ToolVersion();
// The current local time, ISO 8601 with milliseconds and offset.
QString JournalTime();
// {"name", "size", "sha256"} of a firmware file.
QJsonObject JournalImage(const QString &name, const QByteArray &file);
// The records of a journal in file order. A line that is not a JSON object is left out
// and its number (from 1) goes to unread. False when the file exists but cannot be read.
bool ReadJournal(const QString &path, QList<QJsonObject> &records, QString *error = nullptr,
                 QList<qsizetype> *unread = nullptr);
