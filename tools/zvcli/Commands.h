// The commands of zvcli, one file each; the table is in main.cpp.
#pragma once

#include <QStringList>

namespace cli {
int RunSearch(const QStringList &args);
int RunInfo(const QStringList &args);
int RunNetset(const QStringList &args);
}  // namespace cli
