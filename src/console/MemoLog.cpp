/*
 * Writes memo text to one file per day in Folder, and the day is taken from the time passed in, so
 * a line stamped just before midnight goes to the file of its own day.
 */
#include "MemoLog.h"

#include <QDir>
#include <QFile>
#include "Folders.h"

QString TMemoLog::DefaultFolder()
{
    return DataFolder();
}

QString TMemoLog::PathFor(const QString &folder, const QDate &day)
{
    return QDir(folder).filePath(QStringLiteral("memo-") + day.toString(Qt::ISODate) + QStringLiteral(".log"));
}

bool TMemoLog::Append(const QString &text, const QDateTime &when) const
{
    // An empty Folder fails at once; mkpath also succeeds when the folder already exists.
    if (Folder.isEmpty() || !QDir().mkpath(Folder))
        return false;
    QFile file(PathFor(Folder, when.date()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return false;
    const QString stamp = when.time().toString(QStringLiteral("HH:mm:ss"));
    QByteArray out;
    // Each line gets its own stamp, including the empty last line that a trailing newline
    // produces.
    for (const QString &line : text.split(u'\n'))
        out += (stamp + u' ' + line + u'\n').toUtf8();
    return file.write(out) == out.size() && file.flush();
}
