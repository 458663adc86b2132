// Records exchanged between the engine, the workers, the import and the window.
#pragma once

#include "BusTarget.h"
#include "NetValues.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// How a LAN device was reached at discovery: the address of the local interface that
// heard its reply (empty after a search by address) and the device's address then. Shown
// and stored in files as "local\device" ("\device" after a search by address).
struct TAdapter {
    QString Local;
    QString Device;

    bool isEmpty() const { return Local.isEmpty() && Device.isEmpty(); }
    // "local\device"; empty for an empty adapter.
    QString Text() const;
    // A text in that form, split at its first backslash; without one, an empty adapter.
    static TAdapter FromText(const QString &text);
    bool operator==(const TAdapter &) const = default;
};

// What only a LAN device reports of itself: its gateway, mask, port and extra addresses,
// and how it was reached. The addresses are values (none: not reported or not given); a
// gateway of 0.0.0.0 means none on the device's side.
struct TLanDeviceData {
    std::optional<TIpv4> GW;
    std::optional<TIpv4> MASK;
    QString Port;
    std::optional<TIpv4> IP1;
    std::optional<TIpv4> IP2;
    std::optional<TIpv4> IP3;
    std::optional<TIpv4> IP4;
    TAdapter Adapter;

    bool operator==(const TLanDeviceData &) const = default;
};

// The LAN device part of a record, made only when something is written to it and shared
// between copies until one of them changes it: a controller's record never has one of its
// own, so a large import holds none.
class TLanPart {
public:
    const TLanDeviceData *operator->() const { return FData ? FData.get() : &Empty(); }
    const TLanDeviceData &operator*() const { return *operator->(); }
    // For writing: the record's own copy.
    TLanDeviceData *operator->()
    {
        if (!FData)
            FData = std::make_shared<TLanDeviceData>();
        else if (FData.use_count() > 1)
            FData = std::make_shared<TLanDeviceData>(*FData);
        return FData.get();
    }
    TLanDeviceData &operator*() { return *operator->(); }
    bool operator==(const TLanPart &o) const { return FData == o.FData || **this == *o; }

private:
    static const TLanDeviceData &Empty()
    {
        static const TLanDeviceData empty;
        return empty;
    }
    std::shared_ptr<TLanDeviceData> FData;
};

// One device: a LAN device found by discovery, or a controller on a CAN bus. Its
// address, bus address and serial are values, read once where they entered (a reply, a
// typed cell, a command-line argument, the server's reply); texts are made where shown.
struct TControllerData {
    std::optional<TIpv4> Ip;  // none: not known (a server's controller under no known converter)
    TLanPart Lan;
    QString Hw;
    uint8_t BusAdr = 0;  // 1..255; 0: none (a LAN device, or a controller the server gave none)
    QString ContrName;
    QString ContrName_HW;
    QString ConvId;
    std::optional<TSerial> Sid;  // a controller's serial, a LAN device's MAC
    QString TypeAp;
    QString Fw;
    bool IsConv = false;
    // Key statistics as the controller reported them (none: not asked or not answered).
    std::optional<uint32_t> Nkey;
    std::optional<uint8_t> Nrasp;
    std::optional<uint8_t> Nintr;

    // The texts files, the grid and zvcli show: empty for what the record does not hold.
    QString IpText() const { return TextOf(Ip); }
    QString BusText() const { return BusAdr ? QString::number(BusAdr) : QString(); }
    QString SidText() const { return Sid ? Sid->Text() : QString(); }
    // The controller as a target of a command; nothing without an address or a bus address.
    std::optional<TTarget> Target() const
    {
        if (!Ip || !IsBusAddress(BusAdr))
            return std::nullopt;
        return TTarget{*Ip, BusAdr, IsConv};
    }

    bool operator==(const TControllerData &) const = default;
};

// The controller dictionary: text key to record, by value. Ordered by key so that
// every listing and every walk over it is deterministic.
using TControllerDict = std::map<QString, TControllerData>;

// Six serial bytes as received.
using TContrSid = std::array<uint8_t, 6>;

// A firmware version as a controller or LAN device reports it: major and minor number.
struct TFwVersion {
    uint8_t Major = 0;
    uint8_t Minor = 0;
    // "major.minor" in decimal, as the grid and the journal show it.
    QString Text() const { return QString::number(Major) + u'.' + QString::number(Minor); }
    bool operator==(const TFwVersion &) const = default;
};

// What the controller being queried has reported, decoded from its replies into numbers;
// a field without a value was not reported. Texts are made from it where they are shown.
struct TContrdata {
    TContrSid Sid{};
    uint8_t BusAdr = 0;                  // 0: none reported
    std::optional<TFwVersion> VerFw;
    std::optional<uint8_t> TypeAp;       // access-point type code
    std::optional<uint8_t> TypeCntr;     // controller type code
    std::optional<uint32_t> Nkey;        // number of keys
    std::optional<uint8_t> Nrasp;        // key-statistics bytes
    std::optional<uint8_t> Nintr;

    // The texts of the record fields: the type name, "major.minor", decimal numbers; empty
    // for what was not reported.
    QString TypeApText() const;
    QString VerFwText() const;
    static QString Decimal(const std::optional<uint8_t> &v) { return v ? QString::number(*v) : QString(); }
    static QString Decimal(const std::optional<uint32_t> &v) { return v ? QString::number(*v) : QString(); }
};

// One log line, without line break or prefix.
using TLogProc = std::function<void(const QString &log)>;
// A progress report: step cnt of total (total -1: total unchanged; 0,"",0 ends the run).
using TSetPrgProc = std::function<void(int cnt, const QString &Text, int total)>;
