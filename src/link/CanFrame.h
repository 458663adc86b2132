// The CAN frame, its 16-byte datagram and the decoding of replies: pure functions.
#pragma once

#include "ControllerRecords.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// One CAN frame as the engine builds it.
struct TCanMsg {
    uint32_t Id = 0;
    std::array<uint8_t, 8> Data{};
    uint8_t Len = 0;
    uint16_t IdType = 0;  // 0: standard identifier, 4: extended identifier
};

// What a decoded reply told (the numbers are those the reply table gives them).
enum class TCanReplyKind : uint8_t {
    None = 0,               // nothing the caller reads from the reply kind (key statistics, other frames)
    HighSerial = 1,         // class 3: the high serial part of an announcement
    Identification = 2,     // class 3: bus address, access-point type and version
    TypeAndSerial = 3,      // class 6, command 3: controller type and serial
    AddressAndVersion = 4,  // class 6, command 4: bus address, access-point type and version
    Status = 31,            // class 6 or 7: a status reply
};

// What the receive routine decoded, for the caller of an exchange.
struct TCanReply {
    uint8_t Cls = 0;  // class of the decoded reply: 3, 6 or 7; 0 when nothing was decoded
    TCanReplyKind Kind = TCanReplyKind::None;
    uint8_t Code = 0;  // status code of a class-6 status reply
    uint8_t Cmd = 0;   // command byte of the last extended frame received
};

// How one wait of an exchange ended.
enum class TCanHeard {
    Silence,          // the wait is over (its deadline, a stop, a device that keeps misnumbering)
    Acknowledgement,  // the exchange's acknowledgement
    Answer,           // a frame that answers what was asked
};

using TCanDatagram = std::array<uint8_t, 16>;

// Fields of an extended identifier.
struct TCanId {
    uint8_t cls;
    uint8_t bus;
    uint8_t sub;
    uint8_t param;
    uint8_t cmd;
};
TCanId SplitExtendedId(uint32_t id);
// The identifier of a received 16-byte datagram (bytes 4..7, low byte first) split into
// its fields; nothing for a standard frame, which is never a reply.
std::optional<TCanId> ReadExtendedId(const uint8_t *buf16);

// Builds the frame of one request: extended frames carry the checksum in data byte 0 and
// at most 7 payload bytes; standard frames carry up to 8 payload bytes and no checksum.
TCanMsg MakeCanMsg(uint8_t BusAdr, uint8_t Cls, const uint8_t *Data, uint8_t DataLen, uint8_t Cmd,
                   uint8_t Flags, bool Ext);
// Checksum of an extended request: two's complement of bus address + parameter byte +
// command + data bytes 1..Len-1.
uint8_t CanChecksum(const TCanMsg &msg);
// The 16-byte datagram of a frame with its sequence number.
void CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16);
// The sequence number after last: 65535 wraps so that 0 is never sent.
uint16_t NextSeq(uint16_t last);

// Acknowledgement of the datagram with sequence number seq?
bool IsAckFor(const uint8_t *buf4, uint16_t seq);
uint16_t AckSeq(const uint8_t *buf4);

// Outcome of decoding one received 16-byte datagram.
enum class TFrameEffect {
    Decoded,     // a reply of the exchange: the wait may end on it
    Ignored,     // not for this exchange: disturbs the wait
    Announcement // a class-3 low-serial announcement: collection mode starts
};

// Decodes a received 16-byte datagram for an exchange with bus address busAdr, updating
// the reply descriptor, the controller data and the serial list as the reply table says.
TFrameEffect DecodeCanReply(const uint8_t *buf16, uint8_t busAdr, TCanReply &reply, TContrdata &data,
                            std::vector<TContrSid> &sidList);

// What one exchange gives back: whether it completed, the reply descriptor, what the
// controller reported about itself, and the serials that an enumeration collected.
struct TCanResult {
    bool Ok = false;
    // The LAN device acknowledged the datagram (its CAN side answers).
    bool Acknowledged = false;
    TCanReply Reply;
    TContrdata Contr;
    std::vector<TContrSid> SidList;
};

// What one exchange asked, for telling its answers from every other frame on the line.
struct TCanAsked {
    uint8_t Cls = 0;
    uint8_t Cmd = 0;
    uint8_t BusAdr = 0;
    uint8_t DataLen = 0;
    bool Ext = false;
};

// The kind of frame a request is answered with.
enum class TCanAnswer {
    None,            // the acknowledgement alone (firmware blocks, test key, reboot)
    Announcements,   // enumeration: class-3 announcements, low and high serial parts
    Identification,  // identification by low serial bytes: one class-3 sub-code 2 frame
    Reply            // a frame of the command's class and command (or status 31) from its bus address
};
TCanAnswer ExpectedAnswer(const TCanAsked &asked);

// Does a received 16-byte datagram answer the request: an extended frame of the class and
// command asked (or the status reply 31) from the bus address asked; a page end or image
// end is answered by any class-7 frame of that controller or its status reply. Frames of
// other buses, classes and commands do not.
bool CanReplyAnswers(const uint8_t *buf16, const TCanAsked &asked);
