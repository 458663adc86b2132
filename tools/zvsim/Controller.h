// One simulated controller on a CAN bus: answers the frames addressed to it.
#pragma once

#include "BusFrame.h"
#include "Site.h"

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

    SimController cfg_;
};
