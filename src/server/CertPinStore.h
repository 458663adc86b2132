// Certificates the operator has chosen to trust for a server although they fail
// verification (self-signed, another host name, expired): a small JSON file of its
// own beside the settings file, mapping "host:port" to SHA-256 fingerprints.
#pragma once

#include <QString>
#include <QStringList>

class TCertPinStore {
public:
    // An empty path means DefaultPath().
    explicit TCertPinStore(const QString &path = QString());

    // ".../ZVControllerConfig/TrustedCertificates.json" in the user's configuration folder.
    static QString DefaultPath();
    // The key of a server text: its host (lower case) and port (443 unless given).
    static QString ServerKey(const QString &server);

    QString Path() const { return FPath; }
    // Fingerprints pinned for the server; an unreadable file pins nothing.
    QStringList Pins(const QString &server) const;
    // Adds a pin (any accepted fingerprint form); false for a malformed fingerprint or
    // when the file cannot be written.
    bool Pin(const QString &server, const QString &fingerprint);
    bool Unpin(const QString &server, const QString &fingerprint);

private:
    QString FPath;
};
