// Verification of a flash: the controller's firmware version before and after the
// transfer, and the reader's information after a reader transfer.
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "IPFunctionLib.h"
#include "Messages.h"
#include "ZvControllerBootDeff.h"


#include <algorithm>
#include <optional>
#include <vector>

using namespace zv;

bool TZvFirmwareEngine::ReadContrFw(const TTarget &To, QString &Fw)
{
    FNet.Open();
    const TCanResult r = CanExchange(To, can::ClassInfo, nullptr, 0, can::CmdAddressAndVersion, 0, true);
    if (!r.Ok)
        return false;
    Fw = r.Contr.VerFwText();
    return true;
}

bool TZvFirmwareEngine::AwaitContrFw(const TTarget &To, QString &Fw)
{
    const uint8_t BusAdr = To.Bus;
    // Reading the version is idempotent, so the queries are not an exchange each: a
    // version reply of this controller to any query of this wait answers it, however
    // late it comes (a slow link, a controller that restarts). Queries go out every
    // VerifyQueryMs, so that one soon meets the controller back from its restart; the
    // last one is awaited as long as an information query.
    // Queries while the controller restarts are new questions, not datagrams sent again:
    // they count no retransmission.
    TNetPeer device;
    if (!ResolveDevice(To, device))
        return false;
    const TCanAsked asked{can::ClassInfo, can::CmdAddressAndVersion, BusAdr, 0, true};
    const TCanMsg msg = MakeCanMsg(BusAdr, can::ClassInfo, nullptr, 0, can::CmdAddressAndVersion, 0, true);
    const TDeadline end = DeadlineIn(std::max(Options().VerifyWaitMs, 0));
    // One endpoint for the whole wait: a reply to an early query still reaches it.
    FNet.Open();
    uint8_t buf[RxBufSize];
    // Takes datagrams until `until`; true on a version reply of the controller.
    const auto listen = [&](TDeadline until) {
        for (;;) {
            if (FStop.Stopped() || FNet.Interrupted())
                return false;
            const int n = ReadFrom(&device, buf, RxBufSize, until);
            if (n == 0)
                return false;
            // Acknowledgements (of any query) and frames that answer nothing asked here
            // change nothing.
            if (n != CanDatagramSize || !CanReplyAnswers(buf, asked))
                continue;
            TCanReply reply;
            TContrdata data;
            std::vector<TContrSid> sids;
            if (DecodeCanReply(buf, BusAdr, reply, data, sids) != TFrameEffect::Decoded
                || reply.Cls != can::ClassInfo || reply.Cmd != can::CmdAddressAndVersion
                || reply.Kind != TCanReplyKind::AddressAndVersion)
                continue;
            Fw = data.VerFwText();
            return true;
        }
    };
    std::optional<TDeadline> lastAwaited;
    while (!FStop.Stopped() && !FNet.Interrupted() && std::chrono::steady_clock::now() < end) {
        TCanDatagram query{};
        ::CanToUdp(NextSequence(), msg, query.data());
        if (FNet.SendTo(device, query.data(), CanDatagramSize) != 0)
            lastAwaited = DeadlineIn(ReplyWaitMs());
        if (listen(std::min(end, DeadlineIn(fw::VerifyQueryMs))))
            return true;
    }
    return lastAwaited && *lastAwaited > std::chrono::steady_clock::now() && listen(*lastAwaited);
}

bool TZvFirmwareEngine::FlashReaderChannel(const TTarget &To, uint8_t RbChan, bool verify, QString &Info)
{
    FStop.Wait(rbus::ChannelPauseMs);
    const bool done = RdrUpdateFw(To, RbChan);
    FStop.Wait(rbus::ChannelPauseMs);
    Info.clear();
    if (verify && !done)
        return false;  // the transfer's own status stays the last word
    if (!GetRdrData(To, RbChan, Info))
        Info.clear();
    const TTarget target{To.Ip, To.Bus};
    using S = TFlashEvent::State;
    const TFlashEvent e = !verify         ? FlashEvent(target, RbChan, S::Info, Info)
                          : Info.isEmpty() ? FlashEvent(target, RbChan, S::NoAnswer)
                                           : FlashEvent(target, RbChan, S::Verified, Info);
    // The check has the last word; a transfer that failed without one keeps its result.
    if (done)
        FRdrEnd.Result = verify && Info.isEmpty() ? TFlashResult::NoAnswer : TFlashResult::Ok;
    FRdrEnd.State = e.Status;
    FRdrEnd.Text = e.Text;
    ReportFlash(*this, e);
    return done;
}
