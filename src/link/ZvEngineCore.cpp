#include "ZvEngineCore.h"

#include "IPFunctionLib.h"
#include "Messages.h"
#include "ZvControllerBootDeff.h"

#include <algorithm>
#include <cstring>

#include <arpa/inet.h>

using namespace zv;

TZvEngineCore::TZvEngineCore(std::unique_ptr<TTransport> transport)
    : FTransport(transport ? std::move(transport) : std::make_unique<TNetClient>()), FNet(*FTransport), FStop(FRun)
{
    FNet.Open();
    SetStop(FRun);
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
    if (!FNeedLog)
        return;
    in_addr a{from.Addr};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    WriteLog(QStringLiteral("Пропущена датаграмма от %1:%2, %3 байт: %4")
                 .arg(QLatin1String(text)).arg(from.Port).arg(n).arg(QString::fromUtf8(why)));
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

bool TZvEngineCore::CanReadWrite(const QString &Ip, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data,
                                 uint8_t DataLen, uint8_t Cmd, uint8_t Flags, bool Ext, TCanReply &Reply)
{
    const TCanResult result = CanExchange(Ip, BusAdr, Cls, Data, DataLen, Cmd, Flags, Ext);
    Reply = result.Reply;
    return result.Ok;
}

TCanResult TZvEngineCore::CanExchange(const QString &Ip, uint8_t BusAdr, uint8_t Cls, const uint8_t *Data,
                                          uint8_t DataLen, uint8_t Cmd, uint8_t Flags, bool Ext)
{
    TCanResult result;
    const TCanMsg msg = MakeCanMsg(BusAdr, Cls, Data, DataLen, Cmd, Flags, Ext);
    FlastNNudp = NextSeq(FlastNNudp);
    TCanDatagram datagram{};
    ::CanToUdp(FlastNNudp, msg, datagram.data());

    // Answers count only from the LAN device asked and only when they answer this
    // command. A broadcast or multicast address asks no one device, so no answer could be
    // told from a stranger's: it is refused.
    if (!IsTargetIp(Ip)) {
        WriteLog(zv::msg::BadTargetIp(Ip));
        return result;
    }
    if (!TNetClient::PeerOf(Ip, DevicePort, FExDevice)) {
        WriteLog(QStringLiteral("Ощибка отправки данных для ") + Ip);
        return result;
    }
    FExAsked = TCanAsked{Cls, Cmd, BusAdr, DataLen, Ext};
    FExAckSeen = false;

    // Commands whose completion needs no reply, or no answer at all.
    const bool enumeration = ExpectedAnswer(FExAsked) == TCanAnswer::Announcements;
    const bool testKey = Cls == can::ClassService && Cmd == can::CmdTestKey;
    const bool firmwareBlock = Cls == can::ClassFirmware && Cmd != can::CmdPageEnd && Cmd != can::CmdImageEnd;
    const bool reboot = Cmd == can::CmdReboot;

    bool complete = false;
    for (int transmission = 1; transmission <= MaxTransmissions && !complete; ++transmission) {
        // Nothing goes out after a stop, a retransmission neither.
        if (FStop.Stopped())
            break;
        if (transmission > 1)
            ++FRetransmissions;
        if (FNet.SendBuf(Ip, DevicePort, datagram.data(), CanDatagramSize) == 0) {
            WriteLog(QStringLiteral("Ощибка отправки данных для ") + Ip);
            return result;
        }
        result.Reply = TCanReply{};
        for (;;) {
            const TCanHeard heard = CanRead(BusAdr, result);
            if (enumeration || ((testKey || firmwareBlock) && heard == TCanHeard::Acknowledgement)) {
                complete = true;
                break;
            }
            if (heard == TCanHeard::Silence)
                break;
            // CanRead hands over a reply only after this exchange's acknowledgement.
            if (heard == TCanHeard::Answer) {
                complete = true;
                break;
            }
        }
        if (reboot) {
            result.Ok = true;  // one transmission, never awaited
            return result;
        }
    }
    // Completion on any of the four transmissions counts: the command was acknowledged
    // and, where needed, answered.
    if (!complete && FNeedLog)
        WriteLog(QStringLiteral("NerrUdp > NerrUdpConst"));
    result.Ok = complete;
    result.Acknowledged = FExAckSeen;
    return result;
}

TCanHeard TZvEngineCore::CanRead(uint8_t BusAdr, TCanResult &Result)
{
    TCanReply &Reply = Result.Reply;
    const bool mayCollect = ExpectedAnswer(FExAsked) == TCanAnswer::Announcements;
    bool collecting = false;
    bool wrongAck = false;
    uint8_t buf[RxBufSize];
    // One wait: its end is fixed here and moves only when a new announcement arrives
    // (enumeration waits until the line has been quiet for a whole wait).
    TDeadline deadline = DeadlineIn(FIpTxRxTimeOut);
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
            if (FNeedLog)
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
            deadline = DeadlineIn(FIpTxRxTimeOut);
            continue;
        }
        Result.Contr = data;
        Reply = reply;
        if (collecting)
            continue;  // a high serial part while announcements are collected
        return TCanHeard::Answer;
    }
}
