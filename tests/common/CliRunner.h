// Runs zvcli as a script does and keeps what it said.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

struct CliRun {
    int exitCode = -1;  // -1 when it crashed or did not end in time
    QString out;
    QString err;
    QStringList outLines() const { return out.split(u'\n', Qt::SkipEmptyParts); }
};

// Runs zvcli with args; stdinText is written to its standard input (then closed);
// env adds or replaces environment variables.
CliRun RunZvcli(const QStringList &args, const QByteArray &stdinText = {}, const QMap<QString, QString> &env = {},
                int timeoutMs = 120000);

// What follows prefix on each line that starts with it, in order.
inline QStringList linesOf(const QStringList &out, const QString &prefix)
{
    QStringList found;
    for (const QString &l : out)
        if (l.startsWith(prefix))
            found << l.mid(prefix.size());
    return found;
}
