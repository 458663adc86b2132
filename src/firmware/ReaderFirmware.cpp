// Reader firmware update through the RBus-over-LAN relay: boot loader, 32-byte blocks,
// pauses, and the return to the application.
#include "FirmwareStatus.h"
#include "RBusFrame.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"


#include <cstring>

using namespace zv;

namespace {

TRBusOverLanBuf toBuf(const QByteArray &frame)
{
    TRBusOverLanBuf b{};
    std::memcpy(b.data(), frame.constData(), static_cast<size_t>(std::min<qsizetype>(frame.size(), b.size())));
    return b;
}

bool isAck(const TRBusOverLanBuf &r, int n)
{
    return n > 0 && r[1] == 1 && r[2] == rbus::AckPayload;
}

bool isErrorReply(const TRBusOverLanBuf &r)
{
    return (r[0] & rbus::ErrorReplyBit) != 0;
}

uint16_t replyBlock(const TRBusOverLanBuf &r)
{
    return static_cast<uint16_t>(r[3] | (r[4] << 8));
}

}  // namespace

bool TZvFirmwareEngine::RdrUpdateFw(const TTarget &To, uint8_t RbChan)
{
    const QString &Ip = To.Ip;
    const uint8_t BusAdr = To.Bus;
    FRdrEnd = TFlashVerdict{TFlashResult::Failed, TFlashEvent::State::Failed, QString::fromUtf8(status::UnknownError)};
    if (FMsRdr.isEmpty())
        return false;
    const QByteArray file = FMsRdr;
    const int size = static_cast<int>(file.size());
    const TTarget target{Ip, BusAdr};
    auto status = [&](TFlashEvent::State state, const QString &text = {}) {
        const TFlashEvent e = FlashEvent(target, RbChan, state, text);
        // How the transfer ended, as a value: its final state decides the channel's verdict.
        using S = TFlashEvent::State;
        if (state == S::Done || state == S::Failed || state == S::BootFailed || state == S::Stopped)
            FRdrEnd = TFlashVerdict{state == S::Done      ? TFlashResult::Ok
                                    : state == S::Stopped ? TFlashResult::Stopped
                                                          : TFlashResult::Failed,
                                    state, e.Text};
        ReportFlash(*this, e);
    };
    auto verbose = [&](const QString &text) {
        if (NeedLog())
            WriteLog(text);
    };
    auto stopped = [&] {
        status(TFlashEvent::State::Stopped);
        verbose(QStringLiteral("! Операция прервана"));
    };

    FNet.Open();
    const int step = (size + rbus::ProgressSteps - 1) / rbus::ProgressSteps;
    int mark = 0;
    int percent = 0;
    TRBusOverLanBuf reply{};

    // Into the boot loader.
    const TRBusOverLanBuf enterBoot = toBuf(RBusFrame(rbus::CmdEnterBoot));
    for (int attempt = 0;; ) {
        if (FStop.Stopped()) {
            stopped();
            return false;
        }
        if (attempt >= rbus::BootAttempts) {
            verbose(QStringLiteral("Ошибка перехода в Boot"));
            status(TFlashEvent::State::BootFailed);
            return false;
        }
        if (++attempt > 1)
            FStop.Wait(rbus::BootRetryMs);
        const int r = LanReadWrite(To, RbChan, enterBoot, 3, reply);
        if (r <= 0) {
            verbose(QStringLiteral("Повтор команды перехода в Boot"));
        } else if (isAck(reply, r)) {
            verbose(QStringLiteral("Программа находится в Boot"));
            status(TFlashEvent::State::Boot);
            break;
        } else if (!isErrorReply(reply)) {
            verbose(QStringLiteral("Переход в Boot"));
            FStop.Wait(rbus::BootSettleMs);
        }
    }

    // The transfer. It goes back to the application only when the whole file went over
    // (or the reader itself ended the loading).
    verbose(QStringLiteral("Ждите, идет перепрошивка ..."));
    bool failed = false;
    bool stop = false;
    int N = 0;
    int attempts = 0;
    int acked = 0;  // the end of the furthest block the reader took
    for (;;) {
        if (attempts >= rbus::BlockAttempts) {
            verbose(QStringLiteral("Ошибка передачи блока N %1").arg(N));
            failed = true;
            break;
        }
        if (FStop.Stopped()) {
            stopped();
            stop = true;
            break;
        }
        ++attempts;
        // The size follows from the block number alone, so a repeated last block is
        // sent again rather than taken for the end of the file.
        const int offset = N * rbus::BlockSize;
        if (offset >= size) {
            verbose(QStringLiteral("Конец загрузки"));
            break;
        }
        const int blockSize = std::min(rbus::BlockSize, size - offset);
        const QByteArray frame = RBusWriteBlock(static_cast<uint16_t>(N), file.mid(offset, blockSize));
        const int r = LanReadWrite(To, RbChan, toBuf(frame), static_cast<int>(frame.size()), reply);
        if (r != rbus::BlockReplyLen) {
            verbose(QStringLiteral("Неверная длина ответа, повторяю"));
            continue;
        }
        const uint8_t code = reply[2];
        if (isErrorReply(reply)) {
            switch (code) {
            case rbus::ErrModel:
            case rbus::ErrDevice: {
                const QString text = code == rbus::ErrModel ? QStringLiteral("ERROR MODEL") : QStringLiteral("ERROR DEVICE");
                verbose(text);
                status(TFlashEvent::State::Failed, text);
                return false;
            }
            case rbus::ErrGoingInBoot:
                verbose(QStringLiteral("ERROR BLOCK GOING IN BOOT"));
                continue;
            case rbus::ErrDecodeBlock:
                verbose(QStringLiteral("ERROR DECODE BLOCK"));
                continue;
            case rbus::ErrNumBlock:
                verbose(QStringLiteral("ERROR NUM BLOCK %1").arg(N));
                continue;
            case rbus::ErrCsBlock:
                verbose(QStringLiteral("ERROR CS BLOCK"));
                continue;
            default:
                status(TFlashEvent::State::Failed, QString::fromUtf8(status::UnknownError));
                failed = true;
                break;
            }
            break;
        }
        attempts = 0;
        if (code == rbus::StatusPause) {
            verbose(QStringLiteral("Запросил паузу для блока N %1").arg(N));
            FStop.Wait(rbus::PauseWaitMs);
            const TRBusOverLanBuf resume = toBuf(RBusFrame(rbus::CmdResume));
            bool resumed = false;
            for (int i = 0; i < rbus::ResumeAttempts && !resumed; ++i) {
                if (FStop.Stopped()) {
                    stopped();
                    stop = true;
                    break;
                }
                resumed = LanReadWrite(To, RbChan, resume, 3, reply) == rbus::BlockReplyLen
                          && reply[2] == rbus::ResumeAccepted;
            }
            if (stop)
                break;
            if (!resumed)
                verbose(QStringLiteral("Ошибка восстановления после паузы для блока N %1").arg(N));
            const int M = replyBlock(reply);
            if (M == N)
                continue;
            if (M != N + 1) {
                verbose(QStringLiteral("Ошибка синхронизации номеров блоков"));
                failed = true;
                break;
            }
        } else if (code == rbus::StatusEndOfLoading) {
            verbose(QStringLiteral("Окончание процесса загрузки"));
            FStop.Wait(rbus::EndOfLoadingWaitMs);
            break;
        }
        // Block accepted.
        ++N;
        if (offset + blockSize > acked) {
            if (FAckedProc)
                FAckedProc(offset + blockSize - acked);
            acked = offset + blockSize;
        }
        if (offset + blockSize >= mark) {
            ReportFlash(*this, ProgressEvent(target, RbChan, percent));
            percent += 10;
            mark += step;
        }
    }

    // A transfer that did not end as the reader asked leaves the reader in its boot
    // loader: sent back now, it would start a truncated image.
    if (failed || stop) {
        verbose(QStringLiteral("Считыватель оставлен в загрузчике: прошивка передана не полностью"));
        if (failed)
            status(TFlashEvent::State::Failed);
        return false;
    }

    // Back to the application.
    const TRBusOverLanBuf leaveBoot = toBuf(RBusFrame(rbus::CmdLeaveBoot));
    for (int attempt = 0; attempt < rbus::AppAttempts; ++attempt) {
        if (attempt > 0)
            FStop.Wait(rbus::AppRetryMs);
        const int r = LanReadWrite(To, RbChan, leaveBoot, 3, reply);
        if (isAck(reply, r)) {
            verbose(QStringLiteral("Программа находится в App"));
            verbose(QStringLiteral("Перепрошивка завершена!"));
            verbose(QStringLiteral("------------------------"));
            status(TFlashEvent::State::Done);
            return true;
        }
        if (r > 0 && !isErrorReply(reply)) {
            verbose(QStringLiteral("Переход в App"));
            FStop.Wait(rbus::AppSettleMs);
        }
    }
    verbose(QStringLiteral("Ошибка перехода в App"));
    // Failed, with no text: the image is in, but the reader did not say it runs it.
    TFlashEvent e = FlashEvent(target, RbChan, TFlashEvent::State::Failed);
    e.Text.clear();
    ReportFlash(*this, e);
    return false;
}
