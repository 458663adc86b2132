// The journal: every device operation of the window and of zvcli appends one JSON object
// per device and operation, one line each, to journal.jsonl. Lines are written with one
// append each, so that several programs writing at once never interleave them.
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
inline constexpr char FileName[] = "journal.jsonl";
}  // namespace zv::journal

struct TJournal {
    QString Path;  // empty: no journal
    QString Run;   // one id per command run
    QString Tool;  // "zvconfig" or "zvcli"

    // A journal at path (empty or "-": none) with a new run id.
    static TJournal Open(const QString &path, const QString &tool);
    bool Enabled() const { return !Path.isEmpty(); }
    // Appends the record with "time", "run", "tool" and "version" put in front. False
    // (with the reason in error) when it could not be written; the caller logs that and
    // carries on.
    bool Append(const QJsonObject &record, QString *error = nullptr) const;
    // The two halves of Append: the record as it is written, and the writing.
    QJsonObject Stamp(const QJsonObject &record) const;
    bool Write(const QJsonObject &stamped, QString *error = nullptr) const;
};

// journal.jsonl in DataFolder(), shared by the window and zvcli.
QString JournalDefaultPath();
// The version of this build.
QString ToolVersion();
// The current local time, ISO 8601 with milliseconds and offset.
QString JournalTime();
// {"name", "size", "sha256"} of a firmware file.
QJsonObject JournalImage(const QString &name, const QByteArray &file);
// The records of a journal in file order; lines that are not JSON objects are skipped.
// False when the file exists but cannot be read.
bool ReadJournal(const QString &path, QList<QJsonObject> &records, QString *error = nullptr);
