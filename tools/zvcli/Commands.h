// The commands of zvcli, one file each; the table is in main.cpp.
#pragma once

#include <QStringList>

namespace cli {
int RunSearch(const QStringList &args);
int RunInfo(const QStringList &args);
int RunNetset(const QStringList &args);
int RunFlash(const QStringList &args);
int RunFlashReaders(const QStringList &args);
int RunReaders(const QStringList &args);
int RunReboot(const QStringList &args);
int RunSendKey(const QStringList &args);
int RunImport(const QStringList &args);
int RunJournal(const QStringList &args);
int RunSite(const QStringList &args);
}  // namespace cli
