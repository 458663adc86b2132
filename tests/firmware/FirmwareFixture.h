// Shared pieces of the firmware tests: files, a simulated site, an engine that records
// its log.
#pragma once

#include "FirmwareStatus.h"
#include "SimFixture.h"
#include "ZvControllerBoot.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

// A file of the given size whose bytes differ from page to page (so a page written at the
// wrong place shows), with a 4-byte head when head is true.
inline QByteArray PatternBytes(int size, int seed = 7)
{
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>((i * 31 + i / 256 * 7 + seed) & 0xFF);
    return b;
}
inline QByteArray ControllerFile(int imageSize, int seed = 7)
{
    return QByteArray("HEAD") + PatternBytes(imageSize, seed);
}

// An engine with its log and its flashing events recorded; lines holds both in the
// order they came, each event as its status line.
struct RecordingEngine {
    TZvControllerBoot engine;
    QStringList lines;
    QList<TFlashEvent> events;
    RecordingEngine()
    {
        engine.setLogPrc([this](const QString &l) { lines << l; });
        engine.setFlashEventProc([this](const TFlashEvent &e) { record(e); });
    }
    // The reply waits of the transfer's blocks (data, page and image ends).
    void setBlockWaits(int dataMs, int endMs)
    {
        TEngineOptions o = engine.Options();
        o.FwDataWaitMs = dataMs;
        o.FwEndWaitMs = endMs;
        engine.SetOptions(o);
    }
    void record(const TFlashEvent &e)
    {
        events << e;
        lines << StatusLine(e);
    }
    void clear()
    {
        lines.clear();
        events.clear();
    }
    // Texts of the events of one controller (chan -1) or one of its reader channels.
    QStringList statuses(const QString &ip, int bus, int chan = -1) const
    {
        QStringList out;
        for (const TFlashEvent &e : events)
            if (e.Target.Ip.Text() == ip && e.Target.Bus == bus && e.Chan == chan)
                out << e.Text;
        return out;
    }
    QStringList plain() const
    {
        QStringList out;
        for (const QString &l : lines)
            if (!l.startsWith(u'&'))
                out << l;
        return out;
    }
};

inline QJsonObject OneDeviceSite(const QString &ip, const QJsonArray &controllers, const QJsonObject &extra = {})
{
    QJsonObject dev{{"ip", ip}, {"mac", "00-03-FF-00-00-01"}, {"controllers", controllers}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        dev[it.key()] = it.value();
    return QJsonObject{{"devices", QJsonArray{dev}}};
}

inline QJsonObject FirmwareOf(const QJsonObject &deviceState, int controller = 0)
{
    return deviceState.value("controllers").toArray().at(controller).toObject().value("firmware").toObject();
}

inline QString Hex(const QByteArray &b)
{
    return QString::fromLatin1(b.toHex());
}

// A file's SHA-256 as a bundle manifest writes it: 64 lower-case hex digits.
inline QString sha(const QByteArray &b)
{
    return QString::fromLatin1(QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex());
}
