/*
 * Checks a firmware file's size against what its kind can carry, and reads a file from disk only
 * when the read succeeds and the size passes. Messages are for the operator.
 */
#include "FirmwareFile.h"

#include "ZvProtocol.h"

#include <QFile>

using namespace zv;

bool CheckFirmwareSize(qsizetype size, TFirmwareKind kind, QString &error)
{
    if (kind == TFirmwareKind::Controller) {
        // The size without the file head, so a file no longer than its head, for example one of
        // exactly FileHeadSize bytes, gives 0 and is refused.
        const qsizetype image = size - fw::FileHeadSize;
        if (image <= 0) {
            error = QStringLiteral("Файл прошивки контроллера пуст: %1 байт, нужен заголовок из %2 байт и образ")
                        .arg(size)
                        .arg(fw::FileHeadSize);
            return false;
        }
        if (image > static_cast<qsizetype>(ArrHexSize)) {
            error = QStringLiteral("Файл прошивки контроллера слишком велик: образ %1 байт, допустимо не более %2")
                        .arg(image)
                        .arg(ArrHexSize);
            return false;
        }
        return true;
    }
    // A reader file has no head; its whole length is limited to 65536 blocks of BlockSize.
    const qsizetype maxReader = qsizetype(65536) * rbus::BlockSize;  // block numbers are 16-bit
    if (size <= 0) {
        error = QStringLiteral("Файл прошивки считывателя пуст");
        return false;
    }
    if (size > maxReader) {
        error = QStringLiteral("Файл прошивки считывателя слишком велик: %1 байт, допустимо не более %2")
                    .arg(size)
                    .arg(maxReader);
        return false;
    }
    return true;
}

bool LoadFirmwareFile(const QString &path, TFirmwareKind kind, QByteArray &out, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("Не удалось прочитать файл прошивки %1: %2").arg(path, f.errorString());
        return false;
    }
    const QByteArray bytes = f.readAll();
    // A read error is checked after readAll too, since the file can open yet fail part-way.
    if (f.error() != QFileDevice::NoError) {
        error = QStringLiteral("Не удалось прочитать файл прошивки %1: %2").arg(path, f.errorString());
        return false;
    }
    if (!CheckFirmwareSize(bytes.size(), kind, error)) {
        // The path is added after the size message, and out stays untouched on any refusal.
        error += QStringLiteral(" (%1)").arg(path);
        return false;
    }
    out = bytes;
    return true;
}
