// The simulated site as its JSON file describes it.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QVector>
#include <array>
#include <cstdint>
#include <optional>

// Misbehaviour of a LAN device, to try the engine's exchange rules.
struct SimFaults {
    double loss = 0.0;             // share of incoming datagrams dropped unseen
    double replyLoss = 0.0;        // share of outgoing datagrams lost on their way back
    double ackLoss = 0.0;          // share of acknowledgements not sent
    bool duplicateReplies = false; // every frame from the bus is forwarded twice
    bool discoveryTwice = false;   // every discovery request is answered twice
    int ignoreDiscoveries = 0;     // the first N discovery requests go unanswered
    int replyDelayMs = 0;          // frames from the bus arrive this much later
    int strayFrames = 0;           // class-6 replies preceded by a frame from another bus address (-1: all)
    int wrongSeqAcks = 0;          // acknowledgements with a wrong sequence number before the right one
    bool enumAckFirst = false;     // the enumeration's acknowledgement before any announcement
    bool silent = false;           // the device does not answer at all
    int ackDropFirst = 0;          // the first this many acknowledgements are not sent
    QVector<QByteArray> noise;     // datagrams sent before every answer to a CAN datagram
};

struct SimController {
    std::array<uint8_t, 6> serial{};  // written order, e.g. 00-03-FF-1A-2B-3C
    uint8_t busAdr = 1;
    uint8_t typeCode = 1;             // controller type (hardware) code
    uint8_t typeAp = 0;               // access-point type code
    uint8_t fwMajor = 1;
    uint8_t fwMinor = 0;
    uint32_t keys = 0;                // number of keys (24 bits on the wire)
    uint8_t nrasp = 0;
    uint8_t nintr = 0;
    bool keyLen7 = false;             // key statistics frame with Len 7 (16-bit key count)
    std::optional<uint8_t> identBusAdr; // bus address reported when identified (default busAdr)
    bool silent = false;              // never answers
    QVector<int> silentCommands;      // class-6 commands it does not answer
    QJsonObject extra;                // members of later features (firmware, readers)
};

struct SimDevice {
    QString ip;
    QString mask = QStringLiteral("255.255.255.0");
    QString gw = QStringLiteral("0.0.0.0");
    uint16_t port = 5001;
    std::array<uint8_t, 6> mac{};     // written order
    uint8_t hw = 0;
    uint8_t fwMajor = 1;
    uint8_t fwMinor = 0;
    bool longReply = false;           // 46-byte discovery reply with four further addresses
    std::array<QString, 4> extraIps;
    bool badSum = false;              // discovery reply with a byte sum of 1
    QVector<SimController> controllers;
    SimFaults faults;
    QJsonObject extra;
};

struct SimSite {
    bool broadcast = false;           // also listen on 0.0.0.0:5001 for broadcasts
    uint32_t seed = 1;
    QVector<SimDevice> devices;
};

// Reads a site file; on error returns false with a message.
bool LoadSite(const QString &path, SimSite &site, QString &error);
bool ParseSite(const QByteArray &json, SimSite &site, QString &error);
// "00-03-FF-1A-2B-3C" to bytes.
bool ParseMac(const QString &text, std::array<uint8_t, 6> &out);
