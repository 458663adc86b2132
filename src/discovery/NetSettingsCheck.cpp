/*
 * Parses and formats dotted IPv4 texts and checks new address, mask and gateway values, returning
 * the first broken rule with an operator reason. It also lists the local interface subnets so
 * callers can tell whether a new address is reachable without a router. Both CheckNetSettings
 * overloads end in the same value checks.
 */
#include "NetSettingsCheck.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QStringList>

QString DottedIPv4(uint32_t value)
{
    return QStringLiteral("%1.%2.%3.%4").arg(value >> 24).arg((value >> 16) & 0xFF).arg((value >> 8) & 0xFF).arg(value & 0xFF);
}

bool ParseDottedIPv4(const QString &text, uint32_t &value)
{
    // "1.2.3" gives three parts and "1..2.3" gives an empty part; both are rejected.
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    uint32_t v = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return false;
        // Only ASCII digits pass, so signs and spaces that toUInt might accept never reach it.
        for (QChar c : part)
            if (c < u'0' || c > u'9')
                return false;
        const uint32_t octet = part.toUInt();
        if (octet > 255)
            return false;
        v = (v << 8) | octet;
    }
    // On any failure the caller's value is left unchanged.
    value = v;
    return true;
}

namespace {

TNetCheck fail(TNetRule rule, const QString &reason)
{
    return TNetCheck{rule, reason};
}

QString subnetText(const QString &ip, const QString &mask)
{
    return ip + u'/' + mask;
}

// The rules after the form, over the values; the texts name them in the reasons.
TNetCheck checkValues(uint32_t a, uint32_t m, uint32_t g, const QString &ip, const QString &mask, const QString &gw)
{
    if (m == 0)
        return fail(TNetRule::MaskZero, QStringLiteral("маска %1 недопустима").arg(mask));
    const uint32_t host = ~m;
    if ((host & (host + 1)) != 0)  // the host part must be ones only, from the lowest bit up
        return fail(TNetRule::MaskNotContiguous, QStringLiteral("%1 не является маской подсети").arg(mask));
    // A /31 link has no network or broadcast address, a /32 is one host.
    if (host > 1) {
        if ((a & host) == 0)
            return fail(TNetRule::NetworkAddress,
                        QStringLiteral("адрес %1 является адресом сети %2").arg(ip, subnetText(ip, mask)));
        if ((a & host) == host)
            return fail(TNetRule::BroadcastAddress,
                        QStringLiteral("адрес %1 является широковещательным адресом сети %2").arg(ip, subnetText(ip, mask)));
    }
    // A gateway of 0 skips both gateway rules.
    if (g != 0) {
        if (g == a)
            return fail(TNetRule::GatewayIsAddress, QStringLiteral("шлюз %1 совпадает с адресом устройства").arg(gw));
        if ((g & m) != (a & m))
            return fail(TNetRule::GatewayOutside, QStringLiteral("шлюз %1 вне подсети %2").arg(gw, subnetText(ip, mask)));
    }
    return TNetCheck{};
}

}  // namespace

TNetCheck CheckNetSettings(const QString &ip, const QString &mask, const QString &gw)
{
    uint32_t a = 0, m = 0, g = 0;
    // The address is parsed first, then the mask, then the gateway; only the first malformed text
    // is reported.
    if (!ParseDottedIPv4(ip, a))
        return fail(TNetRule::Malformed, QStringLiteral("неправильный формат адреса \"%1\"").arg(ip));
    if (!ParseDottedIPv4(mask, m))
        return fail(TNetRule::Malformed, QStringLiteral("неправильный формат маски \"%1\"").arg(mask));
    if (!ParseDottedIPv4(gw, g))
        return fail(TNetRule::Malformed, QStringLiteral("неправильный формат шлюза \"%1\"").arg(gw));
    return checkValues(a, m, g, ip, mask, gw);
}

TNetCheck CheckNetSettings(TIpv4 ip, TIpv4 mask, TIpv4 gw)
{
    return checkValues(ip.Value, mask.Value, gw.Value, ip.Text(), mask.Text(), gw.Text());
}

QString GatewayOutsideQuestion(const QString &ip, const QString &mask, const QString &gw)
{
    return QStringLiteral("Шлюз %1 вне подсети %2. Применить всё равно?").arg(gw, subnetText(ip, mask));
}

QString GatewayOutsideQuestion(TIpv4 ip, TIpv4 mask, TIpv4 gw)
{
    return GatewayOutsideQuestion(ip.Text(), mask.Text(), gw.Text());
}

QList<TLocalNet> LocalNetworks()
{
    QList<TLocalNet> list;
    for (const QNetworkInterface &iface : QNetworkInterface::allInterfaces()) {
        // Interfaces that are down are skipped, and only IPv4 entries are kept.
        if (!iface.flags().testFlag(QNetworkInterface::IsUp))
            continue;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            list << TLocalNet{e.ip().toIPv4Address(), e.netmask().toIPv4Address()};
        }
    }
    return list;
}

bool LocalInSubnet(const QList<TLocalNet> &locals, uint32_t ip, uint32_t mask)
{
    for (const TLocalNet &l : locals) {
        if ((l.address & mask) == (ip & mask))
            return true;
        // A local mask of 0 is skipped, since it would match every address.
        if (l.mask != 0 && (l.address & l.mask) == (ip & l.mask))
            return true;
    }
    return false;
}
