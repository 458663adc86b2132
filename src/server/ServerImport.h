// How the import turns the server's driver list into controller records.
#pragma once

#include "ControllerRecords.h"
#include "LNetworkService.h"

#include <QStringList>

#include <functional>
#include <map>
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

// Asks the converter at an IP address for its identity; returns its LAN device key, or
// an empty text when it did not answer.
using TConverterQuery = std::function<QString(TIpv4 ip)>;

// The walk over the server's driver list, taken one driver at a time as the reply is read
// so that only converters and controllers are kept. Converter queries are gathered in the
// order the converters are met and answered afterwards, all at once.
class TDriverWalk {
public:
    // The next driver of the list.
    void Take(const LDriverFullInfo &d);
    // The address of each converter query, in the order they are due.
    const std::vector<TIpv4> &Queries() const { return FQueries; }
    // One record per controller driver, keyed by its driver Id, addressed through its
    // parent converter; answers[i] is the LAN device key that query i found (empty: none).
    // Texts from the server are cut to what is shown and stored.
    // A controller whose bus address is not one (BusAddressFault) is left out and named
    // in Refused.
    TControllerDict Finish(const std::vector<QString> &answers);
    // The controllers Finish left out: the name shown for each, the message why.
    struct TRefused {
        QString Name;
        QString Why;
    };
    const std::vector<TRefused> &Refused() const { return FRefused; }
    // The converters whose address Finish found not to be one (BadIpFormatOf): their
    // controllers are kept without an address.
    const std::vector<TRefused> &BadConverters() const { return FBadConverters; }

private:
    struct TConverter {
        std::optional<TIpv4> Ip;  // none: the server's text is no address
        qsizetype Query = 0;
    };
    std::map<QString, TConverter> FConverters;
    TControllerDict FControllers;  // ConvId holds the parent's driver Id until Finish
    std::vector<TIpv4> FQueries;
    std::map<QString, QString> FBadBus;  // driver Id to its bus address text as the server sent it
    std::map<QString, QString> FBadAddress;  // converter driver Id to its address text
    std::vector<TRefused> FRefused;
    std::vector<TRefused> FBadConverters;
};

// The walk over a whole list, each converter queried in list order as it is met.
TControllerDict ControllerRecordsFromDrivers(const std::vector<LDriverFullInfo> &drivers, const TConverterQuery &query);
