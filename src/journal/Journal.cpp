#include "Journal.h"

#include "Folders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

TJournal TJournal::Open(const QString &path, const QString &tool)
{
    TJournal j;
    j.Path = path == QLatin1String("-") ? QString() : path;
    j.Tool = tool;
    j.Run = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-'
            + QStringLiteral("%1").arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return j;
}

bool TJournal::Append(const QJsonObject &record, QString *error) const
{
    return !Enabled() || Write(Stamp(record), error);
}

QJsonObject TJournal::Stamp(const QJsonObject &record) const
{
    QJsonObject full{{"time", JournalTime()}, {"run", Run}, {"tool", Tool}, {"version", ToolVersion()}};
    for (auto it = record.begin(); it != record.end(); ++it)
        full.insert(it.key(), it.value());
    return full;
}

bool TJournal::Write(const QJsonObject &full, QString *error) const
{
    if (!Enabled())
        return true;
    const QByteArray line = QJsonDocument(full).toJson(QJsonDocument::Compact) + '\n';
    QDir().mkpath(QFileInfo(Path).absolutePath());
#ifdef Q_OS_UNIX
    // One write on a descriptor opened for appending: the line lands whole at the end,
    // whoever else appends at the same moment.
    const int fd = ::open(QFile::encodeName(Path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const ssize_t n = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
    const int writeErrno = errno;
    ::close(fd);
    if (n != line.size()) {
        if (error)
            *error = n < 0 ? QString::fromLocal8Bit(std::strerror(writeErrno)) : QStringLiteral("short write");
        return false;
    }
    return true;
#else
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append) || f.write(line) != line.size()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
#endif
}

QString JournalDefaultPath()
{
    return DataFolder() + u'/' + QLatin1String(zv::journal::FileName);
}

QString ToolVersion()
{
    return QStringLiteral(ZV_VERSION);
}

QString JournalTime()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs);
}

QJsonObject JournalImage(const QString &name, const QByteArray &file)
{
    return QJsonObject{
        {"name", name},
        {"size", static_cast<qint64>(file.size())},
        {"sha256", QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())},
    };
}

bool ReadJournal(const QString &path, QList<QJsonObject> &records, QString *error)
{
    records.clear();
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            records << doc.object();
    }
    return true;
}
