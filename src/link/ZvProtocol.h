// Protocol constants of the equipment: ports, sizes and every wait in one place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

// Every datagram to a LAN device goes to this UDP port.
inline constexpr uint16_t DevicePort = 5001;
inline constexpr char BroadcastAddress[] = "255.255.255.255";

// Datagram sizes on port 5001; the receive buffer holds the longest of them.
inline constexpr int RxBufSize = 101;
inline constexpr int CanDatagramSize = 16;
inline constexpr int AckSize = 4;
inline constexpr int DiscoveryRequestSize = 2;
inline constexpr int DiscoveryShortReplySize = 30;
inline constexpr int DiscoveryLongReplySize = 46;
inline constexpr int NetPacketSize = 42;
inline constexpr int RBusDatagramSize = 40;

// Waits, in milliseconds.
inline constexpr int DefaultIpTxRxTimeOutMs = 1500;  // one CAN reception
inline constexpr int BroadcastListenMs = 2000;       // broadcast discovery, per interface
inline constexpr int UnicastDiscoveryWaitMs = 1500;  // discovery by address
inline constexpr int SoapConnectTimeoutMs = 5000;    // server import: until the request is sent
inline constexpr int SoapReceiveTimeoutMs = 20000;   // server import: from the request to the reply

// A CAN datagram is sent at most this many times before the exchange fails.
inline constexpr int MaxTransmissions = 4;

// Controller firmware image buffer: three 64 KiB pages.
inline constexpr std::size_t ArrHexSize = 3 * 65536;

// Serial texts of controllers start with this fixed high part.
inline constexpr char ControllerSidPrefix[] = "00-03-FF-";

// CAN command classes and commands used by the tool.
namespace can {
inline constexpr uint8_t ClassService = 1;
inline constexpr uint8_t ClassEnum = 3;
inline constexpr uint8_t ClassInfo = 6;
inline constexpr uint8_t ClassFirmware = 7;

inline constexpr uint8_t CmdEnumerate = 0;
inline constexpr uint8_t CmdTypeAndSerial = 3;
inline constexpr uint8_t CmdAddressAndVersion = 4;
inline constexpr uint8_t CmdKeyStatistics = 9;
inline constexpr uint8_t CmdStatus = 31;        // status reply; also the test key in class 1
inline constexpr uint8_t CmdTestKey = 31;
inline constexpr uint8_t CmdReboot = 33;
inline constexpr uint8_t CmdPageStart = 29;
inline constexpr uint8_t CmdData = 19;
inline constexpr uint8_t CmdPageEnd = 20;
inline constexpr uint8_t CmdImageEnd = 21;

// Sub-codes of class-3 frames (identifier bits 16-17).
inline constexpr uint8_t SubSerialLow = 0;
inline constexpr uint8_t SubSerialHigh = 1;
inline constexpr uint8_t SubIdentification = 2;
inline constexpr uint8_t SubOther = 3;

inline constexpr uint8_t ExtendedFlag = 0x80;  // byte 3 of the datagram
inline constexpr uint16_t IdTypeStandard = 0;
inline constexpr uint16_t IdTypeExtended = 4;
}  // namespace can

}  // namespace zv
