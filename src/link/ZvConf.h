// The operator's last entries, carried from one run to the next in a small JSON file.
#pragma once

#include "Folders.h"

#include <QByteArray>
#include <QString>

class TConf {
public:
    QString lastip() const { return flastip; }
    void setLastip(const QString &v) { flastip = v; }
    QString key() const { return fkey; }
    void setKey(const QString &v) { fkey = v; }
    QString url() const { return furl; }
    void setUrl(const QString &v) { furl = v; }
    QString login() const { return flogin; }
    void setLogin(const QString &v) { flogin = v; }
    QString lastDir() const { return flastDir; }
    void setLastDir(const QString &v) { flastDir = v; }
    QString lastDirRdr() const { return flastDirRdr; }
    void setLastDirRdr(const QString &v) { flastDirRdr = v; }

    // One line of plain ASCII: the six keys in their fixed order, every value a string,
    // characters outside printable ASCII as \u escapes of their UTF-16 code units.
    QByteArray ToJson() const;
    // Fills the object from file bytes (a UTF-8 or UTF-16 byte-order mark is honoured).
    // Text that is not a JSON object fills nothing; a missing or non-string key stays empty.
    // ok, when given, tells whether the bytes held a settings object at all.
    static TConf FromJson(const QByteArray &bytes, bool *ok = nullptr);

    bool operator==(const TConf &) const = default;

private:
    QString flastip;
    QString fkey;
    QString furl;
    QString flogin;
    QString flastDir;
    QString flastDirRdr;
};

// ConfFolder() + "/Config.zvf".
QString ConfFilePath();
