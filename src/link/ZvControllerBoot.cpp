/*
 * Core of the engine: it keeps its UDP endpoint open for the engine's lifetime and passes log and
 * progress lines to optional callbacks. CanReadWrite gives each command the next sequence number
 * and sends it up to MaxTransmissions times. After each send it calls CanRead, which returns the
 * 4-byte acknowledgement of that number or a 16-byte frame. CanRead decodes those frames into
 * Reply together with FContr_data and FContr_SidList.
 */
#include "ZvControllerBoot.h"

#include "ZvControllerBootDeff.h"

#include <cstring>

using namespace zv;

TZvControllerBoot::TZvControllerBoot() : FArrHex(std::make_unique<TArrHex>())
{
    FArrHex->fill(0);
    FNet.Open();
}

TZvControllerBoot::~TZvControllerBoot()
{
    FNet.Close();
}

void TZvControllerBoot::WriteLog(const QString &log) const
{
    if (FLogProc)
        FLogProc(log);
}

void TZvControllerBoot::SetPrg(int cnt, const QString &Text, int total) const
{
    if (FSetPrgProc)
        FSetPrgProc(cnt, Text, total);
}

bool TZvControllerBoot::GetBit(uint8_t value, int bit)
{
    // A bit outside 0..7 reads as clear instead of shifting out of range.
    return bit >= 0 && bit < 8 && ((value >> bit) & 1) != 0;
}

void TZvControllerBoot::SetBit(bool on, int &value, int bit)
{
    // Only bits 0..30 are changed; any other position leaves value as it was.
    if (bit < 0 || bit >= 31)
        return;
    if (on)
        value |= (1 << bit);
    else
        value &= ~(1 << bit);
}

void TZvControllerBoot::CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16)
{
    ::CanToUdp(NNudp, msg, out16);
}

bool TZvControllerBoot::CanReadWrite(const QString &Ip, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data,
                                     uint8_t DataLen, uint8_t Cmd, uint8_t Flags, bool Ext, TCanReply &Reply)
{
    const TCanMsg msg = MakeCanMsg(BusAdr, Cls, Data, DataLen, Cmd, Flags, Ext);
    // A new sequence number per exchange, kept in FlastNNudp, where CanRead matches
    // acknowledgements against it. Repeats of this datagram reuse the same number.
    FlastNNudp = NextSeq(FlastNNudp);
    TCanDatagram datagram{};
    ::CanToUdp(FlastNNudp, msg, datagram.data());

    // Commands whose completion needs no reply, or no answer at all.
    const bool enumeration = Cls == can::ClassEnum && Cmd == can::CmdEnumerate && DataLen == 0;
    const bool testKey = Cls == can::ClassService && Cmd == can::CmdTestKey;
    // A firmware block other than page end or image end is complete on its acknowledgement alone.
    const bool firmwareBlock = Cls == can::ClassFirmware && Cmd != can::CmdPageEnd && Cmd != can::CmdImageEnd;
    const bool reboot = Cmd == can::CmdReboot;

    bool complete = false;
    // The loop stops at the first complete transmission, and each send after the first adds to
    // FRetransmissions.
    for (int transmission = 1; transmission <= MaxTransmissions && !complete; ++transmission) {
        if (transmission > 1)
            ++FRetransmissions;
        if (FNet.SendBuf(Ip, DevicePort, datagram.data(), CanDatagramSize) == 0) {
            WriteLog(QStringLiteral("Ощибка отправки данных для ") + Ip);
            return false;
        }
        // Reply is cleared for every transmission, so nothing from an earlier one is kept.
        Reply = TCanReply{};
        bool ackSeen = false;
        bool replySeen = false;
        for (;;) {
            const int n = CanRead(BusAdr, Reply);
            // An enumeration counts as complete whatever CanRead returned, 0 included. A test key
            // and a firmware block need only the acknowledgement.
            if (enumeration || (testKey && n == AckSize) || (firmwareBlock && n == AckSize)) {
                complete = true;
                break;
            }
            if (n == 0)
                break;
            if (n == AckSize)
                ackSeen = true;
            else if (n == CanDatagramSize)
                replySeen = true;
            // The wait ends once both have been seen, or when neither has, for example after a
            // datagram of another length. After an acknowledgement alone it reads again for the
            // reply.
            if (ackSeen == replySeen)
                break;
        }
        if (ackSeen && replySeen)
            complete = true;
        // Even when nothing came back, the reboot is not repeated.
        if (reboot)
            return true;  // one transmission, never awaited
    }
    // Completion on any of the four transmissions counts: the command was acknowledged
    // and, where needed, answered.
    if (!complete && FNeedLog)
        WriteLog(QStringLiteral("NerrUdp > NerrUdpConst"));
    return complete;
}

int TZvControllerBoot::CanRead(uint8_t BusAdr, TCanReply &Reply)
{
    bool collecting = false;
    bool disturbed = false;
    uint8_t buf[RxBufSize];
    for (;;) {
        // A raised StopAll ends the wait as if nothing came.
        if (StopAll.load())
            return 0;
        const int n = FNet.ReadBuf(buf, RxBufSize, FIpTxRxTimeOut);
        // Both a timeout and a full frame clear Reply first, so each frame is decoded into an
        // empty reply, and a timeout leaves Reply empty.
        if (n == 0 || n == CanDatagramSize)
            Reply = TCanReply{};
        if (n == 0)
            return 0;
        if (n == AckSize) {
            // A matching acknowledgement returns 4 at once. Once an announcement has started
            // collecting, reading instead goes on until silence.
            if (IsAckFor(buf, FlastNNudp)) {
                if (!collecting)
                    return AckSize;
            } else {
                if (FNeedLog)
                    WriteLog(QStringLiteral("Ош SzUdp = 4 %1 %2").arg(FlastNNudp).arg(AckSeq(buf)));
                // One stray acknowledgement is tolerated. If the wait is already disturbed, by it,
                // an ignored frame or an odd length, the next one ends the wait with 0.
                if (disturbed)
                    return 0;
                disturbed = true;
            }
        } else if (n == CanDatagramSize) {
            switch (DecodeCanReply(buf, BusAdr, Reply, FContr_data, FContr_SidList)) {
            case TFrameEffect::Ignored:
                disturbed = true;
                break;
            case TFrameEffect::Announcement:
                collecting = true;
                break;
            case TFrameEffect::Decoded:
                break;
            }
        } else {
            disturbed = true;
        }
        // Once the wait is disturbed or collecting, a frame length is no longer returned. The wait
        // then ends only on a matching acknowledgement (when not collecting), a timeout, a stop or
        // a second stray acknowledgement.
        if (!collecting && !disturbed)
            return n;
    }
}
