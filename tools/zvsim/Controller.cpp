#include "Controller.h"

#include <QJsonArray>

namespace {

constexpr uint8_t ClassService = 1;
constexpr uint8_t ClassEnum = 3;
constexpr uint8_t ClassFirmware = 7;
constexpr uint8_t CmdPageStart = 29;
constexpr uint8_t CmdData = 19;
constexpr uint8_t CmdPageEnd = 20;
constexpr uint8_t CmdImageEnd = 21;
constexpr uint8_t CmdReboot = 33;
constexpr uint8_t CmdKey = 31;
constexpr uint8_t StatusBadBlock = 8;  // "wrong hex block number"
constexpr int FirmwarePage = 256;
constexpr int FirmwareMax = 3 * 65536;
constexpr uint8_t ClassInfo = 6;
constexpr uint8_t CmdStatus = 31;
constexpr uint8_t StatusBadCommand = 4;

QString serialText(const std::array<uint8_t, 6> &s)
{
    QStringList parts;
    for (uint8_t b : s)
        parts << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    return parts.join(u'-');
}

}  // namespace

QVector<BusFrame> Controller::onFrame(const BusFrame &f)
{
    if (cfg_.silent || gone_ || !quiet_.hasExpired())
        return {};
    const auto &s = cfg_.serial;
    if (!f.ext) {
        if (f.id != ClassEnum * 256u)
            return {};
        if (f.len == 0) {
            // Announce: the low serial bytes, then the high ones.
            return {BusFrame::extended(ClassEnum, s[3], 0, s[4], s[5]),
                    BusFrame::extended(ClassEnum, s[0], 1, s[1], s[2])};
        }
        // Identification by low serial bytes, lowest first.
        if (f.len >= 3 && f.data[0] == s[5] && f.data[1] == s[4] && f.data[2] == s[3]) {
            BusFrame r = BusFrame::extended(ClassEnum, cfg_.identBusAdr.value_or(cfg_.busAdr), 2, cfg_.typeAp, 0);
            r.len = 3;
            r.data[1] = cfg_.fwMajor;
            r.data[2] = cfg_.fwMinor;
            return {r};
        }
        return {};
    }
    if (f.bus() != cfg_.busAdr)
        return {};
    if (f.cls() == ClassInfo)
        return answerInfo(f);
    if (f.cls() == ClassFirmware)
        return answerFirmware(f);
    if (f.cls() == ClassService)
        takeService(f);
    return {};
}

QVector<BusFrame> Controller::answerInfo(const BusFrame &f)
{
    if (cfg_.silentCommands.contains(f.cmd()))
        return {};
    const auto &s = cfg_.serial;
    switch (f.cmd()) {
    case 4: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, cfg_.busAdr, 4);
        r.len = 7;
        r.data[1] = cfg_.typeAp & 0x0F;
        r.data[5] = cfg_.fwMajor;
        r.data[6] = cfg_.fwMinor;
        return {r};
    }
    case 3: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, cfg_.typeCode, 3);
        r.len = 7;
        for (int i = 0; i < 6; ++i)
            r.data[1 + i] = s[5 - i];  // lowest serial byte first
        return {r};
    }
    case 9: {
        BusFrame r = BusFrame::extended(ClassInfo, cfg_.busAdr, 0, 0, 9);
        r.len = cfg_.keyLen7 ? 7 : 8;
        r.data[1] = cfg_.keys & 0xFF;
        r.data[2] = (cfg_.keys >> 8) & 0xFF;
        r.data[3] = cfg_.nrasp;
        r.data[4] = cfg_.nintr;
        r.data[7] = cfg_.keyLen7 ? 0 : (cfg_.keys >> 16) & 0xFF;
        return {r};
    }
    default:
        return {BusFrame::extended(ClassInfo, cfg_.busAdr, 0, StatusBadCommand, CmdStatus)};
    }
}

// The firmware arrives page by page: a page-start block names the page, data blocks
// follow, and a page-end or image-end block carries the low byte of the position after
// it. A page is written only when its end block agrees with what arrived.
QVector<BusFrame> Controller::answerFirmware(const BusFrame &f)
{
    const uint8_t *d = f.data.data() + 1;  // data byte 0 is the checksum
    const int n = f.len > 0 ? f.len - 1 : 0;
    // Restarted on an image whose last answer went missing: it knows nothing of that transfer
    // any more, and takes firmware blocks again only from a new page start.
    if (afterImage_ && f.cmd() != CmdPageStart)
        return {};
    afterImage_ = false;
    switch (f.cmd()) {
    case CmdPageStart:
        if (n < 2)
            return {};
        page_ = d[0] | d[1] << 8;
        pageStarts_.append(page_);
        pageBuf_ = QByteArray(reinterpret_cast<const char *>(d + 2), n - 2);
        return {};
    case CmdData:
        if (page_ >= 0)
            pageBuf_.append(reinterpret_cast<const char *>(d), n);
        return {};
    case CmdPageEnd:
    case CmdImageEnd:
        break;
    default:
        return {};
    }
    const int index = endBlocks_++;
    if (n >= 1 && page_ >= 0)
        pageBuf_.append(reinterpret_cast<const char *>(d + 1), n - 1);

    // Scripted answers, by the number of the end block (0 = the first).
    for (const QJsonValue &v : cfg_.extra.value("fwScript").toArray()) {
        const QJsonObject step = v.toObject();
        if (step.value("end").toInt(-1) != index)
            continue;
        if (step.contains("code")) {
            const int code = step.value("code").toInt();
            statusSent_.append(code);
            page_ = -1;
            return {BusFrame::extended(ClassInfo, cfg_.busAdr, 0, static_cast<uint8_t>(code), CmdStatus)};
        }
        if (step.value("reply").toString() == QLatin1String("other")) {
            page_ = -1;
            return {BusFrame::extended(ClassFirmware, cfg_.busAdr, 0, 0, f.cmd())};
        }
    }

    const int end = page_ * FirmwarePage + static_cast<int>(pageBuf_.size());
    if (n < 1 || page_ < 0 || pageBuf_.size() > FirmwarePage || end > FirmwareMax || (end & 0xFF) != d[0]) {
        page_ = -1;
        statusSent_.append(StatusBadBlock);
        return {BusFrame::extended(ClassInfo, cfg_.busAdr, 0, StatusBadBlock, CmdStatus)};
    }
    const int start = page_ * FirmwarePage;
    if (image_.size() < end)
        image_.resize(end, '\0');
    image_.replace(start, pageBuf_.size(), pageBuf_);
    page_ = -1;
    if (f.cmd() == CmdImageEnd) {
        image_.truncate(end);
        lastImage_ = image_;
        ++imagesDone_;
        image_.clear();
        restartAfterImage();
        if (cfg_.extra.value("lostFinalAck").toBool(false) && !finalAckLost_) {
            // The image is taken and the controller restarts, but its answer never leaves.
            finalAckLost_ = true;
            afterImage_ = true;
            return {};
        }
    }
    return {BusFrame::extended(ClassFirmware, cfg_.busAdr, 0, 0, CmdStatus)};
}

// The answer to the image end leaves before the restart; then the controller is silent
// for "rebootMs" and comes back with "fwAfterFlash" unless it "keepsOldFirmware".
void Controller::restartAfterImage()
{
    quiet_ = QDeadlineTimer(cfg_.extra.value("rebootMs").toInt(300));
    gone_ = cfg_.extra.value("silentAfterFlash").toBool(false);
    const QStringList after = cfg_.extra.value("fwAfterFlash").toString().split(u'.');
    if (after.size() == 2 && !cfg_.extra.value("keepsOldFirmware").toBool(false)) {
        cfg_.fwMajor = static_cast<uint8_t>(after[0].toUInt());
        cfg_.fwMinor = static_cast<uint8_t>(after[1].toUInt());
    }
}

void Controller::takeService(const BusFrame &f)
{
    if (f.cmd() == CmdReboot && f.len >= 2) {
        reboots_.append(f.data[1]);
    } else if (f.cmd() == CmdKey && f.len >= 7) {
        uint64_t key = 0;
        for (int i = 0; i < 6; ++i)
            key |= uint64_t(f.data[1 + i]) << (8 * i);
        keys_.append(QJsonObject{{"key", QString::number(key)},
                                 {"exit", (f.param() & 1) != 0},
                                 {"face", (f.param() & 2) != 0}});
    }
}

QJsonObject Controller::state() const
{
    QJsonObject o;
    o["serial"] = serialText(cfg_.serial);
    o["bus"] = cfg_.busAdr;
    o["firmware"] = QJsonObject{
        {"images", imagesDone_},
        {"image", QString::fromLatin1(lastImage_.toHex())},
        {"endBlocks", endBlocks_},
        {"pageStarts", pageStarts_},
        {"statusSent", statusSent_},
    };
    o["reboots"] = reboots_;
    o["keys"] = keys_;
    return o;
}
