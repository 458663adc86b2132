// Records exchanged between the engine, the workers, the import and the window.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>

// One device: a LAN device found by discovery, or a controller on a CAN bus.
struct TControllerData {
    QString Ip;
    QString GW;
    QString MASK;
    QString Port;
    QString IP1;
    QString IP2;
    QString IP3;
    QString IP4;
    QString Hw;
    QString BusAdr;
    QString ContrName;
    QString ContrName_HW;
    QString ConvName;
    QString ConvId;
    QString Sid;
    QString TypeAp;
    QString Fw;
    bool IsConv = false;
    QString Adapter;
    QString pass;
    QString passnew;
    QString Nkey;
    QString Nrasp;
    QString Nintr;

    bool operator==(const TControllerData &) const = default;
};

// The controller dictionary: text key to record, by value. Ordered by key so that
// every listing and every walk over it is deterministic.
using TControllerDict = std::map<QString, TControllerData>;

// Six serial bytes as received.
using TContrSid = std::array<uint8_t, 6>;

// A short text: a length byte (0..20) and 20 single-byte characters in Windows-1251.
struct TShortText {
    static constexpr int MaxLen = 20;
    uint8_t len = 0;
    std::array<char, MaxLen> chars{};
};

// Stores text as a short text: converted to Windows-1251 ("?" for characters the code
// page lacks) and cut to its first 20 characters.
void SetShortText(TShortText &st, const QString &text);
// Reads a short text back: exactly its stored length of characters.
QString ShortTextToString(const TShortText &st);

// What the controller being queried has reported; filled only by the receive routine.
#pragma pack(push, 1)
struct TContrdata {
    TContrSid Sid;
    uint8_t BusAdr;
    TShortText VerFw;
    TShortText TypeAp;
    TShortText TypeCntr;
    TShortText Nkey;
    TShortText Nrasp;
    TShortText Nintr;
};
#pragma pack(pop)
static_assert(sizeof(TContrdata) == 6 + 1 + 6 * 21, "TContrdata is packed without gaps");

// One log line, without line break or prefix.
using TLogProc = std::function<void(const QString &log)>;
// A progress report: step cnt of total (total -1: total unchanged; 0,"",0 ends the run).
using TSetPrgProc = std::function<void(int cnt, const QString &Text, int total)>;
