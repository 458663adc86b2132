#include "ZvEngineCore.h"

#include "IPFunctionLib.h"
#include "Messages.h"
#include "ZvControllerBootDeff.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>

#include <arpa/inet.h>

using namespace zv;

namespace {
// The most transmissions of one exchange repeated early: with the repeat time doubling
// from 10 ms up to the wait, the whole of four waits holds about a dozen.
constexpr int MaxAdaptiveTransmissions = 16;
}  // namespace

TZvEngineCore::TZvEngineCore(std::unique_ptr<TTransport> transport)
    : FTransport(transport ? std::move(transport) : std::make_unique<TNetClient>()), FNet(*FTransport), FStop(FRun)
{
    FNet.Open();
    SetStop(FRun);
}

void TZvEngineCore::SetOptions(const TEngineOptions &options)
{
    FOptions = options;
    FRtt.reset();  // another table, perhaps
}

std::unique_ptr<TTransport> TZvEngineCore::MakeTransport() const
{
    if (FOptions.Transport)
        return FOptions.Transport();
    return std::make_unique<TNetClient>();
}

uint16_t TZvEngineCore::NextSequence()
{
    FlastNNudp = NextSeq(FlastNNudp);
    return FlastNNudp;
}

bool TZvEngineCore::ResolveDevice(const TTarget &To, TNetPeer &Device)
{
    // Answers count only from the LAN device asked. A broadcast or multicast address asks
    // no one device, so no answer could be told from a stranger's: it is refused.
    if (!IsTargetIp(To.Ip)) {
        WriteLog(zv::msg::BadTargetIp(To.Ip.Text()));
        return false;
    }
    Device = TNetPeer::Of(To.Ip, DevicePort);
    return true;
}

TRttTable::TEntry &TZvEngineCore::RttOf(const TNetPeer &device)
{
    if (!FRtt || !(device == FRttDevice)) {
        const std::shared_ptr<TRttTable> &table = FOptions.Rtt ? FOptions.Rtt : TRttTable::Shared();
        FRtt = table->Of(device);
        FRttDevice = device;
    }
    return *FRtt;
}

TZvEngineCore::~TZvEngineCore()
{
    FStopWake = TStopWake();
    FNet.Close();
}

void TZvEngineCore::SetStop(const TStopToken &run)
{
    FStopWake = TStopWake();
    FRun = run;
    if (!FRun.Stopped())
        FNet.Resume();
    FStopWake = FRun.OnStop([net = &FNet] { net->Interrupt(); });
}

void TZvEngineCore::WriteLog(const QString &log) const
{
    if (FLogProc)
        FLogProc(log);
}

void TZvEngineCore::SetPrg(int cnt, const QString &Text, int total) const
{
    if (FSetPrgProc)
        FSetPrgProc(cnt, Text, total);
}


void TZvEngineCore::CanToUdp(uint16_t NNudp, const TCanMsg &msg, uint8_t *out16)
{
    ::CanToUdp(NNudp, msg, out16);
}

TZvEngineCore::TDeadline TZvEngineCore::DeadlineIn(int ms)
{
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
}

void TZvEngineCore::DropDatagram(const TNetPeer &from, int n, const char *why) const
{
    if (!FOptions.NeedLog)
        return;
    WriteLog(QStringLiteral("Пропущена датаграмма от %1:%2, %3 байт: %4")
                 .arg(PeerText(from)).arg(from.Port).arg(n).arg(QString::fromUtf8(why)));
}

int TZvEngineCore::ReadFrom(const TNetPeer *Dev, uint8_t *buf, int BufLen, TDeadline deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return 0;
        TNetPeer from;
        const int n = FNet.ReadBuf(buf, BufLen, static_cast<int>(left.count()), &from);
        if (n == TTransport::NoDatagram)
            return 0;  // silence until the deadline
        // No device answers from port 0, whoever was asked.
        if (from.Port == 0 || (Dev != nullptr && !(from == *Dev))) {
            DropDatagram(from, n, "не от опрашиваемого устройства");
            continue;
        }
        if (n == 0) {
            DropDatagram(from, n, "пустая");
            continue;
        }
        return n;
    }
}

void TZvEngineCore::DropStale()
{
    // Bounded, so that a sender that never stops cannot hold the exchange here.
    uint8_t buf[RxBufSize];
    for (int i = 0; i < StaleDatagramsMax; ++i) {
        if (FNet.ReadBuf(buf, RxBufSize, 0) == TTransport::NoDatagram)
            return;
    }
}

bool TZvEngineCore::CanReadWrite(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen,
                                 uint8_t Cmd, uint8_t Flags, bool Ext, TCanReply &Reply)
{
    const TCanResult result = CanExchange(To, Cls, Data, DataLen, Cmd, Flags, Ext);
    Reply = result.Reply;
    return result.Ok;
}

TCanResult TZvEngineCore::CanExchange(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen,
                                      uint8_t Cmd, uint8_t Flags, bool Ext)
{
    return CanExchange(To, Cls, Data, DataLen, Cmd, Flags, Ext, DefaultWait());
}

TCanResult TZvEngineCore::CanExchange(const TTarget &To, uint8_t Cls, const uint8_t *Data, uint8_t DataLen,
                                      uint8_t Cmd, uint8_t Flags, bool Ext, TExchangeWait Wait)
{
    TNetPeer device;
    if (!ResolveDevice(To, device)) {
        NextSequence();  // the number is spent all the same
        return TCanResult{};
    }
    return CanExchange(device, To.Bus, Cls, Data, DataLen, Cmd, Flags, Ext, Wait);
}

TCanResult TZvEngineCore::CanExchange(const TNetPeer &Device, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data,
                                      uint8_t DataLen, uint8_t Cmd, uint8_t Flags, bool Ext, TExchangeWait Wait)
{
    using Clock = std::chrono::steady_clock;
    TCanResult result;
    const TCanMsg msg = MakeCanMsg(BusAdr, Cls, Data, DataLen, Cmd, Flags, Ext);
    TCanDatagram datagram{};
    ::CanToUdp(NextSequence(), msg, datagram.data());

    FExDevice = Device;
    FExAsked = TCanAsked{Cls, Cmd, BusAdr, DataLen, Ext};
    FExAckSeen = false;

    // Commands whose completion needs no reply, or no answer at all.
    const bool enumeration = ExpectedAnswer(FExAsked) == TCanAnswer::Announcements;
    const bool testKey = Cls == can::ClassService && Cmd == can::CmdTestKey;
    const bool firmwareBlock = Cls == can::ClassFirmware && Cmd != can::CmdPageEnd && Cmd != can::CmdImageEnd;
    const bool reboot = Cmd == can::CmdReboot;

    // A datagram whose acknowledgement does not come is sent again after the device's
    // usual round trip (its estimate, doubled on each repeat) rather than after the whole
    // reply wait; the exchange still fails only when its transmissions' waits have all
    // passed, so an outage of that length is ridden out. Once the device has acknowledged,
    // the controller is working on the command: its reply is awaited the whole wait,
    // except the reply to a page or image end, which comes once the controller has
    // written: after the time its writes usually take (learnt per LAN device, at least
    // 50 ms, doubled on each repeat) the block is sent again, and the device answers the
    // repeat from its memory without passing it on. An enumeration and a reboot go out
    // once, awaited the whole wait.
    const int waitMs = std::max(Wait.WaitMs, 0);
    const bool adaptive = !enumeration && !reboot;
    const bool writesPage = Cls == can::ClassFirmware && (Cmd == can::CmdPageEnd || Cmd == can::CmdImageEnd);
    const TDeadline budgetEnd = DeadlineIn(waitMs * std::max(Wait.Transmissions, 1));
    TRttTable::TEntry *rtt = adaptive ? &RttOf(Device) : nullptr;
    int repeatMs = adaptive ? rtt->RtoMs(waitMs) : waitMs;
    int answerMs = adaptive && writesPage ? rtt->AnswerWaitMs(waitMs) : waitMs;
    std::optional<TDeadline> firstAckAt;
    const auto afterAck = [&](TDeadline from) {
        return adaptive && writesPage ? std::min(from + std::chrono::milliseconds(answerMs), budgetEnd)
                                      : from + std::chrono::milliseconds(waitMs);
    };

    bool complete = false;
    for (int transmission = 1; !complete; ++transmission) {
        // Nothing goes out after a stop, a retransmission neither.
        if (FStop.Stopped())
            break;
        if (transmission > 1) {
            // An interrupted endpoint hears nothing, so its waits end at once: it counts
            // transmissions, not time. Repeats are bounded in number as well, should a
            // device keep ending the waits early (wrong acknowledgements).
            const bool byCount = !adaptive || FNet.Interrupted();
            const bool spent = byCount ? transmission > Wait.Transmissions
                                       : Clock::now() >= budgetEnd || transmission > MaxAdaptiveTransmissions;
            if (spent)
                break;
            ++FRetransmissions;
        }
        if (FNet.SendTo(Device, datagram.data(), CanDatagramSize) == 0) {
            WriteLog(QStringLiteral("Ощибка отправки данных для ") + PeerText(Device));
            return result;
        }
        const TDeadline sentAt = Clock::now();
        result.Reply = TCanReply{};
        TDeadline deadline = !FExAckSeen ? (adaptive ? std::min(sentAt + std::chrono::milliseconds(repeatMs), budgetEnd)
                                                     : sentAt + std::chrono::milliseconds(waitMs))
                                         : afterAck(sentAt);
        for (;;) {
            const bool ackBefore = FExAckSeen;
            const TCanHeard heard = CanRead(BusAdr, result, deadline, waitMs);
            if (!ackBefore && FExAckSeen) {
                firstAckAt = Clock::now();
                // Karn: only an exchange sent once tells its round trip.
                if (rtt != nullptr && transmission == 1)
                    rtt->Sample(std::chrono::duration<double, std::milli>(*firstAckAt - sentAt).count());
            }
            if (enumeration || ((testKey || firmwareBlock) && heard == TCanHeard::Acknowledgement)) {
                complete = true;
                break;
            }
            if (heard == TCanHeard::Silence)
                break;
            // CanRead hands over a reply only after this exchange's acknowledgement.
            if (heard == TCanHeard::Answer) {
                // The controller writes once however often the block went out: its time
                // counts from the first acknowledgement (a reply to a repeat makes it
                // longer, never shorter).
                if (rtt != nullptr && writesPage && firstAckAt)
                    rtt->SampleAnswer(std::chrono::duration<double, std::milli>(Clock::now() - *firstAckAt).count());
                complete = true;
                break;
            }
            deadline = afterAck(Clock::now());
        }
        if (reboot) {
            result.Ok = true;  // one transmission, never awaited
            return result;
        }
        if (!FExAckSeen)
            repeatMs = std::min(repeatMs * 2, waitMs);
        else
            answerMs = std::min(answerMs * 2, waitMs);
    }
    // Completion on any transmission counts: the command was acknowledged and, where
    // needed, answered.
    if (!complete && FOptions.NeedLog)
        WriteLog(QStringLiteral("NerrUdp > NerrUdpConst"));
    result.Ok = complete;
    result.Acknowledged = FExAckSeen;
    return result;
}

TCanHeard TZvEngineCore::CanRead(uint8_t BusAdr, TCanResult &Result, TDeadline deadline, int waitMs)
{
    TCanReply &Reply = Result.Reply;
    const bool mayCollect = ExpectedAnswer(FExAsked) == TCanAnswer::Announcements;
    bool collecting = false;
    bool wrongAck = false;
    uint8_t buf[RxBufSize];
    // One wait: its end moves only when a new announcement arrives (enumeration waits
    // until the line has been quiet for a whole wait).
    for (;;) {
        if (FStop.Stopped())
            return TCanHeard::Silence;
        const int n = ReadFrom(&FExDevice, buf, RxBufSize, deadline);
        if (n == 0) {
            Reply = TCanReply{};
            return TCanHeard::Silence;
        }
        if (n == AckSize) {
            if (IsAckFor(buf, FlastNNudp)) {
                // The first acknowledgement of the exchange ends this wait; repeated ones
                // (of a retransmission, or duplicated) change nothing and move nothing.
                const bool first = !FExAckSeen;
                FExAckSeen = true;
                if (first && !collecting && mayCollect) {
                    // An enumeration acknowledged before any announcement: a quiet bus, or
                    // one whose first announcement is still on its way behind the LAN
                    // device. A short wait tells them apart.
                    deadline = std::min(deadline, DeadlineIn(EnumFirstAnnouncementMs));
                    continue;
                }
                if (first && !collecting)
                    return TCanHeard::Acknowledgement;
                continue;
            }
            if (FOptions.NeedLog)
                WriteLog(QStringLiteral("Ош SzUdp = 4 %1 %2").arg(FlastNNudp).arg(AckSeq(buf)));
            // The device itself reports a wrong number twice: give up this wait.
            if (wrongAck)
                return TCanHeard::Silence;
            wrongAck = true;
            continue;
        }
        if (n != CanDatagramSize) {
            DropDatagram(FExDevice, n, "не ответ на команду");
            continue;
        }
        if (!CanReplyAnswers(buf, FExAsked)) {
            DropDatagram(FExDevice, n, "кадр не отвечает на команду");
            continue;
        }
        if (!mayCollect && !FExAckSeen) {
            DropDatagram(FExDevice, n, "ответ раньше подтверждения");
            continue;
        }
        // Decode into copies, so that a frame that turns out not to count changes nothing.
        TCanReply reply;
        TContrdata data = Result.Contr;
        std::vector<TContrSid> sids;
        const TFrameEffect effect = DecodeCanReply(buf, BusAdr, reply, data, sids);
        if (effect == TFrameEffect::Ignored)
            continue;
        if (effect == TFrameEffect::Announcement) {
            const bool known = std::any_of(Result.SidList.begin(), Result.SidList.end(), [&](const TContrSid &s) {
                return s[3] == sids[0][3] && s[4] == sids[0][4] && s[5] == sids[0][5];
            });
            Result.Contr = data;
            if (known)
                continue;  // a repeated announcement: nothing new, the wait does not move
            Result.SidList.push_back(sids[0]);
            collecting = true;
            deadline = DeadlineIn(waitMs);
            continue;
        }
        Result.Contr = data;
        Reply = reply;
        if (collecting)
            continue;  // a high serial part while announcements are collected
        return TCanHeard::Answer;
    }
}
