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
#include <sys/file.h>
#include <sys/stat.h>
#include <pwd.h>
#include <unistd.h>
#endif

QString OperatorLogin()
{
    // Looked up once: records are stamped from the workers' threads, and getpwuid's
    // answer lives in a buffer of its own.
    static const QString login = [] {
#ifdef Q_OS_UNIX
        // The account the program runs as, whatever the environment says.
        if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
            return QString::fromLocal8Bit(pw->pw_name);
        return qEnvironmentVariable("USER");
#else
        return qEnvironmentVariable("USERNAME");
#endif
    }();
    return login;
}

TJournal TJournal::Open(const QString &path, const QString &tool)
{
    TJournal j;
    j.Path = path == QLatin1String("-") ? QString() : path;
    j.Tool = tool;
    j.Run = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + u'-'
            + QStringLiteral("%1").arg(QRandomGenerator::global()->generate() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
    return j;
}

bool TJournal::Append(const QJsonObject &record, QString *error, Sync sync) const
{
    return !Enabled() || Write(Stamp(record), error, sync);
}

QJsonObject TJournal::Stamp(const QJsonObject &record) const
{
    QJsonObject full{
        {"time", JournalTime()}, {"run", Run}, {"tool", Tool}, {"version", ToolVersion()}, {"user", OperatorLogin()}};
    for (auto it = record.begin(); it != record.end(); ++it)
        full.insert(it.key(), it.value());
    return full;
}

#ifdef Q_OS_UNIX
namespace {

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// Closes the descriptor (and so releases its lock) however the append ends.
struct TFd {
    int fd;
    ~TFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

}  // namespace
#endif

bool TJournal::Write(const QJsonObject &full, QString *error, Sync sync) const
{
    if (!Enabled())
        return true;
    QByteArray line = QJsonDocument(full).toJson(QJsonDocument::Compact) + '\n';
    QDir().mkpath(QFileInfo(Path).absolutePath());
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
#ifdef Q_OS_UNIX
    // Read as well: the last byte tells whether the file ends with a whole line.
    const QByteArray name = QFile::encodeName(Path);
    TFd f{::open(name.constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644)};
    if (f.fd < 0 && errno == EACCES)
        f.fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (f.fd < 0)
        return fail(errnoText(errno));
    // Every writer of the journal (threads and programs) appends under this lock, so the
    // length seen here is where this line starts, and cutting back takes nobody else's.
    // A file system without locks still gets the line in one append.
    int rc;
    while ((rc = ::flock(f.fd, LOCK_EX)) < 0 && errno == EINTR) {
    }
    const bool locked = rc == 0;
    struct stat st {};
    if (::fstat(f.fd, &st) < 0)
        return fail(errnoText(errno));
    const off_t start = st.st_size;
    // A file that ends inside a line (a write cut by a power loss, an older program) gets
    // its line ended first, so that this record stays a line of its own.
    char lastByte = '\n';
    if (start > 0 && ::pread(f.fd, &lastByte, 1, start - 1) == 1 && lastByte != '\n')
        line.prepend('\n');
    // One write: the line lands whole at the end, whoever else appends at the same moment.
    // What a short write left over is tried once more, for the reason it failed.
    qsizetype done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(f.fd, line.constData() + done, static_cast<size_t>(line.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A line cut short (a full disk, a file size limit) is taken back whole, so
            // that the next record does not continue it.
            const QString why = errnoText(n < 0 ? errno : ENOSPC);
            // Unlocked, only while nobody has appended after it.
            struct stat now {};
            if (!locked && (::fstat(f.fd, &now) < 0 || now.st_size != start + done))
                return fail(why + QStringLiteral("; неполная строка осталась в файле"));
            if (::ftruncate(f.fd, start) < 0)
                return fail(why + QStringLiteral("; неполная строка осталась в файле: ") + errnoText(errno));
            return fail(why);
        }
        done += n;
    }
    // The line is whole: other writers may go on while this one waits for the disk.
    if (locked)
        ::flock(f.fd, LOCK_UN);
    if (sync == Sync::Disk && ::fdatasync(f.fd) < 0)
        return fail(errnoText(errno));
    return true;
#else
    QFile f(Path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
        return fail(f.errorString());
    const qint64 start = f.size();
    if (f.write(line) != line.size()) {
        const QString why = f.errorString();
        f.resize(start);
        return fail(why);
    }
    if (sync == Sync::Disk)
        f.flush();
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

bool ReadJournal(const QString &path, QList<QJsonObject> &records, QString *error, QList<qsizetype> *unread)
{
    records.clear();
    if (unread)
        unread->clear();
    QFile f(path);
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    qsizetype number = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        ++number;
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject())
            records << doc.object();
        else if (unread)
            *unread << number;
    }
    return true;
}
