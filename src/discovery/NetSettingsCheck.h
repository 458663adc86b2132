// Checks of new network settings before they are sent: a device given a broken mask, an
// address that is its subnet's network or broadcast address, or an unreachable gateway
// drops out of reach. Pure functions over address texts.
#pragma once

#include "NetValues.h"

#include <QList>
#include <QString>
#include <cstdint>

// The rule a record breaks; Ok when it breaks none.
enum class TNetRule {
    Ok,
    Malformed,         // an address, mask or gateway text that is not dotted decimal
    MaskZero,          // the mask 0.0.0.0
    MaskNotContiguous, // ones not followed only by zeros
    NetworkAddress,    // the address is its subnet's network address
    BroadcastAddress,  // the address is its subnet's broadcast address
    GatewayIsAddress,  // the gateway equals the address
    GatewayOutside,    // the gateway lies outside the address's subnet
};

struct TNetCheck {
    TNetRule rule = TNetRule::Ok;
    QString reason;  // what is wrong, for the operator; empty when Ok
    bool ok() const { return rule == TNetRule::Ok; }
    // Only a gateway outside the subnet may be accepted by the operator (a route the
    // device does not need for its own subnet).
    bool overridable() const { return rule == TNetRule::GatewayOutside; }
};

// Dotted decimal "a.b.c.d" (each part 0..255) as a value with the first octet highest.
bool ParseDottedIPv4(const QString &text, uint32_t &value);
// The text of such a value: "a.b.c.d".
QString DottedIPv4(uint32_t value);
// The first failing rule of new settings, checked in the order of TNetRule. A gateway
// of 0.0.0.0 means none.
TNetCheck CheckNetSettings(const QString &ip, const QString &mask, const QString &gw);
// The same for values already read (never Malformed).
TNetCheck CheckNetSettings(TIpv4 ip, TIpv4 mask, TIpv4 gw);
// The question the window asks before it sends a gateway outside the subnet anyway.
QString GatewayOutsideQuestion(const QString &ip, const QString &mask, const QString &gw);
QString GatewayOutsideQuestion(TIpv4 ip, TIpv4 mask, TIpv4 gw);

// A local interface address with its netmask (first octet highest).
struct TLocalNet {
    uint32_t address = 0;
    uint32_t mask = 0;
};
// The IPv4 addresses of this machine's interfaces that are up, with their masks.
QList<TLocalNet> LocalNetworks();
// True when one of the local interfaces lies in the subnet ip/mask, or ip lies in the
// network of one of them: the machine reaches the address without a router.
bool LocalInSubnet(const QList<TLocalNet> &locals, uint32_t ip, uint32_t mask);
