// Controller and reader flashing, the RBus relay and the service commands: the engine's
// operations of firmware/.
#pragma once

#include "FlashEvent.h"
#include "FlashOutcome.h"
#include "RBusFrame.h"
#include "ZvEngineCore.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

// Controller firmware image buffer.
using TArrHex = std::array<uint8_t, zv::ArrHexSize>;
// One datagram of the RBus-over-LAN relay to readers.
using TRBusOverLanBuf = std::array<uint8_t, zv::RBusDatagramSize>;

class TZvFirmwareEngine : public virtual TZvEngineCore {
public:
    TZvFirmwareEngine();
    // An engine on another endpoint than its own UDP socket (a worker's, see MakeTransport).
    explicit TZvFirmwareEngine(std::unique_ptr<TTransport> transport);

    // Flashes the controller To with the firmware file Ms (4-byte head, then the image);
    // Ms null flashes the image this engine loaded before. The blocks wait as the options
    // say (FwDataWaitMs, FwEndWaitMs).
    bool ContrFwUpdate(const TTarget &To, const QByteArray *Ms);
    // With every channel flag false the call above; otherwise the readers on the chosen
    // RBus channels of the LAN controller To are flashed with Ms (null: the file loaded before).
    bool ContrFwUpdate(const TTarget &To, const QByteArray *Ms, bool RbChan0, bool RbChan1, bool RbChan2);
    bool RdrUpdateFw(const TTarget &To, uint8_t RbChan);
    static uint8_t RdrUpdCRC(uint8_t C, uint8_t oldCRC);
    static uint8_t RdrCheckCRC(TRBusOverLanBuf ar, int len, int pos);
    int LanReadWrite(const TTarget &To, uint8_t RbChan, TRBusOverLanBuf bfTx, int TxN, TRBusOverLanBuf &bfRx);
    // One relay step: the request frame to the reader on channel RbChan behind To, and
    // its reply, decoded; nothing when no reply came within the relay's wait.
    std::optional<TRBusReply> RelayExchange(const TTarget &To, uint8_t RbChan, const QByteArray &frame);
    bool GetRdrData(const TTarget &To, uint8_t RbusChan, QString &ReadersData);
    // The reader's information word itself: type code in the top byte, firmware major and
    // minor in the two lowest (RdrInfoToStr renders it).
    bool ReadRdrInfo(const TTarget &To, uint8_t RbusChan, uint32_t &V);
    static QString RdrInfoToStr(uint32_t V);
    bool ContrReboot(const TTarget &To, uint8_t PwrChan);
    // Throws std::invalid_argument for a key text without digits or beyond 64 bits.
    bool SendKey(const TTarget &To, bool IsExit, bool IsFace, const QString &Key);

    // Verification of a flash: the controller's firmware version, as the search writes
    // Fw, by one information query; false when it does not answer.
    bool ReadContrFw(const TTarget &To, QString &Fw);
    // Repeats that query every VerifyQueryMs until the controller answers or the options'
    // VerifyWaitMs ends (or a stop), taking a version reply to any of the queries; the
    // last query is awaited the options' ReplyWaitMs. True with Fw when it answered.
    bool AwaitContrFw(const TTarget &To, QString &Fw);
    // One reader channel of the reader branch of ContrFwUpdate: the transfer between the
    // channel pauses, then the reader's information. Without verify the channel's line
    // ends with that text, as ever; with verify it ends "Проверено: " + text or
    // "Нет ответа после прошивки" after a transfer that ended "Завершено", and a failed
    // transfer keeps its own status. Returns whether the transfer ended "Завершено";
    // Info gets the reader text (empty: no answer).
    bool FlashReaderChannel(const TTarget &To, uint8_t RbChan, bool verify, QString &Info);

    // Events of the firmware operations; without it their status lines go to the log.
    const TFlashEventProc &flashEventProc() const { return FFlashEventProc; }
    void setFlashEventProc(TFlashEventProc proc) { FFlashEventProc = std::move(proc); }
    // Image bytes that the device newly acknowledged during a transfer (controller or
    // reader), as they come, on the engine's thread; a block sent again is not counted twice.
    void setAckedProc(std::function<void(qint64 bytes)> proc) { FAckedProc = std::move(proc); }
    // The reader image that reader flashing without a file of its own sends.
    void setReaderImage(const QByteArray &file) { FMsRdr = file; }
    // How the last controller transfer (ContrFwUpdate) ended.
    TTransferEnd FwEnd() const { return FFwEnd; }
    // How the last reader channel's transfer (and its check, FlashReaderChannel) ended:
    // the worker's verdict of that channel.
    const TFlashVerdict &RdrEnd() const { return FRdrEnd; }

private:
    TFlashEventProc FFlashEventProc;
    std::function<void(qint64 bytes)> FAckedProc;
    TTransferEnd FFwEnd = TTransferEnd::Failed;
    TFlashVerdict FRdrEnd{TFlashResult::Failed, TFlashEvent::State::Failed, {}};

    std::unique_ptr<TArrHex> FArrHex;
    int FEndHex = 0;
    QByteArray FMsRdr;
    // The last relay request, to tell a repeat from a new one without building a copy.
    TRBusOverLanBuf FLastRelayRequest{};
    bool FRelayRequested = false;
};
