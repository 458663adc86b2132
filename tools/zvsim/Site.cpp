/*
 * Turns a JSON site description into a SimSite. LoadSite reads the file and hands its bytes to
 * ParseSite, which builds one SimDevice per entry of devices, with its faults and controllers,
 * through the helpers below. Parsing stops at the first bad member with a message naming it. Each
 * device and controller keeps its whole JSON object in extra, so later code can read members not
 * parsed here.
 */
#include "Site.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

// Needs exactly six groups of two hex digits split by '-'; the groups are stored in the order
// written, so out[0] is the first group.
bool ParseMac(const QString &text, std::array<uint8_t, 6> &out)
{
    const QStringList parts = text.split(u'-');
    if (parts.size() != 6)
        return false;
    for (int i = 0; i < 6; ++i) {
        bool ok = false;
        const uint v = parts[i].toUInt(&ok, 16);
        if (!ok || parts[i].size() != 2 || v > 255)
            return false;
        out[i] = static_cast<uint8_t>(v);
    }
    return true;
}

namespace {

bool parseVersion(const QJsonValue &v, uint8_t &major, uint8_t &minor)
{
    // An absent version keeps the caller's defaults and counts as valid.
    if (v.isUndefined())
        return true;
    // A non-string value such as the number 2.15 becomes an empty string, gives one part and is
    // rejected; parts that are not numbers become 0.
    const QStringList parts = v.toString().split(u'.');
    if (parts.size() != 2)
        return false;
    major = static_cast<uint8_t>(parts[0].toUInt());
    minor = static_cast<uint8_t>(parts[1].toUInt());
    return true;
}

SimFaults parseFaults(const QJsonObject &o)
{
    // Every member is optional; a missing one leaves that fault off or at zero.
    SimFaults f;
    f.loss = o.value("loss").toDouble(0);
    f.replyLoss = o.value("replyLoss").toDouble(0);
    f.ackLoss = o.value("ackLoss").toDouble(0);
    f.duplicateReplies = o.value("duplicateReplies").toBool(false);
    f.discoveryTwice = o.value("discoveryTwice").toBool(false);
    f.ignoreDiscoveries = o.value("ignoreDiscoveries").toInt(0);
    f.replyDelayMs = o.value("replyDelayMs").toInt(0);
    const QJsonValue stray = o.value("strayFrames");
    // strayFrames true means no limit (-1), false means none, and a number caps how many stray
    // frames are sent.
    f.strayFrames = stray.isBool() ? (stray.toBool() ? -1 : 0) : stray.toInt(0);
    f.wrongSeqAcks = o.value("wrongSeqAcks").toInt(0);
    f.enumAckFirst = o.value("enumAckFirst").toBool(false);
    f.silent = o.value("silent").toBool(false);
    f.ackDropFirst = o.value("ackDropFirst").toInt(0);
    // Each hex string becomes one datagram that LanDevice sends ahead of every CAN answer.
    for (const QJsonValue &v : o.value("noise").toArray())
        f.noise << QByteArray::fromHex(v.toString().toLatin1());
    return f;
}

bool parseController(const QJsonObject &o, SimController &c, QString &error)
{
    if (!ParseMac(o.value("serial").toString(), c.serial)) {
        error = QStringLiteral("controller serial must look like 00-03-FF-1A-2B-3C");
        return false;
    }
    // bus and type default to 1, and each value is cut to one byte.
    c.busAdr = static_cast<uint8_t>(o.value("bus").toInt(1));
    c.typeCode = static_cast<uint8_t>(o.value("type").toInt(1));
    c.typeAp = static_cast<uint8_t>(o.value("typeAp").toInt(0));
    if (!parseVersion(o.value("fw"), c.fwMajor, c.fwMinor)) {
        error = QStringLiteral("controller fw must look like 2.15");
        return false;
    }
    c.keys = static_cast<uint32_t>(o.value("keys").toInteger(0));
    c.nrasp = static_cast<uint8_t>(o.value("nrasp").toInt(0));
    c.nintr = static_cast<uint8_t>(o.value("nintr").toInt(0));
    c.keyLen7 = o.value("keyLen7").toBool(false);
    // identBus is set only when present; otherwise identBusAdr keeps its default.
    if (o.contains("identBus"))
        c.identBusAdr = static_cast<uint8_t>(o.value("identBus").toInt());
    c.silent = o.value("silent").toBool(false);
    for (const QJsonValue &v : o.value("silentCommands").toArray())
        c.silentCommands << v.toInt();
    c.extra = o;
    return true;
}

}  // namespace

bool ParseSite(const QByteArray &json, SimSite &site, QString &error)
{
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &pe);
    if (!doc.isObject()) {
        error = QStringLiteral("site file is not a JSON object: %1").arg(pe.errorString());
        return false;
    }
    const QJsonObject root = doc.object();
    site.broadcast = root.value("broadcast").toBool(false);
    // The seed defaults to 1.
    site.seed = static_cast<uint32_t>(root.value("seed").toInt(1));
    // site is filled in place and devices are appended, so devices parsed before a failing entry
    // stay in it.
    for (const QJsonValue &dv : root.value("devices").toArray()) {
        const QJsonObject o = dv.toObject();
        SimDevice d;
        d.ip = o.value("ip").toString();
        if (d.ip.isEmpty()) {
            error = QStringLiteral("every device needs an ip");
            return false;
        }
        // mask and gw fall back to the defaults already held by SimDevice.
        d.mask = o.value("mask").toString(d.mask);
        d.gw = o.value("gw").toString(d.gw);
        d.port = static_cast<uint16_t>(o.value("port").toInt(5001));
        if (!ParseMac(o.value("mac").toString(), d.mac)) {
            error = QStringLiteral("device %1: mac must look like 00-03-FF-1A-2B-3C").arg(d.ip);
            return false;
        }
        d.hw = static_cast<uint8_t>(o.value("hw").toInt(0));
        if (!parseVersion(o.value("fw"), d.fwMajor, d.fwMinor)) {
            error = QStringLiteral("device %1: fw must look like 1.5").arg(d.ip);
            return false;
        }
        const QJsonArray extraIps = o.value("extraIps").toArray();
        d.longReply = o.value("longReply").toBool(!extraIps.isEmpty());
        for (int i = 0; i < 4; ++i)
            d.extraIps[i] = i < extraIps.size() ? extraIps[i].toString() : QStringLiteral("0.0.0.0");
        d.badSum = o.value("badSum").toBool(false);
        d.faults = parseFaults(o.value("faults").toObject());
        for (const QJsonValue &cv : o.value("controllers").toArray()) {
            SimController c;
            if (!parseController(cv.toObject(), c, error)) {
                // The controller's message gets the device address as a prefix.
                error = QStringLiteral("device %1: %2").arg(d.ip, error);
                return false;
            }
            d.controllers << c;
        }
        d.extra = o;
        site.devices << d;
    }
    return true;
}

bool LoadSite(const QString &path, SimSite &site, QString &error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, f.errorString());
        return false;
    }
    // Parse errors go into the same error string as read errors.
    return ParseSite(f.readAll(), site, error);
}
