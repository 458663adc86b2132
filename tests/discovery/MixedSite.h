// A simulated LAN device, and the mixed site on which the search tests compare a search
// with the one-at-a-time one.
#pragma once

#include "SimFixture.h"

#include <QJsonArray>
#include <QJsonObject>

inline QJsonObject lanDevice(const QString &ip, const QString &mac, const QJsonArray &controllers = {})
{
    return QJsonObject{{"ip", ip}, {"mac", mac}, {"hw", 3}, {"fw", "1.9"}, {"gw", "127.0.0.1"}, {"controllers", controllers}};
}

// LAN devices at SimAddress(2..6): controllers with keys, one answering command 4 but not
// 3, a silent one, a serial behind two LAN devices, a controller with its own LAN port, a
// silent converter, a device with nothing on its bus. With answersTwice the device at
// SimAddress(5) answers every discovery request twice.
inline QJsonArray MixedSiteDevices(bool answersTwice = false)
{
    QJsonObject keys = SimController("00-03-FF-00-01-01", 1, 2, 1, "2.15");
    keys["keys"] = 120;
    QJsonObject no3 = SimController("00-03-FF-00-01-03", 3);
    no3["silentCommands"] = QJsonArray{3};  // answers command 4, not 3
    QJsonObject silent = SimController("00-03-FF-00-01-04", 4);
    silent["silent"] = true;
    QJsonObject mute = lanDevice(SimAddress(4), "00-03-FF-00-00-04", {SimController("00-03-FF-00-04-01", 1)});
    mute["faults"] = QJsonObject{{"silent", true}};
    QJsonObject fifth = lanDevice(SimAddress(5), "00-03-FF-00-00-05",
                                  {SimController("00-03-FF-00-05-01", 7), SimController("00-03-FF-00-0D-0D", 8, 6)});
    if (answersTwice)
        fifth["faults"] = QJsonObject{{"discoveryTwice", true}};
    return QJsonArray{
        lanDevice(SimAddress(2), "00-03-FF-00-00-02",
                  {keys, SimController("00-03-FF-00-01-02", 2), no3, silent,
                   // The same serial behind two LAN devices: the later device's record stays.
                   SimController("00-03-FF-00-0D-0D", 9, 4)}),
        // A controller with its own LAN port, and one behind it.
        lanDevice(SimAddress(3), "00-03-FF-00-03-01",
                  {SimController("00-03-FF-00-03-01", 1, 21, 2, "3.1"), SimController("00-03-FF-00-03-02", 5)}),
        mute,   // a silent converter
        fifth,
        lanDevice(SimAddress(6), "00-03-FF-00-00-06"),  // nothing on its bus
    };
}
