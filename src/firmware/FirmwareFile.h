// Loading firmware files: what a controller or reader file must be before it is flashed.
#pragma once

#include <QByteArray>
#include <QString>

enum class TFirmwareKind { Controller, Reader };

// Reads the file and checks its size for the kind: a controller file holds a 4-byte head
// and an image of 1 to 196608 bytes; a reader file 1 byte to 65536 blocks of 32 bytes.
// On refusal returns false with a message for the operator.
bool LoadFirmwareFile(const QString &path, TFirmwareKind kind, QByteArray &out, QString &error);
// The size check alone.
bool CheckFirmwareSize(qsizetype size, TFirmwareKind kind, QString &error);
