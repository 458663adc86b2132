// The RBus-over-LAN relay: one request and its reply, and the reader information query.
#include "FirmwareStatus.h"
#include "RBusFrame.h"
#include "FirmwareEngine.h"


#include <algorithm>
#include <cstring>

using namespace zv;

uint8_t TZvFirmwareEngine::RdrUpdCRC(uint8_t C, uint8_t oldCRC)
{
    return RBusCrcStep(C, oldCRC);
}

// Clamps len to the buffer, then takes the CRC of bytes pos..len-1; a pos outside that range gives
// 0.
uint8_t TZvFirmwareEngine::RdrCheckCRC(TRBusOverLanBuf ar, int len, int pos)
{
    len = std::min<int>(len, static_cast<int>(ar.size()));
    if (pos < 0 || pos >= len)
        return 0;
    return RBusCrc(ar.data() + pos, len - pos);
}

// The top byte names the model, byte 1 and byte 0 give the version, and byte 2 is not shown:
// 0x0A000305 reads as the model name of 0x0A with fw:3.5.
QString TZvFirmwareEngine::RdrInfoToStr(uint32_t V)
{
    return ReaderModelName(V >> 24) + QStringLiteral(" | fw:") + QString::number((V >> 8) & 0xFF) + u'.'
           + QString::number(V & 0xFF);
}

// Returns the reply frame's length from its len byte, or -1 when no decoded reply came. bfRx
// receives all the copied frame bytes, not just Length() of them.
int TZvFirmwareEngine::LanReadWrite(const TTarget &To, uint8_t RbChan, TRBusOverLanBuf bfTx, int TxN,
                                    TRBusOverLanBuf &bfRx)
{
    TxN = std::clamp(TxN, 0, rbus::MaxFrame);
    const std::optional<TRBusReply> reply =
        RelayExchange(To, RbChan, QByteArray(reinterpret_cast<const char *>(bfTx.data()), TxN));
    if (!reply)
        return -1;
    std::memcpy(bfRx.data(), reply->Frame.data(), reply->Frame.size());
    return reply->Length();
}

// Sends one relay datagram carrying frame and waits up to RelayReplyMs for the datagram that
// decodes as its reply. A frame longer than MaxFrame is cut to MaxFrame bytes.
std::optional<TRBusReply> TZvFirmwareEngine::RelayExchange(const TTarget &To, uint8_t RbChan, const QByteArray &frame)
{
    TRBusOverLanBuf request{};
    request[0] = rbus::RelayRequest;
    request[1] = RbChan;
    std::memcpy(request.data() + rbus::DatagramHead, frame.constData(),
                static_cast<size_t>(std::clamp<qsizetype>(frame.size(), 0, rbus::MaxFrame)));

    // Slow RBus links need room around every relay step; quality 5 needs none.
    const int pause = (rbus::MaxConQual - std::clamp(ConQual(), 0, rbus::MaxConQual)) * rbus::PauseUnitMs;
    TNetPeer device;
    if (!ResolveDevice(To, device))
        return std::nullopt;
    // Nothing goes out after a stop.
    if (!FStop.Wait(pause))
        return std::nullopt;
    // A datagram equal byte for byte to the previous relay request, such as a resent block, counts
    // as a retransmission. FRelayRequested keeps the first request from being compared with the
    // zeroed initial buffer.
    if (FRelayRequested && request == FLastRelayRequest)
        CountRetransmission();
    FLastRelayRequest = request;
    FRelayRequested = true;
    DropStale();  // an answer left over from an earlier step is not this step's
    FNet.SendTo(device, request.data(), RBusDatagramSize);
    // The pause runs before the send, after it and again after the wait. With quality MaxConQual -
    // 2, an exchange therefore spends six PauseUnitMs on top of the reply time.
    FStop.Wait(pause);
    // Only an intact frame from the controller asked, on the channel asked, that answers
    // the command (and block) sent is the reply; the wait's end does not move.
    const TDeadline deadline = DeadlineIn(rbus::RelayReplyMs);
    uint8_t rx[RxBufSize];
    std::optional<TRBusReply> reply;
    int n = 0;
    // ReadFrom returning 0 ends the wait at the deadline. Each damaged or unrelated datagram is
    // dropped, and reading goes on until the first decoded reply.
    while (!reply && (n = ReadFrom(&device, rx, RxBufSize, deadline)) != 0) {
        TRBusFault fault = TRBusFault::None;
        reply = DecodeRBusReply(rx, n, RbChan, request.data() + rbus::DatagramHead, &fault);
        if (fault == TRBusFault::Damaged)
            DropDatagram(device, n, "повреждённый кадр RBus");
        else if (fault == TRBusFault::NotAnAnswer)
            DropDatagram(device, n, "не ответ на команду RBus");
    }
    FStop.Wait(pause);
    if (!reply && NeedLog())
        WriteLog(QStringLiteral("Не получен вовремя ответ"));
    return reply;
}

// On failure ReadersData keeps whatever it held.
bool TZvFirmwareEngine::GetRdrData(const TTarget &To, uint8_t RbusChan, QString &ReadersData)
{
    uint32_t V = 0;
    if (!ReadRdrInfo(To, RbusChan, V))
        return false;
    ReadersData = RdrInfoToStr(V);
    return true;
}

// Sends the payload-less info frame up to InfoAttempts times, each waiting InfoReplyMs, and reads
// the word from the first intact reply to the info command. On success it sends the relay's close
// request, waits once for any datagram and then AfterCloseMs, and leaves the socket open. Only the
// failing paths close it.
bool TZvFirmwareEngine::ReadRdrInfo(const TTarget &To, uint8_t RbusChan, uint32_t &V)
{
    FNet.Open();
    TRBusOverLanBuf request{};
    request[0] = rbus::RelayRequest;
    request[1] = RbusChan;
    const QByteArray frame = RBusFrame(rbus::CmdInfo);
    std::memcpy(request.data() + rbus::DatagramHead, frame.constData(), static_cast<size_t>(frame.size()));
    TNetPeer device;
    if (!ResolveDevice(To, device)) {
        FNet.Close();
        return false;
    }

    uint8_t rx[RxBufSize];
    // A stop ends the retries; every attempt after the first counts as a retransmission.
    for (int attempt = 0; attempt < rbus::InfoAttempts && !FStop.Stopped(); ++attempt) {
        if (attempt > 0)
            CountRetransmission();
        DropStale();
        FNet.SendTo(device, request.data(), RBusDatagramSize);
        const TDeadline deadline = DeadlineIn(rbus::InfoReplyMs);
        int n = 0;
        // A corrupt datagram does not restart the InfoReplyMs deadline, so n is 0 only when
        // nothing intact came in time.
        while ((n = ReadFrom(&device, rx, RxBufSize, deadline)) != 0 && !RBusReplyIntact(rx, n, RbusChan))
            DropDatagram(device, n, "повреждённый кадр RBus");
        if (n == 0) {
            if (NeedLog())
                WriteLog(QStringLiteral("Нет ответа по UDP, повторяю"));
            continue;
        }
        // The information word takes payload bytes 4..7.
        if (rx[rbus::DatagramHead] != rbus::CmdInfo || rx[rbus::DatagramHead + 1] < rbus::InfoPayloadMin) {
            // An error reply fails the command test because its command byte has ErrorReplyBit
            // set. A len below InfoPayloadMin would leave the word short.
            if (NeedLog())
                WriteLog(QStringLiteral("Ошибка выполнения команды, повторяю"));
            continue;
        }
        const uint8_t *w = rx + rbus::InfoWordOffset;
        // The word is little-endian: bytes 01 02 03 04 give 0x04030201.
        V = uint32_t(w[0]) | uint32_t(w[1]) << 8 | uint32_t(w[2]) << 16 | uint32_t(w[3]) << 24;

        // After a stop no close request is sent, but the word already read is still returned as a
        // success.
        if (!FStop.Stopped()) {
            TRBusOverLanBuf close{};
            close[0] = rbus::CloseRequest;
            close[1] = rbus::CloseChannel;
            FNet.SendTo(device, close.data(), RBusDatagramSize);
            ReadFrom(&device, rx, RxBufSize, DeadlineIn(rbus::InfoReplyMs));
            FStop.Wait(rbus::AfterCloseMs);
        }
        return true;
    }
    FNet.Close();
    return false;
}
