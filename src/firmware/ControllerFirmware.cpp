// Controller firmware update: the image goes out page by page in class-7 blocks.
#include "FirmwareBlocks.h"
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"

#include <QThread>

#include <algorithm>
#include <cstring>

using namespace zv;

// The image buffer is allocated once per engine and zeroed; FEndHex starts at 0, so a first
// transfer with Ms null fails before sending anything.
TZvFirmwareEngine::TZvFirmwareEngine() : FArrHex(std::make_unique<TArrHex>())
{
    FArrHex->fill(0);
}

TZvFirmwareEngine::TZvFirmwareEngine(std::unique_ptr<TTransport> transport)
    : TZvEngineCore(std::move(transport)), FArrHex(std::make_unique<TArrHex>())
{
    FArrHex->fill(0);
}

// With Ms given, the bytes after the file head are copied into the buffer, and FEndHex keeps their
// length for later calls with Ms null; a file of the head alone, or shorter, gives length 0 and
// fails. Blocks from NextFwBlock then go out one per exchange until the image-end block is
// accepted, a stop, a failed exchange, a fatal status or too many rejected end blocks; FFwEnd and
// the last flash event tell which.
bool TZvFirmwareEngine::ContrFwUpdate(const TTarget &To, const QByteArray *Ms)
{
    FNet.Open();
    FFwEnd = TTransferEnd::Failed;
    const TTarget target{To.Ip, To.Bus};
    const QString Ip = To.Ip.Text();
    const uint8_t BusAdr = To.Bus;
    // The waits of this transfer, as the options give them when it starts.
    const TExchangeWait dataWait{Options().FwDataWaitMs, MaxTransmissions};
    const TExchangeWait endWait{Options().FwEndWaitMs, MaxTransmissions};
    auto status = [&](TFlashEvent::State state) { ReportFlash(*this, FlashEvent(target, -1, state)); };

    if (Ms != nullptr) {
        const qsizetype imageSize = Ms->size() - fw::FileHeadSize;
        if (imageSize > static_cast<qsizetype>(FArrHex->size())) {
            // Refused whole: a truncated image would brick the controller.
            WriteLog(QStringLiteral("! Образ прошивки %1 байт больше допустимых %2 байт IP: %3 Адр: %4")
                         .arg(imageSize)
                         .arg(FArrHex->size())
                         .arg(Ip)
                         .arg(BusAdr));
            // Clearing FEndHex also makes a later call with Ms null fail instead of resending the
            // image loaded before.
            FEndHex = 0;
            FFwEnd = TTransferEnd::Refused;
            status(TFlashEvent::State::Failed);
            return false;
        }
        FEndHex = static_cast<int>(std::max<qsizetype>(imageSize, 0));
        if (FEndHex > 0)
            std::memcpy(FArrHex->data(), Ms->constData() + fw::FileHeadSize, static_cast<size_t>(FEndHex));
    }
    if (FEndHex <= 0) {
        status(TFlashEvent::State::Failed);
        return false;
    }
    // One resolution for the whole transfer.
    TNetPeer device;
    if (!ResolveDevice(To, device)) {
        status(TFlashEvent::State::Failed);
        return false;
    }

    const int end = FEndHex;
    // step is end divided by ProgressSteps, rounded up; each time pos passes mark a progress event
    // goes out, percent grows by 10 and mark moves on by step.
    const int step = (end + fw::ProgressSteps - 1) / fw::ProgressSteps;
    int mark = 0;
    int percent = 0;
    int retry = 0;
    int pos = 0;
    if (NeedLog())
        WriteLog(QStringLiteral("Запись программы в DF %1 %2").arg(Ip).arg(BusAdr));

    bool accepted = false;
    bool answered = false;
    int acked = 0;  // the furthest position the controller answered for
    TTransferEnd ending = TTransferEnd::Failed;
    for (;;) {
        if (FStop.Stopped()) {
            FFwEnd = TTransferEnd::Stopped;
            status(TFlashEvent::State::Stopped);
            return false;
        }
        const TFwBlock block = NextFwBlock(pos, end, FArrHex->data());
        // End blocks wait FwEndWaitMs and the others FwDataWaitMs, both taken once at the start.
        const bool endBlock = IsFwEndBlock(block.Cmd);
        const TCanResult exchange = CanExchange(device, BusAdr, can::ClassFirmware, block.Data.data(), block.Len,
                                                block.Cmd, 0, true, endBlock ? endWait : dataWait);
        const TCanReply &reply = exchange.Reply;
        if (!exchange.Ok) {
            // An exchange that the stop cut short ends the run as stopped, not as failed.
            if (FStop.Stopped()) {
                FFwEnd = TTransferEnd::Stopped;
                status(TFlashEvent::State::Stopped);
                return false;
            }
            // The controller never answered a page's end: nobody there, or a controller
            // that keeps silent (the LAN device alone acknowledges the other blocks).
            if (!answered)
                ending = TTransferEnd::NoAnswer;
            break;
        }
        // Only an end block that got through counts as an answer, because the data blocks are
        // acknowledged by the LAN device and not by the controller.
        answered = answered || endBlock;
        pos += block.N;

        bool report = true;
        if (endBlock) {
            // pageBack moves back one PageSize from the already advanced position, not below 0, so
            // that stretch is sent again.
            const auto pageBack = [&] { pos = pos < fw::PageSize ? 0 : pos - fw::PageSize; };
            if (reply.Cmd != can::CmdStatus) {
                ++retry;
                if (NeedLog())
                    WriteLog(QStringLiteral("Повтор блока %1 %2").arg(pos).arg(Ip));
                // Once retry reaches MaxEndRetries the loop ends, with ending still Failed.
                if (retry >= fw::MaxEndRetries)
                    break;
                pageBack();
                report = false;
            } else {
                retry = 0;
                if (reply.Cls == can::ClassInfo && reply.Kind == TCanReplyKind::Status) {
                    if (reply.Code >= fw::FirstFatalStatus) {
                        WriteLog(QStringLiteral("! %1 IP: %2 Адр: %3").arg(ContrErrTextOf(reply.Code), Ip).arg(BusAdr));
                        ending = TTransferEnd::Refused;
                        break;
                    }
                    // A non-fatal status sends the page again and counts as one retry toward the
                    // limit.
                    retry = 1;
                    pageBack();
                } else if (block.Cmd == can::CmdImageEnd && pos >= end) {
                    accepted = true;
                }
            }
        }
        // acked only grows, so bytes sent again after pageBack reach FAckedProc once.
        if (pos > acked) {
            if (FAckedProc)
                FAckedProc(pos - acked);
            acked = pos;
        }
        // A rejected end block reports no progress.
        if (report && pos > mark) {
            ReportFlash(*this, ProgressEvent(target, -1, percent));
            percent += 10;
            mark += step;
        }
        if (accepted)
            break;
    }
    FFwEnd = accepted ? TTransferEnd::Accepted : ending;
    // NoAnswer gets its own event with the status text; every other ending reports Done or Failed,
    // depending on acceptance.
    if (ending == TTransferEnd::NoAnswer)
        ReportFlash(*this, FlashEvent(target, -1, TFlashEvent::State::NoAnswer, QString::fromUtf8(zv::status::NoAnswer)));
    else
        status(accepted ? TFlashEvent::State::Done : TFlashEvent::State::Failed);
    return accepted;
}

bool TZvFirmwareEngine::ContrFwUpdate(const TTarget &To, const QByteArray *Ms, bool RbChan0, bool RbChan1,
                                      bool RbChan2)
{
    // With no channel chosen this is the controller transfer.
    if (!RbChan0 && !RbChan1 && !RbChan2)
        return ContrFwUpdate(To, Ms);

    if (Ms != nullptr)
        FMsRdr = *Ms;  // shares the caller's bytes; nothing here ever writes them
    const bool chosen[rbus::Channels] = {RbChan0, RbChan1, RbChan2};
    bool allDone = true;
    for (uint8_t c = 0; c < rbus::Channels; ++c) {
        if (!chosen[c])
            continue;
        QString text;
        // The call stands before && so every chosen channel is flashed even after one fails; the
        // result is true only when all of them were.
        allDone = FlashReaderChannel(To, c, false, text) && allDone;
    }
    return allDone;
}
