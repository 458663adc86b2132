// Where the program keeps its files: one folder name, one function per kind of folder.
#pragma once

#include <QString>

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
// "ZVControllerConfig" in the user's data folder, which the window and zvcli share (the
// journal of device operations).
QString DataFolder();
