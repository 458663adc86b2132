#include "Folders.h"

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
