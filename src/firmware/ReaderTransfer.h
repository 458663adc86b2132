// The transfer of a reader image through the relay as a state machine over decoded
// replies: into the boot loader, 32-byte blocks (with the reader's pauses), back to the
// application. Pure: it says what to send and what to report; the engine does the I/O.
#pragma once

#include "FlashEvent.h"
#include "RBusFrame.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// What the transfer reports between two requests, in order.
struct TReaderNote {
    enum class Kind {
        Log,       // Text, a line for the detailed log
        Status,    // State and Text: a status event of the channel
        AppFailed, // the reader did not say it runs the image: a failed event without text
        Progress,  // Value percent of the image sent
        Acked,     // Value image bytes newly taken by the reader
        Pause,     // Value milliseconds to wait before going on
    };
    Kind What = Kind::Log;
    TFlashEvent::State State = TFlashEvent::State::Failed;
    QString Text;
    int Value = 0;
    bool operator==(const TReaderNote &) const = default;
};
using TReaderNotes = std::vector<TReaderNote>;

class TReaderTransfer {
public:
    // Named for what the transfer waits for.
    enum class TState {
        BootLoader,  // the reader's acknowledgement that its boot loader runs
        Block,       // the reader's acceptance of the current block
        Resume,      // the reader's resumption after it asked for a pause
        Application, // the reader's acknowledgement that the application runs
        Ended,       // nothing: see Done()
    };

    explicit TReaderTransfer(QByteArray image);

    // The next request frame, after the notes that come before it; nothing once the
    // transfer has ended. stopped: the run was stopped (heard everywhere but on the way
    // back to the application, which is never cut short).
    std::optional<QByteArray> Request(bool stopped, TReaderNotes &notes);
    // The reply to the last request (nothing: none came within the relay's wait).
    void Take(const std::optional<TRBusReply> &reply, TReaderNotes &notes);

    TState State() const { return state_; }
    // The reader runs the whole image.
    bool Done() const { return done_; }
    // The block the transfer is at.
    int BlockNumber() const { return block_; }

private:
    void log(TReaderNotes &notes, const QString &text) const;
    void status(TReaderNotes &notes, TFlashEvent::State state, const QString &text = {}) const;
    void end(bool done = false);
    // Each transition of its state.
    std::optional<QByteArray> requestBoot(bool stopped, TReaderNotes &notes);
    std::optional<QByteArray> requestBlock(bool stopped, TReaderNotes &notes);
    std::optional<QByteArray> requestResume(bool stopped, TReaderNotes &notes);
    std::optional<QByteArray> requestApplication(TReaderNotes &notes);
    void takeBoot(const std::optional<TRBusReply> &reply, TReaderNotes &notes);
    void takeBlock(const std::optional<TRBusReply> &reply, TReaderNotes &notes);
    void takeResume(const std::optional<TRBusReply> &reply, TReaderNotes &notes);
    void takeApplication(const std::optional<TRBusReply> &reply, TReaderNotes &notes);
    // The current block was taken: on to the next one.
    void accepted(TReaderNotes &notes);
    // A transfer that did not end as the reader asked: the reader stays in its boot loader.
    void leftInBoot(TReaderNotes &notes, bool failed);
    void stop(TReaderNotes &notes);

    const QByteArray image_;
    const int size_;
    const int step_;  // image bytes between two progress reports
    TState state_ = TState::BootLoader;
    bool done_ = false;
    int attempts_ = 0;  // of the current request
    int block_ = 0;
    int acked_ = 0;     // the end of the furthest block the reader took
    int mark_ = 0;      // the next progress report is due at this many bytes
    int percent_ = 0;
    // The last reply heard in the whole transfer: after a pause, its block number says
    // where the reader goes on, even when the resumption went unanswered.
    TRBusReply last_{};
};
