// One simulated controller on a CAN bus: answers the frames addressed to it.
#pragma once

#include "BusFrame.h"
#include "Site.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QVector>

class Controller {
public:
    explicit Controller(const SimController &config) : cfg_(config) {}

    // The frames this controller puts on the bus in answer to one frame from the tool.
    QVector<BusFrame> onFrame(const BusFrame &f);

    const SimController &config() const { return cfg_; }
    QJsonObject state() const;

private:
    QVector<BusFrame> answerInfo(const BusFrame &f);
    QVector<BusFrame> answerFirmware(const BusFrame &f);
    void takeService(const BusFrame &f);
    void restartAfterImage();

    SimController cfg_;

    // Firmware reception: the page being assembled and the image written so far.
    QByteArray image_;          // grows as pages are committed
    int page_ = -1;             // page number of the page being assembled, -1 none
    QByteArray pageBuf_;
    int endBlocks_ = 0;         // page-end and image-end blocks received
    int imagesDone_ = 0;        // image-end blocks accepted
    bool finalAckLost_ = false; // "lostFinalAck" spent: the answer to an image end went missing
    bool afterImage_ = false;   // running the image whose answer was lost: blocks ignored until a page start
    QByteArray lastImage_;      // the image as of the last accepted image-end block
    QJsonArray pageStarts_;     // page numbers in the order their page-start blocks came
    QJsonArray statusSent_;     // scripted status codes answered
    QJsonArray reboots_;        // power channels of reboot commands
    QJsonArray keys_;           // test keys received
    // After an accepted image the controller restarts: silent until quiet_ expires, or
    // for good with "silentAfterFlash".
    QDeadlineTimer quiet_{0};
    bool gone_ = false;
};
