/*
 * Drives a reader image transfer as a state machine that does no I/O. Request gives the frame for
 * the current state and Take judges its reply, both appending notes for the caller to play. Calls
 * alternate Request and Take, and once Request returns nothing the state is Ended and stays so.
 * attempts_ is reset on each state change, while last_, block_ and the progress fields carry
 * across states.
 */
#include "ReaderTransfer.h"

#include "FirmwareStatus.h"
#include "ZvProtocol.h"

#include <algorithm>
#include <utility>

using namespace zv;
using S = TFlashEvent::State;

// step_ rounds up, so with ten progress steps a 1001-byte image reports every 101 bytes; an empty
// image gives a step_ of 0.
TReaderTransfer::TReaderTransfer(QByteArray image)
    : image_(std::move(image)),
      size_(static_cast<int>(image_.size())),
      step_((size_ + rbus::ProgressSteps - 1) / rbus::ProgressSteps)
{
}

void TReaderTransfer::log(TReaderNotes &notes, const QString &text) const
{
    notes.push_back(TReaderNote{TReaderNote::Kind::Log, S::Failed, text, 0});
}

void TReaderTransfer::status(TReaderNotes &notes, TFlashEvent::State state, const QString &text) const
{
    notes.push_back(TReaderNote{TReaderNote::Kind::Status, state, text, 0});
}

void TReaderTransfer::end(bool done)
{
    state_ = TState::Ended;
    done_ = done;
}

std::optional<QByteArray> TReaderTransfer::Request(bool stopped, TReaderNotes &notes)
{
    switch (state_) {
    case TState::BootLoader:
        return requestBoot(stopped, notes);
    case TState::Block:
        return requestBlock(stopped, notes);
    case TState::Resume:
        return requestResume(stopped, notes);
    case TState::Application:
        return requestApplication(notes);
    case TState::Ended:
        break;
    }
    return std::nullopt;
}

// last_ is replaced only by a reply that came, so a lost reply leaves the previous one for
// takeResume.
void TReaderTransfer::Take(const std::optional<TRBusReply> &reply, TReaderNotes &notes)
{
    if (reply)
        last_ = *reply;
    switch (state_) {
    case TState::BootLoader:
        takeBoot(reply, notes);
        break;
    case TState::Block:
        takeBlock(reply, notes);
        break;
    case TState::Resume:
        takeResume(reply, notes);
        break;
    case TState::Application:
        takeApplication(reply, notes);
        break;
    case TState::Ended:
        break;
    }
}

void TReaderTransfer::stop(TReaderNotes &notes)
{
    status(notes, S::Stopped);
    log(notes, QStringLiteral("! Операция прервана"));
}

// failed is false after a stop because stop() has already reported the Stopped status.
void TReaderTransfer::leftInBoot(TReaderNotes &notes, bool failed)
{
    // Sent back now, the reader would start a truncated image.
    log(notes, QStringLiteral("Считыватель оставлен в загрузчике: прошивка передана не полностью"));
    if (failed)
        status(notes, S::Failed);
    end();
}

// A stop is honoured before the attempt count. attempts_ counts the requests sent, so after
// BootAttempts requests the next call ends with BootFailed. Every request after the first is
// preceded by a BootRetryMs pause.
std::optional<QByteArray> TReaderTransfer::requestBoot(bool stopped, TReaderNotes &notes)
{
    if (stopped) {
        stop(notes);
        end();
        return std::nullopt;
    }
    if (attempts_ >= rbus::BootAttempts) {
        log(notes, QStringLiteral("Ошибка перехода в Boot"));
        status(notes, S::BootFailed);
        end();
        return std::nullopt;
    }
    if (++attempts_ > 1)
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::BootRetryMs});
    return RBusFrame(rbus::CmdEnterBoot);
}

// With no reply or an error reply nothing changes, and the next Request resends. A non-error reply
// that is not the acknowledgement adds a settle pause before that resend.
void TReaderTransfer::takeBoot(const std::optional<TRBusReply> &reply, TReaderNotes &notes)
{
    if (!reply) {
        log(notes, QStringLiteral("Повтор команды перехода в Boot"));
    } else if (reply->Ack()) {
        log(notes, QStringLiteral("Программа находится в Boot"));
        status(notes, S::Boot);
        log(notes, QStringLiteral("Ждите, идет перепрошивка ..."));
        state_ = TState::Block;
        attempts_ = 0;
    } else if (!reply->Error()) {
        log(notes, QStringLiteral("Переход в Boot"));
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::BootSettleMs});
    }
}

std::optional<QByteArray> TReaderTransfer::requestBlock(bool stopped, TReaderNotes &notes)
{
    // Exhausted attempts are checked before the stop flag, so a block that ran out of tries
    // reports a failure even if a stop came as well.
    if (attempts_ >= rbus::BlockAttempts) {
        log(notes, QStringLiteral("Ошибка передачи блока N %1").arg(block_));
        leftInBoot(notes, true);
        return std::nullopt;
    }
    if (stopped) {
        stop(notes);
        leftInBoot(notes, false);
        return std::nullopt;
    }
    ++attempts_;
    // The size follows from the block number alone, so a repeated last block is sent
    // again rather than taken for the end of the file.
    const int offset = block_ * rbus::BlockSize;
    // With 32-byte blocks, a 100-byte image sends blocks 0 to 3, the last carrying 4 bytes. Block
    // 4 would start at 128, past the end, so the leave-boot request goes out in the same call with
    // attempts_ at 1.
    if (offset >= size_) {
        log(notes, QStringLiteral("Конец загрузки"));
        state_ = TState::Application;
        attempts_ = 0;
        return requestApplication(notes);
    }
    const int blockSize = std::min(rbus::BlockSize, size_ - offset);
    return RBusWriteBlock(static_cast<uint16_t>(block_), image_.mid(offset, blockSize));
}

void TReaderTransfer::takeBlock(const std::optional<TRBusReply> &reply, TReaderNotes &notes)
{
    // A lost or wrong-length reply resends the same block without resetting attempts_.
    if (!reply || !reply->BlockReply()) {
        log(notes, QStringLiteral("Неверная длина ответа, повторяю"));
        return;
    }
    const uint8_t code = reply->Code();
    if (reply->Error()) {
        switch (code) {
        case rbus::ErrModel:
        case rbus::ErrDevice: {
            // The image is not for this reader: it is left as it is.
            const QString text = code == rbus::ErrModel ? QStringLiteral("ERROR MODEL") : QStringLiteral("ERROR DEVICE");
            log(notes, text);
            status(notes, S::Failed, text);
            end();
            return;
        }
        // These codes only log; the same block is sent again and uses up one of the BlockAttempts.
        case rbus::ErrGoingInBoot:
            log(notes, QStringLiteral("ERROR BLOCK GOING IN BOOT"));
            return;
        case rbus::ErrDecodeBlock:
            log(notes, QStringLiteral("ERROR DECODE BLOCK"));
            return;
        case rbus::ErrNumBlock:
            log(notes, QStringLiteral("ERROR NUM BLOCK %1").arg(block_));
            return;
        case rbus::ErrCsBlock:
            log(notes, QStringLiteral("ERROR CS BLOCK"));
            return;
        default:
            status(notes, S::Failed, QString::fromUtf8(status::UnknownError));
            leftInBoot(notes, true);
            return;
        }
    }
    // Any non-error reply resets the attempts. The block number was already matched to the request
    // when RelayExchange decoded the reply.
    attempts_ = 0;
    if (code == rbus::StatusPause) {
        log(notes, QStringLiteral("Запросил паузу для блока N %1").arg(block_));
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::PauseWaitMs});
        state_ = TState::Resume;
        return;
    }
    // The reader's end-of-loading status skips any remaining blocks, and block_ does not advance.
    if (code == rbus::StatusEndOfLoading) {
        log(notes, QStringLiteral("Окончание процесса загрузки"));
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::EndOfLoadingWaitMs});
        state_ = TState::Application;
        return;
    }
    accepted(notes);
}

std::optional<QByteArray> TReaderTransfer::requestResume(bool stopped, TReaderNotes &notes)
{
    if (stopped) {
        stop(notes);
        leftInBoot(notes, false);
        return std::nullopt;
    }
    return RBusFrame(rbus::CmdResume);
}

void TReaderTransfer::takeResume(const std::optional<TRBusReply> &reply, TReaderNotes &notes)
{
    // Only a block reply carrying ResumeAccepted counts. Otherwise the resume frame is sent again
    // until ResumeAttempts tries have failed, after which the transfer goes on from last_ anyway.
    const bool resumed = reply && reply->BlockReply() && reply->Code() == rbus::ResumeAccepted;
    if (!resumed && ++attempts_ < rbus::ResumeAttempts)
        return;  // asked again
    attempts_ = 0;
    state_ = TState::Block;
    if (!resumed)
        log(notes, QStringLiteral("Ошибка восстановления после паузы для блока N %1").arg(block_));
    // Where the reader goes on: the block named by the last reply heard.
    const int next = last_.Block();
    // If the pause reply for block 7 is still the last reply heard, last_ names 7 and block 7 is
    // sent again. A reply naming 8 means block 7 was taken.
    if (next == block_)
        return;  // the same block again
    if (next != block_ + 1) {
        log(notes, QStringLiteral("Ошибка синхронизации номеров блоков"));
        leftInBoot(notes, true);
        return;
    }
    accepted(notes);
}

// acked_ grows only by bytes past the furthest end already reported: with block 2 of 32 bytes
// after 64 acknowledged, the note carries 32. The first accepted block reports 0 percent because
// mark_ starts at 0. Each later report adds 10 percent and step_ bytes, and a block gives at most
// one report.
void TReaderTransfer::accepted(TReaderNotes &notes)
{
    const int offset = block_ * rbus::BlockSize;
    const int blockSize = std::min(rbus::BlockSize, size_ - offset);
    ++block_;
    if (offset + blockSize > acked_) {
        notes.push_back(TReaderNote{TReaderNote::Kind::Acked, S::Failed, {}, offset + blockSize - acked_});
        acked_ = offset + blockSize;
    }
    if (offset + blockSize >= mark_) {
        notes.push_back(TReaderNote{TReaderNote::Kind::Progress, S::Failed, {}, percent_});
        percent_ += 10;
        mark_ += step_;
    }
}

// The stop flag is not checked here. AppAttempts leave-boot requests go out, each after the first
// behind an AppRetryMs pause; then the run ends with an AppFailed note and done_ false.
std::optional<QByteArray> TReaderTransfer::requestApplication(TReaderNotes &notes)
{
    if (attempts_ >= rbus::AppAttempts) {
        log(notes, QStringLiteral("Ошибка перехода в App"));
        // The image is in, but the reader did not say it runs it.
        notes.push_back(TReaderNote{TReaderNote::Kind::AppFailed, S::Failed, {}, 0});
        end();
        return std::nullopt;
    }
    if (attempts_++ > 0)
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::AppRetryMs});
    return RBusFrame(rbus::CmdLeaveBoot);
}

void TReaderTransfer::takeApplication(const std::optional<TRBusReply> &reply, TReaderNotes &notes)
{
    // Only the acknowledgement ends with done_ true; a missing or error reply just lets the next
    // Request retry.
    if (reply && reply->Ack()) {
        log(notes, QStringLiteral("Программа находится в App"));
        log(notes, QStringLiteral("Перепрошивка завершена!"));
        log(notes, QStringLiteral("------------------------"));
        status(notes, S::Done);
        end(true);
        return;
    }
    if (reply && !reply->Error()) {
        log(notes, QStringLiteral("Переход в App"));
        notes.push_back(TReaderNote{TReaderNote::Kind::Pause, S::Failed, {}, rbus::AppSettleMs});
    }
}
