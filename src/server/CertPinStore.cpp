/*
 * Keeps the operator's pinned certificate fingerprints in a JSON file whose root object has a
 * "servers" object, mapping each server key to an array of fingerprints. Every call reads the
 * whole file again, and Pin and Unpin write the whole object back, so the path is the only state
 * kept between calls. Fingerprints are normalized both when stored and when read, so two spellings
 * that normalize alike count as one pin.
 */
#include "CertPinStore.h"

#include "LNetworkService.h"
#include "SoapHttpClient.h"
#include "ZvConf.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace {

constexpr char ServersKey[] = "servers";

// A missing or unreadable file, or text that is not a JSON object, gives an empty object, so
// readers find no pins and writers start from nothing.
QJsonObject load(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

// The folder is created first because the file may be its first content; QSaveFile replaces the
// target only on commit, so a failed write leaves the old file whole.
bool save(const QString &path, const QJsonObject &root)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QJsonDocument(root).toJson());
    return f.commit();
}

}  // namespace

TCertPinStore::TCertPinStore(const QString &path) : FPath(path.isEmpty() ? DefaultPath() : path) {}

QString TCertPinStore::DefaultPath()
{
    return UserConfFolder() + QStringLiteral("/TrustedCertificates.json");
}

QString TCertPinStore::ServerKey(const QString &server)
{
    const QUrl url(ServiceUrl(server));
    if (!url.isValid() || url.host().isEmpty())
        return server;
    return url.host().toLower() + u':' + QString::number(url.port(443));
}

QStringList TCertPinStore::Pins(const QString &server) const
{
    QStringList out;
    // Missing "servers" or server entries each give an empty value, so a server never pinned
    // yields an empty list.
    const QJsonArray pins = load(FPath).value(QLatin1String(ServersKey)).toObject().value(ServerKey(server)).toArray();
    for (const QJsonValue &v : pins) {
        const QString fp = NormalizeFingerprint(v.toString());
        if (!fp.isEmpty())
            out << fp;
    }
    return out;
}

bool TCertPinStore::Pin(const QString &server, const QString &fingerprint)
{
    const QString fp = NormalizeFingerprint(fingerprint);
    if (fp.isEmpty())
        return false;
    QJsonObject root = load(FPath);
    QJsonObject servers = root.value(QLatin1String(ServersKey)).toObject();
    QJsonArray pins = servers.value(ServerKey(server)).toArray();
    // A fingerprint already pinned is not added twice, but the file is still rewritten.
    if (!pins.contains(QJsonValue(fp)))
        pins.append(fp);
    servers.insert(ServerKey(server), pins);
    root.insert(QLatin1String(ServersKey), servers);
    return save(FPath, root);
}

bool TCertPinStore::Unpin(const QString &server, const QString &fingerprint)
{
    const QString fp = NormalizeFingerprint(fingerprint);
    QJsonObject root = load(FPath);
    QJsonObject servers = root.value(QLatin1String(ServersKey)).toObject();
    QJsonArray pins = servers.value(ServerKey(server)).toArray();
    // Walking backwards keeps removeAt from shifting entries not yet visited; stored entries are
    // normalized before comparing, so every stored spelling of the fingerprint goes.
    for (qsizetype i = pins.size() - 1; i >= 0; --i)
        if (NormalizeFingerprint(pins[i].toString()) == fp)
            pins.removeAt(i);
    // A server left with no pins loses its key, so the file keeps no empty arrays.
    if (pins.isEmpty())
        servers.remove(ServerKey(server));
    else
        servers.insert(ServerKey(server), pins);
    root.insert(QLatin1String(ServersKey), servers);
    return save(FPath, root);
}
