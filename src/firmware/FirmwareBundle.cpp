/*
 * Loads a firmware bundle from a JSON manifest whose "images" list names files in the manifest's
 * folder. Each entry is checked in turn: its file path, kind, version form, digest form and
 * models, and then the file itself, for location, SHA-256 and size. The first failure refuses the
 * whole bundle, with an operator message. Only an accepted bundle's images can be queried by kind
 * and model.
 */
#include "FirmwareBundle.h"

#include "Names.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

QString kindName(TFirmwareKind k)
{
    return k == TFirmwareKind::Controller ? QStringLiteral("controller") : QStringLiteral("reader");
}

// A member that must be a non-empty string.
std::optional<QString> text(const QJsonObject &o, const char *name)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (!v.isString() || v.toString().isEmpty())
        return std::nullopt;
    return v.toString();
}

}  // namespace

std::optional<TFirmwareBundle> TFirmwareBundle::Load(const QString &manifestPath, QString &error)
{
    // Every refusal names the manifest's file name and returns no bundle; the caller gets only the
    // first problem found.
    const auto refuse = [&](const QString &why) {
        error = QStringLiteral("Пакет прошивок %1: %2").arg(QFileInfo(manifestPath).fileName(), why);
        return std::nullopt;
    };
    QFile f(manifestPath);
    if (!f.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("не удалось прочитать (%1)").arg(f.errorString()));
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &parse);
    if (parse.error != QJsonParseError::NoError)
        return refuse(QStringLiteral("не JSON (%1)").arg(parse.errorString()));
    if (!doc.isObject() || !doc.object().value("images").isArray())
        return refuse(QStringLiteral("нет списка \"images\""));
    const QJsonArray images = doc.object().value("images").toArray();
    if (images.isEmpty())
        return refuse(QStringLiteral("список \"images\" пуст"));

    const QDir folder = QFileInfo(manifestPath).absoluteDir();
    const QString root = QDir::cleanPath(folder.absolutePath());
    // The version takes one to three digits on each side of the dot, so "2.16" passes and "2" or
    // "2.1.0" do not.
    static const QRegularExpression versionForm(QStringLiteral("^\\d{1,3}\\.\\d{1,3}$"));
    static const QRegularExpression digestForm(QStringLiteral("^[0-9a-fA-F]{64}$"));
    TFirmwareBundle bundle;
    // Model by kind, with the entry that named it first.
    QHash<QString, int> named[2];
    for (qsizetype i = 0; i < images.size(); ++i) {
        const QString entry = QStringLiteral("образ %1").arg(i + 1);
        const auto bad = [&](const QString &why) { return refuse(entry + QStringLiteral(": ") + why); };
        if (!images[i].isObject())
            return bad(QStringLiteral("не объект"));
        const QJsonObject o = images[i].toObject();
        const std::optional<QString> file = text(o, "file");
        if (!file)
            return bad(QStringLiteral("нет имени файла \"file\""));
        const QString where = QStringLiteral("образ %1 (%2)").arg(i + 1).arg(*file);
        const auto badFile = [&](const QString &why) { return refuse(where + QStringLiteral(": ") + why); };
        // Only files inside the manifest's folder: a manifest written elsewhere must not
        // make the tool read (and send) an arbitrary file of this machine.
        if (QDir::isAbsolutePath(*file) || file->startsWith(u'/') || file->startsWith(u'\\') || file->contains(u':'))
            return badFile(QStringLiteral("путь должен быть относительным к папке пакета"));
        const QString path = QDir::cleanPath(folder.absoluteFilePath(*file));
        // The cleaned path must lie below the folder, so "../x.bin" is refused after cleaning.
        if (!path.startsWith(root + u'/'))
            return badFile(QStringLiteral("файл вне папки пакета"));
        const std::optional<QString> kindText = text(o, "kind");
        if (!kindText || (*kindText != "controller" && *kindText != "reader"))
            return badFile(QStringLiteral("\"kind\" должен быть \"controller\" или \"reader\""));
        const TFirmwareKind kind = *kindText == "controller" ? TFirmwareKind::Controller : TFirmwareKind::Reader;
        const std::optional<QString> version = text(o, "version");
        if (!version || !versionForm.match(*version).hasMatch())
            return badFile(QStringLiteral("\"version\" должна быть вида \"2.16\""));
        const std::optional<QString> digest = text(o, "sha256");
        if (!digest || !digestForm.match(*digest).hasMatch())
            return badFile(QStringLiteral("\"sha256\" должен быть из 64 шестнадцатеричных цифр"));
        const QJsonValue modelsValue = o.value("models");
        if (!modelsValue.isArray() || modelsValue.toArray().isEmpty())
            return badFile(QStringLiteral("нет списка моделей \"models\""));
        // A model must be one of the names the tool itself knows for that kind.
        const QStringList known = kind == TFirmwareKind::Controller ? ControllerModelNames() : ReaderModelNames();
        TBundleImage image{.File = *file, .Kind = kind, .Version = *version};
        for (const QJsonValue &m : modelsValue.toArray()) {
            if (!m.isString())
                return badFile(QStringLiteral("модель не строка"));
            const QString model = m.toString();
            if (!known.contains(model))
                return badFile(QStringLiteral("неизвестная модель %1 \"%2\"").arg(kindName(kind), model));
            QHash<QString, int> &byModel = named[kind == TFirmwareKind::Controller ? 0 : 1];
            if (byModel.contains(model))
                return badFile(QStringLiteral("модель \"%1\" уже названа в образе %2").arg(model).arg(byModel[model] + 1));
            byModel.insert(model, static_cast<int>(i));
            image.Models << model;
        }
        // A link inside the folder may not lead out of it either.
        const QString real = QFileInfo(path).canonicalFilePath();
        const QString realRoot = QFileInfo(root).canonicalFilePath();
        if (real.isEmpty())
            return badFile(QStringLiteral("файл не найден"));
        if (!real.startsWith(realRoot + u'/'))
            return badFile(QStringLiteral("файл вне папки пакета"));
        QFile img(real);
        if (!img.open(QIODevice::ReadOnly))
            return badFile(QStringLiteral("файл не найден или не читается"));
        image.Bytes = img.readAll();
        const QByteArray actual = QCryptographicHash::hash(image.Bytes, QCryptographicHash::Sha256).toHex();
        // Both sides are compared in lower case, so a digest written in upper case is accepted.
        if (actual != digest->toLower().toLatin1())
            return badFile(QStringLiteral("SHA-256 файла %1, а не %2").arg(QString::fromLatin1(actual), digest->toLower()));
        QString sizeError;
        // The size rule is the same one a single loaded file must meet.
        if (!CheckFirmwareSize(image.Bytes.size(), kind, sizeError))
            return badFile(sizeError);
        // Images keep manifest order, and ImageFor returns the first that fits.
        bundle.FImages << image;
    }
    return bundle;
}

// Returns a pointer into the bundle's own list, or null when no image of the kind lists the model.
const TBundleImage *TFirmwareBundle::ImageFor(TFirmwareKind kind, const QString &model) const
{
    for (const TBundleImage &i : FImages)
        if (i.Kind == kind && i.Models.contains(model))
            return &i;
    return nullptr;
}

bool TFirmwareBundle::Has(TFirmwareKind kind) const
{
    return std::any_of(FImages.begin(), FImages.end(), [&](const TBundleImage &i) { return i.Kind == kind; });
}
