// How the window shows the firmware it loaded, and the plan of a file that has none.
#pragma once

#include "FirmwareBundle.h"
#include "FlashPlan.h"
#include "ZvControllerBootCntrThreads.h"

#include <QList>
#include <QString>

class QLineEdit;

// A manifest is told from an image by its name: an image is never JSON.
bool IsBundlePath(const QString &path);

// The loaded file's name in name; in detail its date, or for a manifest which models get
// which version (each image's file in the tooltip).
void ShowLoadedFirmware(QLineEdit *name, QLineEdit *detail, const QString &path, TFirmwareKind kind,
                        const TFirmwareBundle *bundle);

// The plan of a bare reader file: every chosen channel of every target, as the run finds it.
QList<TPlanEntry> BareReaderPlan(const QList<TTarget> &targets, const TBootJob &job);
