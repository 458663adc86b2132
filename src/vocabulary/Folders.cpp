/*
 * Resolves the program's folders from Qt's standard locations, each with the program's folder name
 * appended, and moves files left in a former folder into the data folder. AdoptFormerFiles renames
 * each matching file into place. When the data folder already holds a file of that name, mergeInto
 * appends both into a new file before the old one is deleted.
 */
#include "Folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

namespace {

QString inside(const QString &base)
{
    return base + u'/' + QLatin1String(zv::names::Folder);
}

}  // namespace

QString ConfFolder()
{
#ifdef Q_OS_WIN
    // The last generic configuration location on Windows is the common ProgramData.
    const QStringList all = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    return inside(all.isEmpty() ? QString() : all.last());
#else
    return UserConfFolder();
#endif
}

QString UserConfFolder()
{
    return inside(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

QString DataFolder()
{
    return inside(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
}

QString FormerDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

namespace {

// Both contents in one file at `to`, the older first; the older file goes only once
// the whole is written.
bool mergeInto(const QString &older, const QString &to)
{
    QFile first(older);
    QFile second(to);
    // QSaveFile writes to a temporary file and replaces `to` only on commit. So `to` can still be
    // read as the second input while the merged copy is built, and any failure before commit
    // leaves it unchanged.
    QSaveFile out(to);
    if (!first.open(QIODevice::ReadOnly) || !second.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    for (QFile *in : {&first, &second}) {
        while (!in->atEnd()) {
            // Reads in 1 MiB pieces; an empty read before the end counts as a failure, as does a
            // short write.
            const QByteArray chunk = in->read(1 << 20);
            if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
                out.cancelWriting();
                return false;
            }
        }
    }
    first.close();
    return out.commit() && QFile::remove(older);
}

}  // namespace

TAdoptedFiles AdoptFormerFiles(const QString &from, const QStringList &patterns)
{
    TAdoptedFiles out;
    const QString to = DataFolder();
    // An empty source, or one that is the data folder itself, has nothing to move.
    if (from.isEmpty() || QFileInfo(from) == QFileInfo(to))
        return out;
    const QDir old(from);
    const QStringList names = old.entryList(patterns, QDir::Files, QDir::Name);
    if (names.isEmpty())
        return out;
    // Without the target folder, every matching name is reported as failed.
    if (!QDir().mkpath(to)) {
        out.Failed = names;
        return out;
    }
    for (const QString &name : names) {
        const QString source = old.filePath(name);
        const QString target = QDir(to).filePath(name);
        const bool moved = QFile::exists(target) ? mergeInto(source, target) : QFile::rename(source, target);
        (moved ? out.Moved : out.Failed) << name;
    }
    return out;
}
