// A second sender on another loopback address that has learnt the tool's port from the
// wire: for every datagram a device receives it answers the sender first, with junk of
// odd lengths, empty datagrams, acknowledgements and replies forged from the request, a
// forged discovery reply and forged reader replies with good CRCs.
#pragma once

#include "EventLoop.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <netinet/in.h>
#include <random>

class Hostile {
public:
    // config: {"from": "127.x.y.z", "perDatagram": 3, "everyMs": 0, "port": 5001,
    // "confirms": false}; everyMs > 0 also sends one datagram that often to the last
    // sender seen, between requests. Port 0 sends from source port 0 through a raw socket
    // (which needs CAP_NET_RAW). With confirms, a settings packet the device receives
    // makes it listen at the packet's address and answer the discovery requests there
    // with a reply that names the packet's settings: a forged confirmation.
    Hostile(const QJsonObject &config, uint32_t seed, EventLoop &loop);
    ~Hostile();
    Hostile(const Hostile &) = delete;
    Hostile &operator=(const Hostile &) = delete;

    bool bind(QString &error);
    // The device received d from the tool at to.
    void onRequest(const QByteArray &d, const sockaddr_in &to);
    bool bound() const { return fd_ >= 0; }
    int everyMs() const { return cfg_.value("everyMs").toInt(0); }
    // The periodic datagram to the last sender seen; false while none was seen.
    bool tick();
    int sent() const { return sent_; }

private:
    QByteArray forged(const QByteArray &d);
    void send(const QByteArray &d, const sockaddr_in &to);
    // Builds the forged confirmation of a settings packet and listens at its address.
    void forgeConfirmation(const QByteArray &packet);
    void onConfirmationRequest(int fd);

    QJsonObject cfg_;
    EventLoop &loop_;
    int fd_ = -1;
    bool raw_ = false;      // a raw socket: every datagram carries its own IP and UDP header
    sockaddr_in local_{};   // the address and port the forged datagrams come from
    QMap<int, QByteArray> confirmations_;  // listening socket at a new address: its forged reply
    std::mt19937 rng_;
    unsigned turn_ = 0;
    QByteArray last_;
    sockaddr_in lastFrom_{};
    int sent_ = 0;
};
