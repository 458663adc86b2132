// Verification of a flash: the controller's firmware version before and after the
// transfer, and the reader's information after a reader transfer.
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>

using namespace zv;

bool TZvFirmwareEngine::ReadContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw)
{
    FNet.Open();
    const TCanResult r = CanExchange(Ip, BusAdr, can::ClassInfo, nullptr, 0, can::CmdAddressAndVersion, 0, true);
    if (!r.Ok)
        return false;
    Fw = r.Contr.VerFwText();
    return true;
}

bool TZvFirmwareEngine::AwaitContrFw(const QString &Ip, uint8_t BusAdr, QString &Fw)
{
    const QDeadlineTimer deadline(std::max(FVerifyTimeOut, 0));
    const int savedTimeOut = FIpTxRxTimeOut;
    // Queries while the controller restarts are new questions, not datagrams sent again.
    const quint64 savedRetransmissions = FRetransmissions;
    bool answered = false;
    while (!answered && !FStop.Stopped()) {
        const qint64 left = deadline.remainingTime();
        if (left <= 0)
            break;
        const QDeadlineTimer next(fw::VerifyIntervalMs);
        // Every transmission of one query waits a share of the interval, never past the end.
        FIpTxRxTimeOut = static_cast<int>(
            std::clamp<qint64>(std::min<qint64>(left, fw::VerifyIntervalMs) / MaxTransmissions, 1, fw::VerifyIntervalMs));
        answered = ReadContrFw(Ip, BusAdr, Fw);
        if (!answered && !FStop.Stopped())
            QThread::msleep(static_cast<unsigned long>(std::min(next.remainingTime(), deadline.remainingTime())));
    }
    FIpTxRxTimeOut = savedTimeOut;
    FRetransmissions = savedRetransmissions;
    return answered;
}

bool TZvFirmwareEngine::FlashReaderChannel(const QString &Ip, uint8_t BusAdr, uint8_t RbChan, bool verify,
                                           QString &Info)
{
    QThread::msleep(rbus::ChannelPauseMs);
    const bool done = RdrUpdateFw(Ip, BusAdr, RbChan);
    QThread::msleep(rbus::ChannelPauseMs);
    Info.clear();
    if (verify && !done)
        return false;  // the transfer's own status stays the last word
    if (!GetRdrData(Ip, RbChan, Info))
        Info.clear();
    const TTarget target{Ip, BusAdr};
    using S = TFlashEvent::State;
    if (!verify)
        ReportFlash(*this, FlashEvent(target, RbChan, S::Info, Info));
    else if (Info.isEmpty())
        ReportFlash(*this, FlashEvent(target, RbChan, S::NoAnswer));
    else
        ReportFlash(*this, FlashEvent(target, RbChan, S::Verified, Info));
    return done;
}
