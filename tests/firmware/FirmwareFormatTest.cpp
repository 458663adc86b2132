// Firmware blocks, RBus frames, CRC-8, reader texts, key bytes and the work split: pure
// functions, no sockets.
#include "BootSplit.h"
#include "FirmwareBlocks.h"
#include "FirmwareStatus.h"
#include "RBusFrame.h"
#include "ServiceKey.h"
#include "ZvControllerBoot.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace {

std::vector<uint8_t> image(int size)
{
    std::vector<uint8_t> b(static_cast<size_t>(size));
    for (int i = 0; i < size; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
    return b;
}

// Every block of a transfer without replies that send a page again.
std::vector<TFwBlock> transfer(int size)
{
    // Feeds NextFwBlock the running offset, advances it by each block's N (the image bytes that
    // block carries), and stops at the first block with command 21, the image end.
    const std::vector<uint8_t> img = image(size);
    std::vector<TFwBlock> blocks;
    int pos = 0;
    for (;;) {
        blocks.push_back(NextFwBlock(pos, size, img.data()));
        pos += blocks.back().N;
        if (blocks.back().Cmd == 21)
            return blocks;
    }
}

// Only the first Len bytes of Data belong to the block.
std::vector<uint8_t> dataOf(const TFwBlock &b)
{
    return std::vector<uint8_t>(b.Data.begin(), b.Data.begin() + b.Len);
}

}  // namespace

// Trace for 256 bytes. The page start (29) carries the two offset bytes 0,0 and image offsets 0–4,
// which hold 1–5 because image() stores byte i as (i + 1) mod 256. Thirty-five data blocks (19) of
// 7 carry offsets 5–249. The image end (21) carries a leading 0, which is 256 mod 256, then
// offsets 250–255.
TEST(FirmwareBlocks, WholePageIsPageStartThirtyFiveDataBlocksAndAnEndBlockFromOffset250)
{
    const std::vector<TFwBlock> blocks = transfer(256);
    ASSERT_EQ(blocks.size(), 37u);
    EXPECT_EQ(blocks[0].Cmd, 29);
    EXPECT_EQ(dataOf(blocks[0]), (std::vector<uint8_t>{0, 0, 1, 2, 3, 4, 5}));
    for (int i = 1; i <= 35; ++i) {
        EXPECT_EQ(blocks[i].Cmd, 19);
        EXPECT_EQ(blocks[i].N, 7);
    }
    EXPECT_EQ(blocks[36].Cmd, 21);
    EXPECT_EQ(dataOf(blocks[36]), (std::vector<uint8_t>{0, 251, 252, 253, 254, 255, 0}));
}

// With size 5 + 7k the page start and k data blocks use up the image exactly, so the end block has
// no image bytes and holds only the page's byte count. For example, k = 1 gives 12 bytes sent as
// blocks 29, 19, 21, the last with data {12}.
TEST(FirmwareBlocks, ImageEndingWithADataBlockIsClosedByAnEmptyImageEndBlock)
{
    for (int k = 1; k <= 35; ++k) {
        const int size = 5 + 7 * k;
        const std::vector<TFwBlock> blocks = transfer(size);
        ASSERT_EQ(blocks.size(), static_cast<size_t>(k + 2)) << size;
        EXPECT_EQ(blocks.back().Cmd, 21);
        EXPECT_EQ(dataOf(blocks.back()), (std::vector<uint8_t>{static_cast<uint8_t>(size % 256)})) << size;
    }
}

// Up to five bytes fit beside the two offset bytes of the page start block, so N equals the size
// and the end block again carries only the count.
TEST(FirmwareBlocks, TinyImagesTravelInThePageStartBlock)
{
    for (int size = 1; size <= 5; ++size) {
        const std::vector<TFwBlock> blocks = transfer(size);
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].Cmd, 29);
        EXPECT_EQ(blocks[0].N, size);
        EXPECT_EQ(blocks[1].Cmd, 21);
        EXPECT_EQ(dataOf(blocks[1]), (std::vector<uint8_t>{static_cast<uint8_t>(size)}));
    }
}

// The page starts carry offsets 0, 256 and 512, high byte first. The first two pages close with 20
// and the last with 21, whose first byte is 700 - 512 = 188. The N of all blocks adds up to the
// image size.
TEST(FirmwareBlocks, ThirdPageOfA700ByteImageStartsAt512AndEndsWith188)
{
    const std::vector<TFwBlock> blocks = transfer(700);
    std::vector<std::vector<uint8_t>> pageStarts;
    std::vector<uint8_t> endCmds;
    for (const TFwBlock &b : blocks) {
        if (b.Cmd == 29)
            pageStarts.push_back({b.Data[0], b.Data[1]});
        if (IsFwEndBlock(b.Cmd))
            endCmds.push_back(b.Cmd);
    }
    EXPECT_EQ(pageStarts, (std::vector<std::vector<uint8_t>>{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_EQ(endCmds, (std::vector<uint8_t>{20, 20, 21}));
    EXPECT_EQ(blocks.back().Data[0], 188);
    int carried = 0;
    for (const TFwBlock &b : blocks)
        carried += b.N;
    EXPECT_EQ(carried, 700);
}

// Each case is checked through both the engine's static CRC and RBusCrc, so the two must agree;
// the nine ASCII digits are the usual CRC check input.
TEST(RBusCrc, WorkedExamplesAndTheStandardCheckValue)
{
    const struct {
        std::vector<uint8_t> bytes;
        uint8_t crc;
    } cases[] = {
        {{0x0F, 0x00}, 0x18}, {{0x0D, 0x00}, 0x89}, {{0x0C, 0x00}, 0x4D}, {{0x0E, 0x00}, 0xDC},
        {{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xA1},
    };
    for (const auto &c : cases) {
        TRBusOverLanBuf buf{};
        std::copy(c.bytes.begin(), c.bytes.end(), buf.begin());
        EXPECT_EQ(TZvControllerBoot::RdrCheckCRC(buf, static_cast<int>(c.bytes.size()), 0), c.crc);
        EXPECT_EQ(RBusCrc(c.bytes.data(), static_cast<int>(c.bytes.size())), c.crc);
    }
    TRBusOverLanBuf buf{};
    // With 0x0F at buf[0], moving the third argument from 0 to 2 turns the two-byte result from
    // 0x18 into 0, the CRC of the zero bytes that follow.
    buf[0] = 0x0F;
    EXPECT_EQ(TZvControllerBoot::RdrCheckCRC(buf, 2, 2), 0);
    // Folding 0x0F and then 0x00 one byte at a time, starting from 0, gives the same 0x18 as the
    // two-byte case above.
    EXPECT_EQ(TZvControllerBoot::RdrUpdCRC(0x00, TZvControllerBoot::RdrUpdCRC(0x0F, 0)), 0x18);
}

// A data frame is command 0x0B, then a length byte counting the two block-number bytes plus the
// data, then those bytes, a CRC over them and a CRC over everything before it: 2 + 34 + 1 + 1 =
// 38.
TEST(RBusFrame, FirstWriteBlockIs38BytesWithBothCrcs)
{
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(static_cast<char>(0xA0 + i));
    const QByteArray f = RBusWriteBlock(0, bytes);
    ASSERT_EQ(f.size(), 38);
    EXPECT_EQ(static_cast<uint8_t>(f[0]), 0x0B);
    EXPECT_EQ(static_cast<uint8_t>(f[1]), 34);
    EXPECT_EQ(f.mid(2, 2), QByteArray(2, '\0'));
    EXPECT_EQ(f.mid(4, 32), bytes);
    const auto *p = reinterpret_cast<const uint8_t *>(f.constData());
    EXPECT_EQ(p[36], RBusCrc(p + 2, 34));
    EXPECT_EQ(p[37], RBusCrc(p, 37));

    // With 32-byte blocks a 65-byte file leaves one byte for block 2, giving length 3 and a 7-byte
    // frame. A frame with no payload, like RBusFrame(0x0F), has no inner CRC and is just command,
    // zero length and CRC, 3 bytes.
    const QByteArray last = RBusWriteBlock(2, QByteArray(1, 'x'));  // 65-byte file, block 2
    EXPECT_EQ(last.size(), 7);
    EXPECT_EQ(static_cast<uint8_t>(last[1]), 3);
    EXPECT_EQ(RBusFrame(0x0F), QByteArray::fromHex("0f0018"));
    EXPECT_EQ(RBusFrameLength(3), 7);
    EXPECT_EQ(RBusFrameLength(0), 3);
}

// The top byte selects the model: 0 and 14 give the same name, an unknown 20 gives the fallback
// text, and the 0xFF in bits 16–23 is ignored. Bits 8–15 are the major and the low byte the minor
// version, printed in decimal.
TEST(ReaderText, ModelAndVersionFromTheInformationWord)
{
    const struct {
        uint32_t word;
        const char *text;
    } cases[] = {
        {11u << 24 | 3u << 8 | 5u, "RD-B2 | fw:3.5"},
        {0u << 24 | 1u << 8 | 0u, "RD-A1 | fw:1.0"},
        {14u << 24 | 2u << 8 | 17u, "RD-A1 | fw:2.17"},
        {61u << 24 | 0x00FF0000u | 10u << 8 | 2u, "ZV-Lock | fw:10.2"},
        {20u << 24 | 4u << 8 | 9u, "Неизв. | fw:4.9"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TZvControllerBoot::RdrInfoToStr(c.word), QString::fromUtf8(c.text));
}

TEST(ServiceKey, DigitsFormOneNumberWhoseLowest48BitsAreSentLowByteFirst)
{
    // KeyNumber keeps only the digits, so commas don't matter. KeyBytes sends the lowest 48 bits
    // low byte first and drops anything above, so 1 << 48 | 7 becomes 7,0,0,0,0,0.
    EXPECT_EQ(KeyNumber("123456"), 123456u);
    EXPECT_EQ(KeyNumber("12,34,56"), 123456u);
    EXPECT_EQ(KeyBytes(0x0102030405ull), (std::array<uint8_t, 6>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(KeyBytes(KeyNumber("18446744073709551615")), (std::array<uint8_t, 6>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(KeyBytes(1ull << 48 | 7), (std::array<uint8_t, 6>{7, 0, 0, 0, 0, 0}));
    EXPECT_EQ(KeyFlags(false, false), 0);
    EXPECT_EQ(KeyFlags(true, true), 3);
}

TEST(ServiceKey, KeyWithoutDigitsOrBeyond64BitsIsRefused)
{
    // Refused means std::invalid_argument: for text with no digit at all, and for 2^64
    // (18446744073709551616) or more.
    for (const char *bad : {"", "abc", ",-", "18446744073709551616", "99999999999999999999999"})
        EXPECT_THROW(KeyNumber(QString::fromUtf8(bad)), std::invalid_argument) << bad;
}

// A line is '&', IP, '&', bus, '&', then the text. A reader channel (chan 0 or above) puts '_' and
// the channel number before the text, the LAN side is left out, and a '&' inside the text is kept
// as it is.
TEST(StatusLine, EveryEventHasOneStatusLineWithTheTextOfItsState)
{
    using S = TFlashEvent::State;
    const TTarget t{*TIpv4::Parse("10.0.0.5"), 3};
    const TTarget lan{*TIpv4::Parse("10.0.0.5"), 3, true};
    TFlashEvent noText = FlashEvent(t, 1, S::Failed);
    // Clearing Text after FlashEvent leaves only '_1' in the line, so for this state StatusLine
    // adds nothing to Text and the default words come from FlashEvent.
    noText.Text.clear();
    const struct {
        TFlashEvent event;
        const char *line;
    } cases[] = {
        {FlashEvent(t, -1, S::Waiting), "&10.0.0.5&3&Ожидает прошивки"},
        {ProgressEvent(t, -1, 40), "&10.0.0.5&3&40%"},
        {ProgressEvent(lan, -1, 0), "&10.0.0.5&3&0%"},  // the side is no part of the line
        {FlashEvent(t, -1, S::Done), "&10.0.0.5&3&Завершено"},
        {FlashEvent(t, -1, S::Failed), "&10.0.0.5&3&Завершено c ошибкой"},
        {FlashEvent(t, -1, S::Failed, "Версия 2.1 вместо 2.2"), "&10.0.0.5&3&Версия 2.1 вместо 2.2"},
        {FlashEvent(t, -1, S::Stopped), "&10.0.0.5&3&Операция прервана"},
        {FlashEvent(t, -1, S::NoAnswer), "&10.0.0.5&3&Нет ответа после прошивки"},
        {FlashEvent(t, 2, S::Boot), "&10.0.0.5&3&_2BOOT"},
        {FlashEvent(t, 0, S::BootFailed), "&10.0.0.5&3&_0Ошибка перехода в BOOT"},
        {ProgressEvent(t, 1, 90), "&10.0.0.5&3&_190%"},
        {FlashEvent(t, 0, S::Verified, "RD-B2 | fw:3.5 a&b"), "&10.0.0.5&3&_0Проверено: RD-B2 | fw:3.5 a&b"},
        {FlashEvent(t, 0, S::Info, "RD-B2 | fw:3.5"), "&10.0.0.5&3&_0RD-B2 | fw:3.5"},
        {FlashEvent(t, 0, S::Info), "&10.0.0.5&3&_0"},
        {noText, "&10.0.0.5&3&_1"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StatusLine(c.event), QString::fromUtf8(c.line)) << c.line;
    EXPECT_EQ(ProgressEvent(t, -1, 40).Percent, 40);
    EXPECT_EQ(ProgressEvent(t, -1, 40).Status, S::Progress);
}

namespace {

QList<TTarget> Targets(const QStringList &all, const QStringList &lanSide)
{
    QList<TTarget> out;
    for (const QString &text : all) {
        // Builds targets from IP=BUS texts and marks those also listed in lanSide.
        TTarget t = TTarget::Parse(text).value();
        t.LanSide = lanSide.contains(text);
        out << t;
    }
    return out;
}

// Each worker's targets as "IP=BUS", "+IP=BUS" for a LAN-side one.
QList<QStringList> Texts(const QList<QList<TTarget>> &split)
{
    QList<QStringList> out;
    for (const QList<TTarget> &w : split) {
        QStringList texts;
        for (const TTarget &t : w)
            texts << t.Text(true);
        out << texts;
    }
    return out;
}

}  // namespace

TEST(BootSplit, WorkedExampleWithThirtyTwoAndOneWorkers)
{
    const QList<TTarget> all = Targets({"10.0.0.7=1", "10.0.0.5=2", "10.0.0.6=4", "10.0.0.5=1", "10.0.0.5=3", "10.0.0.6=1"},
                                       {"10.0.0.5=1", "10.0.0.6=1", "10.0.0.7=1"});
    EXPECT_EQ(Texts(SplitBootWork(all, 30)),
              (QList<QStringList>{{"+10.0.0.5=1", "10.0.0.5=2", "10.0.0.5=3"}, {"+10.0.0.6=1", "10.0.0.6=4"}, {"+10.0.0.7=1"}}));
    EXPECT_EQ(Texts(SplitBootWork(all, 2)),
              (QList<QStringList>{{"+10.0.0.5=1", "10.0.0.5=2", "10.0.0.5=3", "+10.0.0.6=1", "10.0.0.6=4"}, {"+10.0.0.7=1"}}));
    EXPECT_EQ(SplitBootWork(all, 1).size(), 1);
    EXPECT_EQ(SplitBootWork(all, 1).front().size(), 6);
}

TEST(BootSplit, GroupsWithoutALanSideLineAreStillGivenToAWorker)
{
    // Three converters, none of them a listed controller, and one LAN controller.
    const QList<TTarget> all =
        Targets({"10.0.0.1=1", "10.0.0.1=2", "10.0.0.2=1", "10.0.0.3=5", "10.0.0.9=1"}, {"10.0.0.9=1"});
    // Four groups: with three workers each takes two whole groups, so two are enough.
    const std::pair<int, int> workersFor[] = {{1, 1}, {2, 2}, {3, 2}, {4, 4}, {30, 4}};
    // A large max such as 30 still gives only one worker per address group, here four.
    for (const auto &[max, workers] : workersFor) {
        const QList<QList<TTarget>> split = SplitBootWork(all, max);
        EXPECT_EQ(split.size(), workers) << max;
        QStringList flat;
        for (const QList<TTarget> &w : split) {
            for (const TTarget &t : w)
                flat << t.Text(true);
            // An address never spans two workers.
            for (const QList<TTarget> &other : split) {
                // A worker is skipped by comparing list addresses, not contents.
                if (&other == &w)
                    continue;
                for (const TTarget &t : w)
                    for (const TTarget &o : other)
                        EXPECT_NE(t.Ip, o.Ip) << max;
            }
        }
        // The flattened order is the same for every max, so splitting only cuts the sorted list
        // between address groups.
        EXPECT_EQ(flat, (QStringList{"10.0.0.1=1", "10.0.0.1=2", "10.0.0.2=1", "10.0.0.3=5", "+10.0.0.9=1"})) << max;
    }
    // An empty target list gives no workers at all.
    EXPECT_TRUE(SplitBootWork({}, 30).isEmpty());
}
