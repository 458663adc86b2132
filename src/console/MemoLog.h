// The memo's lines kept on disk: every line the log memo receives is also appended, with
// its time, to a file of the day, so that clearing the memo loses nothing.
#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

class TMemoLog {
public:
    // The program's data folder (DataFolder()).
    static QString DefaultFolder();
    // The file of one day in the folder: memo-YYYY-MM-DD.log.
    static QString PathFor(const QString &folder, const QDate &day);
    // The names of those files, as a wildcard.
    static QString FilePattern() { return QStringLiteral("memo-*.log"); }

    QString Folder = DefaultFolder();
    // Appends text (each of its lines) stamped with the time of `when` to the file of
    // that day, creating folder and file as needed; false when it cannot be written.
    bool Append(const QString &text, const QDateTime &when = QDateTime::currentDateTime()) const;
};
