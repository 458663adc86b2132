// Reader firmware update through the RBus-over-LAN relay: boot loader, 32-byte blocks,
// pauses, and the return to the application.
#include "FirmwareStatus.h"
#include "FirmwareEngine.h"
#include "ReaderTransfer.h"
#include "ZvControllerBootDeff.h"

using namespace zv;

// Runs the reader transfer to its end through RelayExchange and returns whether the reader
// confirmed it runs the image. Each batch of notes is played before the request or after the reply
// it belongs to. FRdrEnd starts as a failure, so an empty image, or a run whose notes carry no
// final state, keeps that verdict.
bool TZvFirmwareEngine::RdrUpdateFw(const TTarget &To, uint8_t RbChan)
{
    FRdrEnd = TFlashVerdict{TFlashResult::Failed, TFlashEvent::State::Failed, QString::fromUtf8(status::UnknownError)};
    if (FMsRdr.isEmpty())
        return false;
    const TTarget target{To.Ip, To.Bus};
    // Plays what the transfer reports, in order.
    const auto play = [&](const TReaderNotes &notes) {
        using S = TFlashEvent::State;
        for (const TReaderNote &note : notes) {
            switch (note.What) {
            case TReaderNote::Kind::Log:
                if (NeedLog())
                    WriteLog(note.Text);
                break;
            case TReaderNote::Kind::Status: {
                // A Boot status is reported but leaves FRdrEnd as it was.
                const TFlashEvent e = FlashEvent(target, RbChan, note.State, note.Text);
                // How the transfer ended, as a value: its final state decides the channel's verdict.
                if (note.State == S::Done || note.State == S::Failed || note.State == S::BootFailed
                    || note.State == S::Stopped)
                    FRdrEnd = TFlashVerdict{note.State == S::Done      ? TFlashResult::Ok
                                            : note.State == S::Stopped ? TFlashResult::Stopped
                                                                       : TFlashResult::Failed,
                                            note.State, e.Text};
                ReportFlash(*this, e);
                break;
            }
            case TReaderNote::Kind::AppFailed: {
                TFlashEvent e = FlashEvent(target, RbChan, S::Failed);
                e.Text.clear();
                ReportFlash(*this, e);
                break;
            }
            case TReaderNote::Kind::Progress:
                ReportFlash(*this, ProgressEvent(target, RbChan, note.Value));
                break;
            case TReaderNote::Kind::Acked:
                if (FAckedProc)
                    FAckedProc(note.Value);
                break;
            case TReaderNote::Kind::Pause:
                FStop.Wait(note.Value);  // a stop ends the pause at once
                break;
            }
        }
    };

    FNet.Open();
    TReaderTransfer transfer(FMsRdr);
    for (;;) {
        TReaderNotes notes;
        // The stop flag is read fresh for every request, so a stop takes effect at the next step.
        // Notes are played before the request goes out, so a retry pause comes first.
        const std::optional<QByteArray> request = transfer.Request(FStop.Stopped(), notes);
        play(notes);
        if (!request)
            break;
        notes.clear();
        // A missing reply reaches Take as an empty optional, which each state treats as a reason
        // to ask again.
        transfer.Take(RelayExchange(To, RbChan, *request), notes);
        play(notes);
    }
    return transfer.Done();
}
