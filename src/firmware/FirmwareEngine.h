// Controller and reader flashing, the RBus relay and the service commands: the engine's
// operations of firmware/.
#pragma once

#include "FlashEvent.h"
#include "FlashOutcome.h"
#include "ZvEngineCore.h"
#include "ZvProtocol.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

// Controller firmware image buffer.
using TArrHex = std::array<uint8_t, zv::ArrHexSize>;
// One datagram of the RBus-over-LAN relay to readers.
using TRBusOverLanBuf = std::array<uint8_t, zv::RBusDatagramSize>;

class TZvFirmwareEngine : public virtual TZvEngineCore {
public:
    TZvFirmwareEngine();

    // Flashes the controller BusAdr behind Ip with the firmware file Ms (4-byte head, then
    // the image); Ms null flashes the image this engine loaded before.
    bool ContrFwUpdate(const QString &Ip, uint8_t BusAdr, const QByteArray *Ms);
    // With every channel flag false the call above; otherwise the readers on the chosen
    // RBus channels of the LAN controller Ip are flashed with Ms (null: the file loaded before).
    bool ContrFwUpdate(const QString &Ip, uint8_t BusAdr, const QByteArray *Ms, bool RbChan0, bool RbChan1,
                       bool RbChan2);
    bool RdrUpdateFw(const QString &Ip, uint8_t BusAdr, uint8_t RbChan);
    static uint8_t RdrUpdCRC(uint8_t C, uint8_t oldCRC);
    static uint8_t RdrCheckCRC(TRBusOverLanBuf ar, int len, int pos);
    int LanReadWrite(const QString &Ip, uint8_t RbChan, TRBusOverLanBuf bfTx, int TxN, TRBusOverLanBuf &bfRx);
    bool GetRdrData(const QString &Ip, uint8_t RbusChan, QString &ReadersData);
    // The reader's information word itself: type code in the top byte, firmware major and
    // minor in the two lowest (RdrInfoToStr renders it).
    bool ReadRdrInfo(const QString &Ip, uint8_t RbusChan, uint32_t &V);
    static QString RdrInfoToStr(uint32_t V);
    bool ContrReboot(const QString &Ip, uint8_t BusAdr, uint8_t PwrChan);
    // Throws std::invalid_argument for a key text without digits or beyond 64 bits.
    bool SendKey(const QString &Ip, uint8_t BusAdr, bool IsExit, bool IsFace, const QString &Key);

    // Reply waits of the controller firmware transfer; tests of other things lower them.
    int FFwDataTimeOut = zv::fw::DataTimeOutMs;
    int FFwEndTimeOut = zv::fw::EndTimeOutMs;
    // After an accepted image: how long the controller may take to answer again.
    int FVerifyTimeOut = zv::fw::VerifyTimeOutMs;

    // Verification of a flash: the controller's firmware version, as the search writes
    // Fw, by one information query; false when it does not answer.
    bool ReadContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw);
    // Repeats that query every VerifyQueryMs until the controller answers or
    // FVerifyTimeOut ends (or a stop), taking a version reply to any of the queries;
    // the last query is awaited FIpTxRxTimeOut. True with Fw when it answered.
    bool AwaitContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw);
    // One reader channel of the reader branch of ContrFwUpdate: the transfer between the
    // channel pauses, then the reader's information. Without verify the channel's line
    // ends with that text, as ever; with verify it ends "Проверено: " + text or
    // "Нет ответа после прошивки" after a transfer that ended "Завершено", and a failed
    // transfer keeps its own status. Returns whether the transfer ended "Завершено";
    // Info gets the reader text (empty: no answer).
    bool FlashReaderChannel(const QString &Ip, uint8_t BusAdr, uint8_t RbChan, bool verify, QString &Info);

    // Events of the firmware operations; without it their status lines go to the log.
    TFlashEventProc FFlashEventProc;
    // Image bytes that the device newly acknowledged during a transfer (controller or
    // reader), as they come, on the engine's thread; a block sent again is not counted twice.
    std::function<void(qint64 bytes)> FAckedProc;
    // How the last controller transfer (ContrFwUpdate) ended.
    TTransferEnd FFwEnd = TTransferEnd::Failed;
    // How the last reader channel's transfer (and its check, FlashReaderChannel) ended:
    // the worker's verdict of that channel.
    TFlashVerdict FRdrEnd{TFlashResult::Failed, TFlashEvent::State::Failed, {}};

    std::unique_ptr<TArrHex> FArrHex;
    int FEndHex = 0;
    QByteArray FMsRdr;
    QByteArray FLastRelayRequest;
};
