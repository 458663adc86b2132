// Discovery replies: what is accepted parses into a record whose fields write back the
// very bytes they came from.
#include "FuzzCheck.h"
#include "LanDiscovery.h"
#include "ZvProtocol.h"

#include <QStringList>

#include <arpa/inet.h>
#include <cstring>

namespace {

// Parses the dotted text with inet_pton, which stores the address in network byte order, so the
// four bytes compare one for one with the reply as received; text that is not a valid IPv4 address
// fails the check.
void octetsBack(const QString &text, const uint8_t *p)
{
    in_addr a{};
    FUZZ_CHECK(inet_pton(AF_INET, text.toLatin1().constData(), &a) == 1);
    FUZZ_CHECK(std::memcmp(&a.s_addr, p, 4) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Longer inputs are dropped; shorter ones land in a zeroed buffer, so bytes past size read as
    // zero.
    if (size > zv::RxBufSize)
        return 0;
    uint8_t buf[zv::RxBufSize] = {};
    std::memcpy(buf, data, size);
    const int n = static_cast<int>(size);
    // Any input of either discovery length whose bytes sum to zero modulo 256 must be accepted.
    if (!IsLanReply(buf, n)) {
        FUZZ_CHECK((n != zv::DiscoveryShortReplySize && n != zv::DiscoveryLongReplySize)
                   || (SumBytes(buf, n) & 0xFF) != 0);
        return 0;
    }
    const TControllerData rec = ParseLanReply(buf, n);
    octetsBack(rec.IpText(), buf);
    octetsBack(TextOf(rec.Lan->MASK), buf + 4);
    octetsBack(TextOf(rec.Lan->GW), buf + 8);
    // Port is little-endian: buf[16]=0x8B, buf[17]=0x13 gives 5003.
    FUZZ_CHECK(rec.Lan->Port.toInt() == (buf[16] | buf[17] << 8));
    // The MAC is stored reversed: the first pair is byte 23 and the last is byte 18.
    const QStringList pairs = rec.SidText().split(u'-');
    FUZZ_CHECK(pairs.size() == 6);
    for (int i = 0; i < 6; ++i)
        FUZZ_CHECK(pairs[i].size() == 2 && pairs[i].toUInt(nullptr, 16) == buf[23 - i]);
    FUZZ_CHECK(LanReplyKey(buf) == pairs[3] + pairs[4] + pairs[5]);
    FUZZ_CHECK(rec.Fw == QStringLiteral("%1.%2").arg(buf[26]).arg(buf[27]));
    // Only the long reply carries IP1 at offset 28 and IP4 at offset 40.
    if (n == zv::DiscoveryLongReplySize) {
        octetsBack(TextOf(rec.Lan->IP1), buf + 28);
        octetsBack(TextOf(rec.Lan->IP4), buf + 40);
    } else {
        FUZZ_CHECK(!rec.Lan->IP1 && !rec.Lan->IP4);
    }
    FUZZ_CHECK(rec.IsConv);
    // The decoded reply is what the record renders, and its MAC reads back from the text.
    const TLanReply d = DecodeLanReply(buf, n);
    FUZZ_CHECK(LanReplyRecord(d) == rec);
    FUZZ_CHECK(LanKey(d) == LanReplyKey(buf));
    FUZZ_CHECK(rec.Sid && TMac{*rec.Sid} == d.Mac);
    FUZZ_CHECK(d.Extra.has_value() == (n == zv::DiscoveryLongReplySize));
    return 0;
}
