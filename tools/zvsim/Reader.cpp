/*
 * Simulates one RBus reader: onFrame checks a request's length and CRCs, then answers the
 * information query, enters and leaves a boot loader, and takes firmware blocks through
 * answerBlock. answerBlock assembles those blocks into incoming_ in 32-byte slots by block number.
 * Replies are built by ReaderFrame, with blockReply supplying the three-byte status-and-number
 * payload. The scripted faults are read from cfg_ on every call. A boot loader must be entered
 * before blocks are taken, and leaving it copies the assembled image into image_.
 */
#include "Reader.h"

namespace {

// Command codes; a refused block reply sets ErrorBit in the command byte it echoes.
constexpr uint8_t CmdWriteBlock = 0x0B;
constexpr uint8_t CmdResume = 0x0C;
constexpr uint8_t CmdEnterBoot = 0x0D;
constexpr uint8_t CmdLeaveBoot = 0x0E;
constexpr uint8_t CmdInfo = 0x0F;
constexpr uint8_t ErrorBit = 0x80;
constexpr uint8_t Ack = 6;
constexpr uint8_t Accepted = 0;
constexpr uint8_t Pause = 1;
constexpr uint8_t EndOfLoading = 5;
constexpr uint8_t ResumeOk = 0x0B;
constexpr uint8_t ErrNumBlock = 10;
constexpr uint8_t ErrCsBlock = 11;
constexpr int BlockBytes = 32;


}  // namespace

// Each byte is processed least significant bit first with a right shift, so the polynomial is in
// its reflected form; the register starts at zero and the result is not inverted.
uint8_t ReaderCrc(const uint8_t *p, int n)
{
    uint8_t crc = 0;
    for (int i = 0; i < n; ++i) {
        uint8_t b = p[i];
        for (int k = 0; k < 8; ++k) {
            const bool mix = ((crc ^ b) & 1) != 0;
            crc >>= 1;
            if (mix)
                crc ^= 0x8C;
            b >>= 1;
        }
    }
    return crc;
}

QByteArray ReaderFrame(uint8_t cmd, const QByteArray &payload)
{
    QByteArray f;
    f.append(static_cast<char>(cmd));
    // The length byte counts payload bytes only, and an empty payload gets no payload CRC, so a
    // bare command frame is three bytes: command, zero, frame CRC.
    f.append(static_cast<char>(payload.size()));
    if (!payload.isEmpty()) {
        f.append(payload);
        f.append(static_cast<char>(ReaderCrc(reinterpret_cast<const uint8_t *>(payload.constData()),
                                             static_cast<int>(payload.size()))));
    }
    // The frame CRC covers everything before it, the payload CRC included.
    f.append(static_cast<char>(ReaderCrc(reinterpret_cast<const uint8_t *>(f.constData()), static_cast<int>(f.size()))));
    return f;
}

Reader::Reader(const QJsonObject &config) : cfg_(config)
{
    chan_ = config.value("chan").toInt(0);
    type_ = static_cast<uint8_t>(config.value("type").toInt(11));
    const QStringList fw = config.value("fw").toString("1.0").split(u'.');
    fwMajor_ = static_cast<uint8_t>(fw.value(0).toUInt());
    fwMinor_ = static_cast<uint8_t>(fw.value(1).toUInt());
}

// The payload is the status, then the block number low byte first; block 258 with Accepted gives
// 00 02 01.
QByteArray Reader::blockReply(uint8_t cmd, uint8_t status, uint16_t n) const
{
    QByteArray p;
    p.append(static_cast<char>(status));
    p.append(static_cast<char>(n & 0xFF));
    p.append(static_cast<char>(n >> 8));
    return ReaderFrame(cmd, p);
}

QByteArray Reader::onFrame(const QByteArray &frame)
{
    // Bytes past frameLen are ignored, so a frame padded out to a fixed datagram size still
    // parses.
    if (cfg_.value("silent").toBool(false) || frame.size() < 3)
        return {};
    const auto *p = reinterpret_cast<const uint8_t *>(frame.constData());
    const uint8_t cmd = p[0];
    const int len = p[1];
    // For len 3 the frame is command, length, three payload bytes, the payload CRC at index 5 and
    // the frame CRC at 6, so frameLen is 7.
    const int frameLen = len == 0 ? 3 : len + 4;
    if (frame.size() < frameLen)
        return {};
    // Only the block write acts on crcOk; every other command is answered whatever its CRCs.
    const bool crcOk = ReaderCrc(p, frameLen - 1) == p[frameLen - 1]
                       && (len == 0 || ReaderCrc(p + 2, len) == p[2 + len]);
    const QByteArray payload = frame.mid(2, len);

    switch (cmd) {
    case CmdInfo: {
        // The information word sits in payload bytes 4..7: minor, major, unused, type.
        QByteArray info(8, '\0');
        info[4] = static_cast<char>(fwMinor_);
        info[5] = static_cast<char>(fwMajor_);
        info[7] = static_cast<char>(type_);
        return ReaderFrame(static_cast<uint8_t>(cfg_.value("infoReplyCmd").toInt(CmdInfo)), info);
    }
    case CmdEnterBoot:
        ++bootRequests_;
        // slowBoot answers only the first request, made outside the boot loader, with status 0
        // instead of Ack; the next request enters the boot loader.
        if (!boot_ && cfg_.value("slowBoot").toBool(false) && bootRequests_ == 1)
            return ReaderFrame(CmdEnterBoot, QByteArray(1, '\0'));  // switching, not there yet
        // neverBoot still counts the request but never answers it.
        if (cfg_.value("neverBoot").toBool(false))
            return {};
        // Each entry restarts assembly from block 0 and rearms the pause and error scripts;
        // silentDone_ and badCrcSent_ are not reset, so those faults happen once per reader.
        boot_ = true;
        expected_ = 0;
        incoming_.clear();
        pauseDone_ = false;
        errorsLeft_ = cfg_.value("errorTimes").toInt(0);
        return ReaderFrame(CmdEnterBoot, QByteArray(1, static_cast<char>(Ack)));
    case CmdLeaveBoot:
        // blocks_ counts block frames over the reader's whole life, so the image is copied
        // whenever any block has ever arrived; fwAfterFlash changes the version only when it has
        // exactly two dotted parts.
        if (boot_ && blocks_ > 0) {
            image_ = incoming_;
            ++flashes_;
            const QStringList after = cfg_.value("fwAfterFlash").toString().split(u'.');
            if (after.size() == 2) {
                fwMajor_ = static_cast<uint8_t>(after[0].toUInt());
                fwMinor_ = static_cast<uint8_t>(after[1].toUInt());
            }
        }
        boot_ = false;
        // Leaving is acknowledged even when the reader was not in the boot loader.
        return ReaderFrame(CmdLeaveBoot, QByteArray(1, static_cast<char>(Ack)));
    case CmdResume:
        ++resumes_;
        paused_ = false;
        // After a pause lastBlock_ holds the block wanted next, so the resume answer names that
        // block.
        return blockReply(CmdResume, ResumeOk, lastBlock_);
    case CmdWriteBlock: {
        if (!boot_)
            return {};
        ++blocks_;
        // A bad CRC, or a payload too short to hold a block number, is refused with block number
        // 0.
        if (!crcOk || len < 3)
            return blockReply(CmdWriteBlock | ErrorBit, ErrCsBlock, 0);
        // The block number is little-endian in payload bytes 0 and 1, and the data follows from
        // byte 2.
        const uint16_t n = static_cast<uint8_t>(payload[0]) | static_cast<uint8_t>(payload[1]) << 8;
        blockLog_.append(n);
        QByteArray reply = answerBlock(n, payload.mid(2));
        // One reply spoilt on the line: its frame CRC is wrong; the block sent again is
        // answered intact.
        if (!reply.isEmpty() && !badCrcSent_ && cfg_.contains("badCrcAtBlock")
            && cfg_.value("badCrcAtBlock").toInt() == n) {
            badCrcSent_ = true;
            // XOR with a nonzero value always changes the final byte, so the frame CRC fails
            // exactly this once.
            reply[reply.size() - 1] = static_cast<char>(reply.back() ^ 0x5A);
        }
        return reply;
    }
    default:
        return {};
    }
}

QByteArray Reader::answerBlock(uint16_t n, const QByteArray &bytes)
{
    // One block whose reply is lost once.
    if (cfg_.contains("silentAtBlock") && cfg_.value("silentAtBlock").toInt() == n && !silentDone_) {
        silentDone_ = true;
        if (n == expected_) {
            incoming_.resize(n * BlockBytes);
            incoming_.append(bytes);
            ++expected_;
        }
        return {};
    }
    // Scripted error replies for one block.
    if (cfg_.contains("errorBlock") && cfg_.value("errorBlock").toInt() == n && errorsLeft_ > 0) {
        --errorsLeft_;
        return blockReply(CmdWriteBlock | ErrorBit, static_cast<uint8_t>(cfg_.value("errorCode").toInt()), n);
    }
    // endAtBlock ends loading every time that block arrives, and the block is not stored.
    if (cfg_.contains("endAtBlock") && cfg_.value("endAtBlock").toInt() == n)
        return blockReply(CmdWriteBlock, EndOfLoading, n);

    if (n == expected_) {
        // resize places the block at n times 32 bytes: for n 2 the buffer becomes 64 bytes,
        // zero-padded if earlier blocks were short, before the data is appended.
        incoming_.resize(n * BlockBytes);
        incoming_.append(bytes);
        ++expected_;
    } else if (n + 1 != expected_) {
        return blockReply(CmdWriteBlock | ErrorBit, ErrNumBlock, n);
    }
    // n + 1 == expected_: a repeated block, already taken.

    // A pause request: the resume answer then names the block wanted next.
    if (cfg_.contains("pauseAtBlock") && cfg_.value("pauseAtBlock").toInt() == n && !pauseDone_) {
        pauseDone_ = true;
        paused_ = true;
        // resumeBlock defaults to the next block; set to n, it rewinds. With pauseAtBlock 4 and
        // resumeBlock 4, block 4 is taken, expected_ goes from 5 back to 4 and incoming_ is cut to
        // 128 bytes, so the resume reply asks for 4 again.
        const int resumeAt = cfg_.value("resumeBlock").toInt(n + 1);
        if (resumeAt == n) {
            // The reader lost the block: it wants it again.
            --expected_;
            incoming_.truncate(n * BlockBytes);
        }
        lastBlock_ = static_cast<uint16_t>(resumeAt);
        // The pause reply names the block just received; only the resume reply names resumeAt.
        return blockReply(CmdWriteBlock, Pause, n);
    }
    lastBlock_ = n;
    return blockReply(CmdWriteBlock, Accepted, n);
}

QJsonObject Reader::state() const
{
    return QJsonObject{
        {"chan", chan_},
        {"boot", boot_},
        {"flashes", flashes_},
        {"image", QString::fromLatin1(image_.toHex())},
        {"blocks", blocks_},
        {"blockLog", blockLog_},
        {"resumes", resumes_},
        {"bootRequests", bootRequests_},
    };
}
