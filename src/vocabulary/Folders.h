// Where the program keeps its files: one folder name, one function per kind of folder.
#pragma once

#include <QString>
#include <QStringList>

namespace zv::names {
// The program's folder under each of the locations below.
inline constexpr char Folder[] = "ZVControllerConfig";
}  // namespace zv::names

// Folder of the settings file: "ZVControllerConfig" under the machine's common
// application-data folder on Windows, under the user's configuration folder elsewhere.
QString ConfFolder();
// "ZVControllerConfig" in the user's own configuration folder: where ConfFolder() is
// everywhere but on Windows, and where each user's trusted server certificates are kept.
QString UserConfFolder();
// "ZVControllerConfig" in the user's data folder: the one folder of the files the program
// writes for the user, shared by the window and zvcli (the journal of device operations,
// the memo's log, packet traces).
QString DataFolder();

// Where earlier versions of the window kept the memo's log and packet traces: its own
// application data folder, named after the application.
QString FormerDataFolder();

// What moving the files of a former folder into DataFolder() did.
struct TAdoptedFiles {
    QStringList Moved;   // names now in DataFolder()
    QStringList Failed;  // names left where they were
};
// Moves the files of `from` whose names match one of `patterns` (wildcards) into
// DataFolder(). A file of the same name already there keeps both contents, the moved
// (older) one first; a file that cannot be moved stays where it is, untouched.
TAdoptedFiles AdoptFormerFiles(const QString &from, const QStringList &patterns);
