// One simulated LAN device: a LAN-CAN converter, or a controller with its own LAN port.
// It listens on UDP port 5001 of its own address and relays CAN frames to its bus.
#pragma once

#include "Controller.h"
#include "Hostile.h"
#include "Reader.h"
#include "EventLoop.h"
#include "Site.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <netinet/in.h>
#include <array>
#include <memory>
#include <random>
#include <vector>

class LanDevice {
public:
    LanDevice(const SimDevice &config, EventLoop &loop, uint32_t seed);
    ~LanDevice();
    LanDevice(const LanDevice &) = delete;
    LanDevice &operator=(const LanDevice &) = delete;

    bool bind(QString &error);
    // A datagram for this device, directly or as a broadcast.
    void onDatagram(QByteArrayView d, const sockaddr_in &from);
    QString ip() const { return cfg_.ip; }
    QJsonObject state() const;
    // Takes every datagram still queued, so that a state dump sees all that was sent.
    void drain();

private:
    void onReadable();
    bool receiveOne();
    void sendTo(QByteArrayView d, const sockaddr_in &to);
    void forward(const QVector<BusFrame> &frames, const sockaddr_in &to);
    void answerDiscovery(const sockaddr_in &to);
    void takeSettings(const QByteArray &d);
    // Takes the settings of an accepted packet; a new address that cannot be bound keeps the old one.
    void applySettings(const QByteArray &d, QJsonObject &taken);
    void relayCan(const uint8_t *d, const sockaddr_in &to);
    void relayRBus(QByteArrayView d, const sockaddr_in &to);
    bool chance(double p);
    void hostileTick();

    SimDevice cfg_;
    EventLoop &loop_;
    int fd_ = -1;
    std::mt19937 rng_;
    std::vector<Controller> bus_;
    std::vector<Reader> readers_;   // on the RBus channels of a controller with a LAN port
    uint16_t busSeq_ = 0;
    int acksDropped_ = 0;
    int straysSent_ = 0;

    // The last class-1 or class-7 datagram from each sender and what the bus answered:
    // a retransmission is answered again without being executed twice.
    struct LastCommand {
        std::array<uint8_t, 16> datagram;
        QVector<BusFrame> answers;
    };
    QMap<quint64, LastCommand> lastCommand_;
    int freshCommands_ = 0;
    int replayed_ = 0;     // retransmissions answered from the cache
    int busFrames_ = 0;    // CAN datagrams passed to the bus
    int closeRequests_ = 0;

    // What the device has received, for tests.
    QList<QByteArray> received_;
    int receivedTotal_ = 0;
    int dropped_ = 0;
    int repliesLost_ = 0;
    int discoveriesIgnored_ = 0;
    QMap<int, int> cmdCounts_;  // by frameKey()
    int ackDropEvery_ = 0;
    int latencyMs_ = 0;
    QJsonArray settingsTaken_;
    std::unique_ptr<Hostile> hostile_;  // fault "hostile": a second sender on another address
};
