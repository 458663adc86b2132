// A firmware bundle: a manifest (*.zvfw.json) beside its images, binding each image to the
// models it is made for and to the version they report after it.
#pragma once

#include "FirmwareFile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct TBundleImage {
    QString File;            // as the manifest names it, relative to the manifest's folder
    QByteArray Bytes;        // the whole file, checked against its digest and size
    TFirmwareKind Kind = TFirmwareKind::Controller;
    QStringList Models;      // model names as the tool shows them
    QString Version;         // "major.minor" every fitting device reports afterwards
};

class TFirmwareBundle {
public:
    // Reads the manifest and every image it names. Refused, with a message naming the
    // entry and why: not the manifest's form, an image missing, outside the manifest's
    // folder or of the wrong size for its kind, a digest that differs, a model unknown
    // to the kind's table or named by two images of one kind.
    static std::optional<TFirmwareBundle> Load(const QString &manifestPath, QString &error);

    // The image of that kind for the model; none when no image fits it.
    const TBundleImage *ImageFor(TFirmwareKind kind, const QString &model) const;
    const QList<TBundleImage> &Images() const { return FImages; }
    // Whether an image of the kind is in the bundle.
    bool Has(TFirmwareKind kind) const;

private:
    QList<TBundleImage> FImages;
};
