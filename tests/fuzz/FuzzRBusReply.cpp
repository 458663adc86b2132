// Relay replies from readers: an intact frame is exactly the frame the reader would build
// from its command and payload, a reply answers only its own command (and block), and the
// information word reads back from its text.
#include "FuzzCheck.h"
#include "RBusFrame.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"

#include <QStringList>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Bytes 0..39: the reply datagram; 40: the channel asked; 41..: the request frame.
    if (size < 44 || size > 41 + zv::rbus::MaxFrame)
        return 0;
    const uint8_t chan = data[40];
    // The engine keeps every request in a whole relay buffer.
    uint8_t request[zv::rbus::MaxFrame] = {};
    std::memcpy(request, data + 41, size - 41);
    const int n = zv::RBusDatagramSize;

    const uint8_t *f = data + zv::rbus::DatagramHead;
    if (RBusReplyIntact(data, n, chan)) {
        FUZZ_CHECK(data[1] == chan);
        const QByteArray payload(reinterpret_cast<const char *>(f + 2), f[1]);
        const QByteArray rebuilt = RBusFrame(f[0], payload);
        FUZZ_CHECK(rebuilt.size() == RBusFrameLength(f[1]));
        FUZZ_CHECK(std::memcmp(rebuilt.constData(), f, static_cast<size_t>(rebuilt.size())) == 0);
        if (RBusReplyAnswers(f, request)) {
            FUZZ_CHECK((f[0] & 0x7F) == request[0]);
            if (request[0] == zv::rbus::CmdWriteBlock && (f[0] & zv::rbus::ErrorReplyBit) == 0)
                FUZZ_CHECK(f[1] == 3 && f[3] == request[2] && f[4] == request[3]);
        }
    }
    // The decoded reply is there exactly for an intact answer, and carries its frame.
    TRBusFault fault = TRBusFault::None;
    const std::optional<TRBusReply> decoded = DecodeRBusReply(data, n, chan, request, &fault);
    const bool intact = RBusReplyIntact(data, n, chan);
    FUZZ_CHECK(decoded.has_value() == (intact && RBusReplyAnswers(f, request)));
    FUZZ_CHECK((fault == TRBusFault::Damaged) == !intact);
    if (decoded) {
        FUZZ_CHECK(std::memcmp(decoded->Frame.data(), f, decoded->Frame.size()) == 0);
        FUZZ_CHECK(decoded->Length() == RBusFrameLength(f[1]));
    }
    // Any datagram of another length is never intact.
    FUZZ_CHECK(!RBusReplyIntact(data, n - 1, chan));

    // A frame built from a command and payload is intact in a relay datagram.
    const int len = std::min<int>(data[0] % 35, static_cast<int>(size) - 1);
    TRBusOverLanBuf dgram{};
    dgram[0] = zv::rbus::RelayRequest;
    dgram[1] = chan;
    const QByteArray frame = RBusFrame(data[1], QByteArray(reinterpret_cast<const char *>(data + 1), len));
    std::memcpy(dgram.data() + 2, frame.constData(), static_cast<size_t>(frame.size()));
    FUZZ_CHECK(RBusReplyIntact(dgram.data(), n, chan));
    // It answers a request of its own command (requests never carry the error bit).
    if ((data[1] & zv::rbus::ErrorReplyBit) == 0 && data[1] != zv::rbus::CmdWriteBlock)
        FUZZ_CHECK(RBusReplyAnswers(dgram.data() + 2, dgram.data() + 2));

    // The reader text names the version it was made from.
    uint32_t V;
    std::memcpy(&V, data + zv::rbus::InfoWordOffset, 4);
    const QString text = TZvControllerBoot::RdrInfoToStr(V);
    const QStringList parts = text.split(QStringLiteral(" | fw:"));
    FUZZ_CHECK(parts.size() == 2);
    FUZZ_CHECK(parts[1] == QStringLiteral("%1.%2").arg((V >> 8) & 0xFF).arg(V & 0xFF));
    return 0;
}
