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
// The discovery request: every LAN device answers these two bytes with its description.
inline constexpr uint8_t DiscoveryRequest[DiscoveryRequestSize] = {'Z', 'V'};
inline constexpr int DiscoveryShortReplySize = 30;
inline constexpr int DiscoveryLongReplySize = 46;
inline constexpr int NetPacketSize = 42;
inline constexpr int RBusDatagramSize = 40;

// Waits, in milliseconds.
inline constexpr int DefaultIpTxRxTimeOutMs = 1500;  // one CAN reception
inline constexpr int EnumFirstAnnouncementMs = 300;  // enumeration acknowledged first: for a first announcement
inline constexpr int BroadcastListenMs = 2000;       // broadcast discovery, per interface
inline constexpr int UnicastDiscoveryWaitMs = 1500;  // discovery by address; a range: after its last request
inline constexpr int RangeRequestsPerMs = 4;          // a range: at most this many discovery requests a millisecond
inline constexpr int ConfirmRepeatMs = 500;          // new settings: discovery repeated at the new address
inline constexpr int ConfirmTimeOutMs = 10000;       // new settings: until the device answers there
inline constexpr int SoapConnectTimeoutMs = 5000;    // server import: until the request is sent
inline constexpr int SoapReceiveTimeoutMs = 20000;   // server import: from the request to the reply

// The sum-to-zero checksum of the discovery reply, the settings packet and the CAN request:
// a last byte that brings the sum of all bytes to 0 modulo 256.
inline constexpr unsigned ByteSum(const uint8_t *p, std::size_t n)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += p[i];
    return sum;
}
// The byte that completes bytes summing to sum.
inline constexpr uint8_t ZeroSumByte(unsigned sum)
{
    return static_cast<uint8_t>(0x100 - (sum & 0xFF));
}
inline constexpr bool SumsToZero(const uint8_t *p, std::size_t n)
{
    return (ByteSum(p, n) & 0xFF) == 0;
}

// Bus addresses of controllers; 0 is no controller's.
inline constexpr int MinBusAdr = 1;
inline constexpr int MaxBusAdr = 255;

// Datagrams left over from an earlier exchange that are dropped before a new one, at most.
inline constexpr int StaleDatagramsMax = 256;

// The most addresses one range or block of a search by address may name.
inline constexpr int MaxRangeAddresses = 4096;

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

// Controller firmware transfer: class-7 blocks, pages of 256 bytes.
namespace fw {
inline constexpr int FileHeadSize = 4;       // head of a controller .bin, never sent
inline constexpr int PageSize = 256;
inline constexpr int PageStartBytes = 5;     // image bytes in a page-start block
inline constexpr int DataBytes = 7;          // image bytes in a data block
inline constexpr int EndBytes = 6;           // image bytes in a page-end or image-end block
inline constexpr int PageEndOffset = 250;    // low byte of the position where a page-end block starts
inline constexpr int DataTimeOutMs = 5000;   // reply wait for page-start and data blocks
inline constexpr int EndTimeOutMs = 10000;   // reply wait for page-end and image-end blocks
inline constexpr int MaxEndRetries = 10;     // end blocks in a row without reply 31
inline constexpr uint8_t FirstFatalStatus = 11;  // status codes from here on end the run
inline constexpr int ProgressSteps = 10;
inline constexpr int VerifyTimeOutMs = 30000;  // after an accepted image: until the controller answers again
inline constexpr int VerifyQueryMs = 125;      // while waiting: one version query this often
}  // namespace fw

// The RBus-over-LAN relay to readers and the readers' boot loader.
namespace rbus {
inline constexpr uint8_t RelayRequest = 0xAA;
inline constexpr uint8_t CloseRequest = 0xAB;
inline constexpr uint8_t CloseChannel = 0xFF;
inline constexpr int DatagramHead = 2;       // request byte and channel before the RBus frame
inline constexpr int MaxFrame = 38;
inline constexpr int ReplyFrameCopy = 36;    // reply bytes 2..37 land in the reply buffer
inline constexpr int Channels = 3;

inline constexpr uint8_t CmdWriteBlock = 0x0B;
inline constexpr uint8_t CmdResume = 0x0C;
inline constexpr uint8_t CmdEnterBoot = 0x0D;
inline constexpr uint8_t CmdLeaveBoot = 0x0E;
inline constexpr uint8_t CmdInfo = 0x0F;
inline constexpr uint8_t ErrorReplyBit = 0x80;
inline constexpr uint8_t AckPayload = 6;       // a len-1 reply with this byte acknowledges
inline constexpr uint8_t StatusPause = 1;
inline constexpr uint8_t StatusEndOfLoading = 5;
inline constexpr uint8_t ResumeAccepted = 0x0B;
inline constexpr int BlockReplyLen = 7;        // status, block number low, high
inline constexpr int BlockSize = 32;
inline constexpr int InfoWordOffset = 8;       // information word in the reply datagram
inline constexpr int InfoPayloadMin = 8;       // payload bytes of an information reply, at least

inline constexpr uint8_t ErrModel = 1;
inline constexpr uint8_t ErrDevice = 2;
inline constexpr uint8_t ErrGoingInBoot = 3;
inline constexpr uint8_t ErrDecodeBlock = 8;
inline constexpr uint8_t ErrNumBlock = 10;
inline constexpr uint8_t ErrCsBlock = 11;

inline constexpr int MaxConQual = 5;
inline constexpr int PauseUnitMs = 10;         // relay pause: (5 - link quality) x this
inline constexpr int RelayReplyMs = 2000;
inline constexpr int InfoReplyMs = 1500;
inline constexpr int InfoAttempts = 3;
inline constexpr int AfterCloseMs = 200;
inline constexpr int BootAttempts = 3;
inline constexpr int BootRetryMs = 500;
inline constexpr int BootSettleMs = 1000;
inline constexpr int BlockAttempts = 3;
inline constexpr int PauseWaitMs = 50;
inline constexpr int ResumeAttempts = 3;
inline constexpr int EndOfLoadingWaitMs = 500;
inline constexpr int AppAttempts = 2;
inline constexpr int AppRetryMs = 500;
inline constexpr int AppSettleMs = 1000;
inline constexpr int ChannelPauseMs = 1000;    // before and after flashing one channel
inline constexpr int ProgressSteps = 10;
}  // namespace rbus

// Service commands.
namespace service {
inline constexpr uint8_t PwrChanController = 255;  // reboot the whole controller
inline constexpr int KeyBytes = 6;                 // lowest 48 bits of the key number
}  // namespace service

// Searches: LAN devices served at once, each on a thread of its own that mostly waits
// for its devices, so their number does not follow the flashing workers.
namespace search {
inline constexpr int MaxWorkers = 256;
}  // namespace search

// Firmware workers.
namespace worker {
inline constexpr int LanSidePauseMs = 1000;  // before the LAN-side controller of an address
inline constexpr int DefaultCount = 30;
inline constexpr int MaxCount = 100;
inline constexpr int DefaultConQual = 3;
// A campaign tries a target that ended without an answer or with an exchange failure this
// many times more, after the rest and a pause.
inline constexpr int DefaultRetries = 1;
inline constexpr int MaxRetries = 10;
inline constexpr int RetryPauseMs = 5000;
}  // namespace worker

}  // namespace zv
