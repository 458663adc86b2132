// A simulated reader on one RBus channel of a controller with its own LAN port: answers the
// information query and runs a boot loader that takes firmware in numbered blocks.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <cstdint>

class Reader {
public:
    // Site members: "chan", "type", "fw" ("3.5"), and the scripted behaviour listed in
    // tools/zvsim/README.md.
    explicit Reader(const QJsonObject &config);

    int channel() const { return chan_; }
    // The reply frame to one request frame; empty when the reader stays silent.
    QByteArray onFrame(const QByteArray &frame);
    QJsonObject state() const;

private:
    QByteArray answerBlock(uint16_t n, const QByteArray &bytes);
    QByteArray blockReply(uint8_t cmd, uint8_t status, uint16_t n) const;

    QJsonObject cfg_;
    int chan_ = 0;
    uint8_t type_ = 0;
    uint8_t fwMajor_ = 1;
    uint8_t fwMinor_ = 0;
    bool boot_ = false;
    int bootRequests_ = 0;
    uint16_t expected_ = 0;       // next block number the boot loader wants
    uint16_t lastBlock_ = 0;      // number in the most recent block reply
    QByteArray incoming_;         // image assembled in the boot loader
    QByteArray image_;            // image at the last return to the application
    int flashes_ = 0;             // returns to the application after blocks arrived
    int blocks_ = 0;              // block frames received
    int resumes_ = 0;
    QJsonArray blockLog_;         // block numbers in arrival order
    bool badCrcSent_ = false;     // the one spoilt reply of badCrcAtBlock went out
    bool paused_ = false;
    int errorsLeft_ = 0;          // scripted error replies still to give
    bool pauseDone_ = false;
    bool silentDone_ = false;
};

// CRC-8/MAXIM, as the readers compute it.
uint8_t ReaderCrc(const uint8_t *p, int n);
// An RBus frame as a reader sends it: command, length, payload with its CRC, frame CRC.
QByteArray ReaderFrame(uint8_t cmd, const QByteArray &payload);
