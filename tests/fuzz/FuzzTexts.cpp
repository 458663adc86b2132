// Texts an operator types: an address IsBadIPv4 accepts is the same address wherever it
// is parsed; hexadecimal pairs and key numbers read back from what they write.
#include "FuzzCheck.h"
#include "IPFunctionLib.h"
#include "ServiceKey.h"
#include "ZvControllerBootNetClient.h"

#include <QStringList>

#include <stdexcept>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64)
        return 0;
    // fromLatin1 maps each byte to one character, so any byte string becomes a text.
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    if (!text.isEmpty() && !IsBadIPv4(text)) {
        const QStringList parts = text.split(u'.');
        FUZZ_CHECK(parts.size() == 4);
        uint32_t expected = 0;
        for (int i = 0; i < 4; ++i) {
            bool ok = false;
            const unsigned v = parts[i].toUInt(&ok);
            FUZZ_CHECK(ok && v <= 255);
            expected |= v << (8 * i);
        }
        FUZZ_CHECK(HostToAddr(text) == expected);
        TNetPeer peer;
        FUZZ_CHECK(TNetClient::PeerOf(text, 5001, peer));
        FUZZ_CHECK(peer.Addr == expected);
    }
    const int hex = HexToInt(text);
    // Seven hex digits are at most 0xFFFFFFF, below the int maximum, so toInt cannot overflow
    // here.
    if (hex >= 0 && text.size() <= 7)
        FUZZ_CHECK(text.toInt(nullptr, 16) == hex);
    // Texts that KeyNumber rejects throw invalid_argument and are skipped.
    try {
        const uint64_t key = KeyNumber(text);
        const std::array<uint8_t, 6> bytes = KeyBytes(key);
        uint64_t back = 0;
        // bytes[0] is the lowest byte, so only the key's low 48 bits can come back.
        for (int i = 5; i >= 0; --i)
            back = back << 8 | bytes[static_cast<size_t>(i)];
        FUZZ_CHECK(back == (key & 0xFFFFFFFFFFFFull));
    } catch (const std::invalid_argument &) {
    }
    return 0;
}
