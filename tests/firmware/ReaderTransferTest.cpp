// The reader transfer's state machine on decoded relay replies, without a socket: what it
// sends next, where it goes and what it reports, for the replies a reader gives and the
// faults of a line (another channel's reply, a repeated reply, one out of order, silence).
#include "FirmwareFixture.h"
#include "RBusFrame.h"
#include "ReaderTransfer.h"
#include "ZvProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

using namespace zv;
using TState = TReaderTransfer::TState;
using S = TFlashEvent::State;

// Every Transfer decodes on this channel, and relay() uses it unless a case passes another, so
// replies land on the channel the transfer listens to unless a case says otherwise.
constexpr uint8_t Chan = 0;

// A relay datagram carrying frame on channel chan.
TRBusOverLanBuf relay(const QByteArray &frame, uint8_t chan = Chan)
{
    // The buffer is zero-filled, so bytes past the frame read as zero. Byte 0 marks a relay
    // request, byte 1 holds the channel and the frame starts at rbus::DatagramHead. The frame must
    // fit in the buffer after the head.
    TRBusOverLanBuf d{};
    d[0] = rbus::RelayRequest;
    d[1] = chan;
    std::memcpy(d.data() + rbus::DatagramHead, frame.constData(), static_cast<size_t>(frame.size()));
    return d;
}
QByteArray payload3(uint8_t a, int block)
{
    // Status or code first, then the block number low byte first; block 258 gives a, 0x02, 0x01.
    const char bytes[] = {static_cast<char>(a), static_cast<char>(block & 0xFF), static_cast<char>(block >> 8)};
    return QByteArray(bytes, sizeof bytes);
}
TRBusOverLanBuf ack(uint8_t cmd)
{
    // An acknowledgement is the command echoed with the single payload byte rbus::AckPayload.
    return relay(RBusFrame(cmd, QByteArray(1, static_cast<char>(rbus::AckPayload))));
}
TRBusOverLanBuf blockReply(int block, uint8_t status = 0)
{
    return relay(RBusFrame(rbus::CmdWriteBlock, payload3(status, block)));
}
TRBusOverLanBuf blockError(uint8_t code)
{
    // The error bit goes on the write-block command and the code takes the status slot, with block
    // 0.
    return relay(RBusFrame(rbus::CmdWriteBlock | rbus::ErrorReplyBit, payload3(code, 0)));
}
TRBusOverLanBuf resumeReply(int block, uint8_t status = rbus::ResumeAccepted)
{
    // By default the reader accepts the resumption and names the block it resumes at.
    return relay(RBusFrame(rbus::CmdResume, payload3(status, block)));
}

// A transfer of an image of size bytes, driven as the engine drives it: each datagram
// heard (or silence) is decoded against the request in flight and taken, then the next
// request is asked for.
class Transfer {
public:
    // The first request is taken at once (not stopped), so a request is in flight before any reply
    // is heard.
    explicit Transfer(int size) : t_(PatternBytes(size)) { request_ = t_.Request(false, notes_); }

    void hear(const std::optional<TRBusOverLanBuf> &datagram, bool stopped = false)
    {
        // Cleared on every input, so notes() tells only what this input and the request after it
        // reported.
        notes_.clear();
        std::optional<TRBusReply> reply;
        if (datagram) {
            // The request is copied into a zeroed buffer of rbus::MaxFrame bytes, the way the
            // relay buffer holds it, because the decoder checks the reply against what was asked.
            // A datagram may only be heard while a request is in flight, since request_ is
            // dereferenced here.
            uint8_t asked[rbus::MaxFrame] = {};  // the request as the relay buffer holds it
            std::memcpy(asked, request_->constData(), static_cast<size_t>(request_->size()));
            // A datagram from another channel, a repeated reply or one for another command is
            // taken like silence, as the cases below expect.
            reply = DecodeRBusReply(datagram->data(), RBusDatagramSize, Chan, asked);
        }
        t_.Take(reply, notes_);
        // Take comes before Request, and the stop flag reaches the transfer only here. So a stop
        // given with the reply that takes the last block ends the transfer before the way back to
        // the application.
        request_ = t_.Request(stopped, notes_);
    }
    void silence(int times = 1)
    {
        for (int i = 0; i < times; ++i)
            hear(std::nullopt);
    }
    // Into the boot loader and through the first blocks.
    void toBlock(int n)
    {
        // Replies are for blocks 0 to n-1 in order, which leaves block() at n.
        hear(ack(rbus::CmdEnterBoot));
        for (int b = 0; b < n; ++b)
            hear(blockReply(b));
    }

    TState state() const { return t_.State(); }
    int block() const { return t_.BlockNumber(); }
    bool done() const { return t_.Done(); }
    // The command of the request to send next; 0 when the transfer has ended.
    int nextCommand() const { return request_ ? static_cast<uint8_t>(request_->at(0)) : 0; }
    // The block number the next request writes (a write-block request).
    int nextBlock() const { return static_cast<uint8_t>(request_->at(2)) | static_cast<uint8_t>(request_->at(3)) << 8; }
    // What the last input made the transfer report, as short texts: status states (and
    // "app failed"), "acked N", "progress N", "pause N" and the log lines.
    QStringList notes() const
    {
        QStringList list;
        for (const TReaderNote &n : notes_) {
            switch (n.What) {
            case TReaderNote::Kind::Log:
                list << n.Text;
                break;
            case TReaderNote::Kind::Status:
                // Trimmed, so a status without text reads "status N" with no trailing space,
                // matching st().
                list << QStringLiteral("status %1 %2").arg(static_cast<int>(n.State)).arg(n.Text).trimmed();
                break;
            case TReaderNote::Kind::AppFailed:
                list << QStringLiteral("app failed");
                break;
            case TReaderNote::Kind::Progress:
                list << QStringLiteral("progress %1").arg(n.Value);
                break;
            case TReaderNote::Kind::Acked:
                list << QStringLiteral("acked %1").arg(n.Value);
                break;
            case TReaderNote::Kind::Pause:
                list << QStringLiteral("pause %1").arg(n.Value);
                break;
            }
        }
        return list;
    }

private:
    TReaderTransfer t_;
    std::optional<QByteArray> request_;
    TReaderNotes notes_;
};

// Builds a status note in the same form as notes(), for the expected lists.
QString st(S state, const QString &text = {})
{
    return QStringLiteral("status %1 %2").arg(static_cast<int>(state)).arg(text).trimmed();
}
// The log line expected whenever a case ends with the reader still in the boot loader.
const QString LeftInBoot = QStringLiteral("Считыватель оставлен в загрузчике: прошивка передана не полностью");

}  // namespace

TEST(ReaderTransfer, TransitionsOnDecodedRepliesAndLineFaults)
{
    // Each case starts a fresh transfer, replays its input and checks the state, block, next
    // command and notes that the last input left.
    const struct Case {
        const char *name;
        // 96 bytes make three blocks and 64 make two.
        int size;                          // image bytes (32 per block)
        std::function<void(Transfer &)> input;  // from the start to the transition tested
        TState state;
        int block;
        int nextCommand;                   // 0: the transfer has ended
        QStringList notes;                 // what the last input reported
    } cases[] = {
        {"boot loader acknowledged: first block", 96, [](Transfer &r) { r.hear(ack(rbus::CmdEnterBoot)); },
         TState::Block, 0, rbus::CmdWriteBlock,
         {"Программа находится в Boot", st(S::Boot), "Ждите, идет перепрошивка ..."}},
        {"boot loader on its way: asked again after its settling time", 96,
         [](Transfer &r) { r.hear(relay(RBusFrame(rbus::CmdEnterBoot, QByteArray(1, 0)))); }, TState::BootLoader, 0,
         rbus::CmdEnterBoot, {"Переход в Boot", "pause 1000", "pause 500"}},
        {"boot loader silent three times", 96, [](Transfer &r) { r.silence(3); }, TState::Ended, 0, 0,
         {"Повтор команды перехода в Boot", "Ошибка перехода в Boot", st(S::BootFailed)}},
        {"block taken: the next one", 96, [](Transfer &r) { r.toBlock(1); }, TState::Block, 1, rbus::CmdWriteBlock,
         {"acked 32", "progress 0"}},
        {"reply of another channel: as silence", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // A reply that is right for block 1 in every way except that it comes on channel 1.
             r.hear(relay(RBusFrame(rbus::CmdWriteBlock, payload3(0, 1)), 1));
         },
         TState::Block, 1, rbus::CmdWriteBlock, {"Неверная длина ответа, повторяю"}},
        {"repeated reply of the block before: not taken", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // Block 0's reply again while block 1 is in flight.
             r.hear(blockReply(0));
         },
         TState::Block, 1, rbus::CmdWriteBlock, {"Неверная длина ответа, повторяю"}},
        {"reply out of order (another command): not taken", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // An acknowledgement of leaving the boot loader while a write-block request is in
             // flight.
             r.hear(ack(rbus::CmdLeaveBoot));
         },
         TState::Block, 1, rbus::CmdWriteBlock, {"Неверная длина ответа, повторяю"}},
        {"a block unanswered three times: failed, left in the boot loader", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // The first two silences only repeat the block; the third ends the transfer, and the
             // block number stays at 1.
             r.silence(3);
         },
         TState::Ended, 1, 0, {"Неверная длина ответа, повторяю", "Ошибка передачи блока N 1", LeftInBoot, st(S::Failed)}},
        {"a recoverable error: the block again", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockError(rbus::ErrCsBlock));
         },
         TState::Block, 1, rbus::CmdWriteBlock, {"ERROR CS BLOCK"}},
        {"an image for another model: failed, nothing more", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockError(rbus::ErrModel));
         },
         TState::Ended, 1, 0, {"ERROR MODEL", st(S::Failed, "ERROR MODEL")}},
        {"an unknown error: failed, left in the boot loader", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // A code outside the named errors gets the generic unknown-error status text.
             r.hear(blockError(0x7F));
         },
         TState::Ended, 1, 0,
         {st(S::Failed, QString::fromUtf8(status::UnknownError)), LeftInBoot, st(S::Failed)}},
        {"pause asked: resumption", 96,
         [](Transfer &r) {
             r.toBlock(1);
             // A pause request moves the transfer to resumption and reports a 50 ms pause.
             r.hear(blockReply(1, rbus::StatusPause));
         },
         TState::Resume, 1, rbus::CmdResume, {"Запросил паузу для блока N 1", "pause 50"}},
        {"resumed at the next block: the paused one counts as taken", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockReply(1, rbus::StatusPause));
             // The reader resumes at block 2, so block 1 counts as acknowledged: 32 bytes and
             // progress 10.
             r.hear(resumeReply(2));
         },
         TState::Block, 2, rbus::CmdWriteBlock, {"acked 32", "progress 10"}},
        {"resumed at the same block: sent again", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockReply(1, rbus::StatusPause));
             // Resuming at the block that was paused takes nothing and reports nothing.
             r.hear(resumeReply(1));
         },
         TState::Block, 1, rbus::CmdWriteBlock, {}},
        {"resumption silent three times: the block the pause named, again", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockReply(1, rbus::StatusPause));
             // After three silences the transfer goes back to writing block 1 rather than failing.
             r.silence(3);
         },
         TState::Block, 1, rbus::CmdWriteBlock, {"Ошибка восстановления после паузы для блока N 1"}},
        {"resumed at a block out of order: failed", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockReply(1, rbus::StatusPause));
             // Block 5 is neither the paused block nor the one after it.
             r.hear(resumeReply(5));
         },
         TState::Ended, 1, 0, {"Ошибка синхронизации номеров блоков", LeftInBoot, st(S::Failed)}},
        {"the reader ends the loading itself: back to the application", 96,
         [](Transfer &r) {
             r.toBlock(1);
             r.hear(blockReply(1, rbus::StatusEndOfLoading));
         },
         TState::Application, 1, rbus::CmdLeaveBoot, {"Окончание процесса загрузки", "pause 500"}},
        {"last block taken: back to the application", 64, [](Transfer &r) { r.toBlock(2); }, TState::Application, 2,
         rbus::CmdLeaveBoot, {"acked 32", "progress 10", "Конец загрузки"}},
        {"application acknowledged: done", 64,
         [](Transfer &r) {
             // Leaving the boot loader is acknowledged, and this is the only case whose name ends
             // in "done".
             r.toBlock(2);
             r.hear(ack(rbus::CmdLeaveBoot));
         },
         TState::Ended, 2, 0,
         {"Программа находится в App", "Перепрошивка завершена!", "------------------------", st(S::Done)}},
        {"application silent twice: failed without text", 64,
         [](Transfer &r) {
             r.toBlock(2);
             // Two silences are enough to fail here, against three for a block.
             r.silence(2);
         },
         TState::Ended, 2, 0, {"Ошибка перехода в App", "app failed"}},
        {"stop while blocks go: stopped, left in the boot loader", 96,
         [](Transfer &r) {
             r.hear(ack(rbus::CmdEnterBoot));
             // The stop comes with block 0's reply: the block is still acknowledged and reported,
             // and then the transfer ends with block() at 1.
             r.hear(blockReply(0), true);
         },
         TState::Ended, 1, 0, {"acked 32", "progress 0", st(S::Stopped), "! Операция прервана", LeftInBoot}},
        {"stop right after the last block: stopped before the way back", 64,
         [](Transfer &r) {
             r.toBlock(1);
             // With two blocks, block 1 is the last one; the stop wins over the way back, and
             // block() reads 2.
             r.hear(blockReply(1), true);
         },
         TState::Ended, 2, 0, {"acked 32", "progress 10", st(S::Stopped), "! Операция прервана", LeftInBoot}},
        {"stop on the way back to the application: not heard", 64,
         [](Transfer &r) {
             r.toBlock(2);
             // Once the transfer is on its way back, silence with a stop leaves it in Application,
             // still asking to leave the boot loader.
             r.hear(std::nullopt, true);
         },
         TState::Application, 2, rbus::CmdLeaveBoot, {"pause 500"}},
    };
    for (const Case &c : cases) {
        // Each failure message names its case.
        SCOPED_TRACE(c.name);
        Transfer run(c.size);
        c.input(run);
        EXPECT_EQ(run.state(), c.state);
        EXPECT_EQ(run.block(), c.block);
        EXPECT_EQ(run.nextCommand(), c.nextCommand);
        // Bytes 2 and 3 hold a block number only in a write-block request, and there may be no
        // request at all.
        if (c.nextCommand == rbus::CmdWriteBlock) {
            EXPECT_EQ(run.nextBlock(), c.block);
        }
        EXPECT_EQ(run.notes(), c.notes) << run.notes().join(" | ").toStdString();
        // done() must be true for exactly the case whose name ends in "done" and false for every
        // other case.
        EXPECT_EQ(run.done(), QString(c.name).endsWith("done"));
    }
}

TEST(ReaderTransfer, AWholeImageGoesOverOnceWithProgressInTenths)
{
    // 320 bytes make ten blocks of 32.
    Transfer run(320);  // ten blocks
    run.hear(ack(rbus::CmdEnterBoot));
    QStringList progress;
    int acked = 0;
    for (int b = 0; b < 10; ++b) {
        // Every block is asked for exactly once, in order, with none skipped or repeated.
        ASSERT_EQ(run.nextBlock(), b);
        run.hear(blockReply(b));
        for (const QString &n : run.notes()) {
            // Skips "progress " to keep only the number.
            if (n.startsWith("progress"))
                progress << n.mid(9);
            // Skips "acked " and adds up the bytes acknowledged.
            if (n.startsWith("acked"))
                acked += n.mid(6).toInt();
        }
    }
    run.hear(ack(rbus::CmdLeaveBoot));
    EXPECT_TRUE(run.done());
    // Every byte of the image is acknowledged exactly once.
    EXPECT_EQ(acked, 320);
    EXPECT_EQ(progress, QStringList({"0", "10", "20", "30", "40", "50", "60", "70", "80", "90"}));
}
