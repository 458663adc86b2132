// A second sender on another loopback address that has learnt the tool's port from the
// wire: for every datagram a device receives it answers the sender first, with junk of
// odd lengths, empty datagrams, acknowledgements and replies forged from the request, a
// forged discovery reply and forged reader replies with good CRCs.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <netinet/in.h>
#include <random>

class Hostile {
public:
    // config: {"from": "127.x.y.z", "perDatagram": 3, "everyMs": 0}; everyMs > 0 also
    // sends one datagram that often to the last sender seen, between requests.
    Hostile(const QJsonObject &config, uint32_t seed);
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

    QJsonObject cfg_;
    int fd_ = -1;
    std::mt19937 rng_;
    unsigned turn_ = 0;
    QByteArray last_;
    sockaddr_in lastFrom_{};
    int sent_ = 0;
};
