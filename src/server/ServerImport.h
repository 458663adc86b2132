// How the import turns the server's driver list into controller records.
#pragma once

#include "ControllerRecords.h"
#include "LNetworkService.h"

#include <functional>
#include <vector>

namespace imp {
// A LAN-CAN converter driver has exactly this type text.
inline constexpr char ConverterDriverType[] =
    "Brenmoor.Zorvan.Driver.Acs.LanCanConverterDriver, Zorvan.Driver.Acs, Version=1.0.0.0, Culture=neutral, "
    "PublicKeyToken=null";
// A controller driver's type contains this text.
inline constexpr char ControllerDriverMark[] = "CanController";
inline constexpr char IpAddressProperty[] = "IpAddress";
inline constexpr char HardwareNameProperty[] = "HardwareName";
inline constexpr char BusAddressProperty[] = "BusAddress";
// The variable read by the connection test.
inline constexpr char VersionVariable[] = "Version";
}  // namespace imp

// A LAN device's addresses, as the import gathers them.
struct TConvData {
    QString Ip;
    QString MAC;
};

// Asks the converter at an IP address for its identity; returns its LAN device key, or
// an empty text when it did not answer.
using TConverterQuery = std::function<QString(const QString &ip)>;

// One record per controller driver, keyed by its driver Id, addressed through its
// parent converter; converters are queried in list order as they are met.
TControllerDict ControllerRecordsFromDrivers(const std::vector<LDriverFullInfo> &drivers, const TConverterQuery &query);
