#include "ZvControllerBootNetClient.h"

#include "IPFunctionLib.h"
#include "PacketTrace.h"
#include "ZvProtocol.h"

#include <QNetworkInterface>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace {

// Index of the interface that owns a local IPv4 address; 0 when none does.
unsigned interfaceOf(in_addr_t addr)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return 0;
    unsigned index = 0;
    for (ifaddrs *it = list; it != nullptr && index == 0; it = it->ifa_next) {
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (reinterpret_cast<const sockaddr_in *>(it->ifa_addr)->sin_addr.s_addr == addr)
            index = if_nametoindex(it->ifa_name);
    }
    freeifaddrs(list);
    return index;
}

// Address text to sockaddr: dotted decimal first, else an IPv4 host name.
bool resolve(const QString &text, int port, sockaddr_in &out)
{
    out = {};
    out.sin_family = AF_INET;
    out.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, text.toLatin1().constData(), &out.sin_addr) == 1)
        return true;
    out.sin_addr.s_addr = HostToAddr(text);
    return out.sin_addr.s_addr != INADDR_NONE;
}

}  // namespace

TNetClient::~TNetClient()
{
    Close();
}

bool TNetClient::bindTo(in_addr_t addr)
{
    Close();
    {
        const std::lock_guard<std::mutex> lock(FSocketLock);
        FSocket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (FSocket < 0)
            return false;
        if (FInterrupted.load())
            ::shutdown(FSocket, SHUT_RD);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = addr;
    local.sin_port = 0;
    if (::bind(FSocket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        Close();
        return false;
    }
    FBoundAddr = addr;
    FBoundIfIndex = addr == INADDR_ANY ? 0 : interfaceOf(addr);
    return true;
}

void TNetClient::Open()
{
    bindTo(INADDR_ANY);
}

void TNetClient::Close()
{
    const std::lock_guard<std::mutex> lock(FSocketLock);
    if (FSocket >= 0)
        ::close(FSocket);
    FSocket = -1;
    FRcvTimeOut = std::chrono::microseconds(-1);
    FTracePort = 0;
    FBoundIfIndex = 0;
    FBoundAddr = INADDR_ANY;
}

int TNetClient::SendBuf(const QString &DestIP, int DestPort, const uint8_t *buf_tx, int Count,
                        const QString &BoundIP)
{
    if (Count < 0 || (Count > 0 && buf_tx == nullptr))
        return 0;
    if (!BoundIP.isEmpty()) {
        in_addr bound{};
        if (inet_pton(AF_INET, BoundIP.toLatin1().constData(), &bound) != 1 || !bindTo(bound.s_addr))
            return 0;
    }
    if (FSocket < 0)
        return 0;

    sockaddr_in dest{};
    if (!resolve(DestIP, DestPort, dest))
        return 0;

    if (DestIP == QLatin1String(zv::BroadcastAddress)) {
        const int on = 1;
        if (::setsockopt(FSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0)
            return 0;
        if (FBoundIfIndex != 0) {
            // The limited broadcast follows the routing table, not the bound address;
            // name the outgoing interface explicitly.
            iovec iov{const_cast<uint8_t *>(buf_tx), static_cast<size_t>(Count)};
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
            msghdr msg{};
            msg.msg_name = &dest;
            msg.msg_namelen = sizeof dest;
            msg.msg_iov = &iov;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            cmsghdr *cm = CMSG_FIRSTHDR(&msg);
            cm->cmsg_level = IPPROTO_IP;
            cm->cmsg_type = IP_PKTINFO;
            cm->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_ifindex = static_cast<int>(FBoundIfIndex);
            info.ipi_spec_dst.s_addr = FBoundAddr;
            std::memcpy(CMSG_DATA(cm), &info, sizeof info);
            const bool sent = ::sendmsg(FSocket, &msg, 0) == Count;
            if (sent)
                trace(true, buf_tx, Count, Count, dest);
            return sent ? 1 : 0;
        }
    }
    const ssize_t sent = ::sendto(FSocket, buf_tx, static_cast<size_t>(Count), 0,
                                  reinterpret_cast<const sockaddr *>(&dest), sizeof dest);
    if (sent == Count && TPacketTrace::Global().IsOn())
        trace(true, buf_tx, Count, Count, dest);
    return sent == Count ? 1 : 0;
}

int TNetClient::SendTo(const TNetPeer &Dest, const uint8_t *buf_tx, int Count)
{
    if (Count < 0 || (Count > 0 && buf_tx == nullptr) || FSocket < 0)
        return 0;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_addr.s_addr = Dest.Addr;
    dest.sin_port = htons(Dest.Port);
    const ssize_t sent = ::sendto(FSocket, buf_tx, static_cast<size_t>(Count), 0,
                                  reinterpret_cast<const sockaddr *>(&dest), sizeof dest);
    if (sent != Count)
        return 0;
    if (TPacketTrace::Global().IsOn())
        trace(true, buf_tx, Count, Count, dest);
    return 1;
}

QString PeerText(const TNetPeer &peer)
{
    in_addr a{peer.Addr};
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, text, sizeof text);
    return QString::fromLatin1(text);
}

void TNetClient::trace(bool outgoing, const uint8_t *bytes, int count, int wireLength, const sockaddr_in &peer)
{
    TPacketTrace &t = TPacketTrace::Global();
    if (!t.IsOn())
        return;
    if (FTracePort == 0)
        FTracePort = LocalPort();
    TTracedDatagram d;
    d.timeUs = TPacketTrace::NowUs();
    d.outgoing = outgoing;
    d.localAddr = ntohl(FBoundAddr);
    d.localPort = FTracePort;
    d.peerAddr = ntohl(peer.sin_addr.s_addr);
    d.peerPort = ntohs(peer.sin_port);
    d.originalLength = static_cast<uint32_t>(wireLength);
    d.bytes = QByteArray(reinterpret_cast<const char *>(bytes), count);
    t.Record(std::move(d));
}

bool TNetClient::setRcvTimeOut(std::chrono::microseconds wait)
{
    // A timeout already on the socket that is shorter, but not by more than half, serves
    // as well: the rest is waited out after it. Much shorter, it would wake a long wait
    // over and over.
    if (FRcvTimeOut.count() > 0 && FRcvTimeOut <= wait && FRcvTimeOut * 2 >= wait)
        return true;
    timeval tv{static_cast<time_t>(wait.count() / 1000000), static_cast<suseconds_t>(wait.count() % 1000000)};
    if (::setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        return false;
    FRcvTimeOut = wait;
    return true;
}

bool TNetClient::PeerOf(const QString &DestIP, int DestPort, TNetPeer &peer)
{
    sockaddr_in a{};
    if (!resolve(DestIP, DestPort, a))
        return false;
    peer.Addr = a.sin_addr.s_addr;
    peer.Port = ntohs(a.sin_port);
    return true;
}

namespace {

// The length of a tick of the kernel's clock, on which a socket's own receive timeout ends.
std::chrono::microseconds KernelTick()
{
    static const std::chrono::microseconds tick = [] {
        timespec res{};
        if (::clock_getres(CLOCK_MONOTONIC_COARSE, &res) != 0 || res.tv_sec != 0 || res.tv_nsec <= 0)
            return std::chrono::microseconds(10000);  // the coarsest the kernel is built with
        return std::chrono::microseconds((res.tv_nsec + 999) / 1000);
    }();
    return tick;
}

// The longest receive timeout that surely ends within `left`. The kernel ends a timeout
// of N ticks on the tick after its last one at the latest (it rounds up to the tick, and
// its timer wheel fires a timer on the tick after its bucket's), and for 64 ticks or more
// up to an eighth later still (the wheel's coarser levels); a millisecond is kept for the
// interrupt and the wake-up. Shorter waits are left to the poll entirely.
std::chrono::microseconds TickedWaitWithin(std::chrono::microseconds left)
{
    const std::chrono::microseconds tick = KernelTick();
    long long ticks = (left - std::chrono::milliseconds(1)) / tick - 1;
    if (ticks >= 64)
        ticks -= ticks / 7;
    return std::chrono::microseconds(ticks > 0 ? ticks * tick.count() : 0);
}

}  // namespace

int TNetClient::ReadBuf(uint8_t *buf_rx, int BufLen, int FTimeOut, TNetPeer *From)
{
    if (From != nullptr)
        *From = TNetPeer{};
    if (buf_rx != nullptr && BufLen > 0)
        std::memset(buf_rx, 0, static_cast<size_t>(BufLen));
    if (FSocket < 0)
        throw std::system_error(EBADF, std::generic_category(), "UDP endpoint is closed");
    if (FInterrupted.load())
        return NoDatagram;

    // A wait is one blocking receive with the socket's own timeout: one system call per
    // datagram, and no high-resolution timer to arm and cancel (on a virtual machine that
    // costs several microseconds per exchange, a twentieth of a loopback round trip). That
    // timeout ends only on a tick of the kernel's clock (4 ms here, up to 10 ms elsewhere),
    // and up to a tick late, so it is asked for the whole ticks that surely end before the
    // wait does, and a precise poll waits out the rest, which only a wait that nothing ends
    // early reaches; a wait of less than two ticks is the poll alone. So a repeat after
    // 10 ms goes out after 10 ms, not after 12 to 16.
    // The timeout stays on the socket, so a run of equal waits sets it once.
    using Clock = std::chrono::steady_clock;
    using std::chrono::microseconds;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(FTimeOut, 0));
    for (;;) {
        const microseconds left = std::chrono::duration_cast<microseconds>(deadline - Clock::now());
        const microseconds coarse = TickedWaitWithin(left);
        int flags = MSG_TRUNC;  // the real length of the datagram, however long
        if (coarse.count() > 0) {
            if (!setRcvTimeOut(coarse))
                throw std::system_error(errno, std::generic_category(), "setsockopt");
        } else {
            flags |= MSG_DONTWAIT;  // a timeout of 0 on the socket would mean "wait for ever"
            if (left.count() > 0) {
                pollfd p{FSocket, POLLIN, 0};
                const timespec ts{static_cast<time_t>(left.count() / 1000000),
                                  static_cast<long>(left.count() % 1000000) * 1000};
                // Woken by data, by Interrupt (a socket shut for reading is readable) or
                // by the end of the wait; the receive below tells which.
                if (::ppoll(&p, 1, &ts, nullptr) < 0 && errno != EINTR)
                    throw std::system_error(errno, std::generic_category(), "ppoll");
            }
        }
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n = ::recvfrom(FSocket, buf_rx, BufLen > 0 ? static_cast<size_t>(BufLen) : 0, flags,
                                     reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (FInterrupted.load())
            return NoDatagram;  // woken by Interrupt: whatever came is not read
        if (n >= 0) {
            if (From != nullptr) {
                From->Addr = from.sin_addr.s_addr;
                From->Port = ntohs(from.sin_port);
            }
            if (TPacketTrace::Global().IsOn())  // free when no trace runs
                trace(false, buf_rx, std::min(static_cast<int>(n), std::max(BufLen, 0)), static_cast<int>(n), from);
            return static_cast<int>(n);
        }
        const bool waitOver = Clock::now() >= deadline;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && waitOver)
            return NoDatagram;
        // The ticked part of the wait is over, or the receive was interrupted, or an
        // error queued by an earlier send (ICMP), which is not a reception: wait for the
        // rest of the time.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNREFUSED
            && errno != EHOSTUNREACH && errno != ENETUNREACH)
            throw std::system_error(errno, std::generic_category(), "recv");
        if (waitOver)
            return NoDatagram;
    }
}

void TNetClient::Interrupt()
{
    const std::lock_guard<std::mutex> lock(FSocketLock);
    FInterrupted = true;
    // On an unconnected datagram socket this reports ENOTCONN, but it marks the socket
    // shut for reading and wakes a receive that waits on it.
    if (FSocket >= 0)
        ::shutdown(FSocket, SHUT_RD);
}

void TNetClient::Resume()
{
    if (!FInterrupted.load())
        return;
    const bool open = IsOpen();
    {
        const std::lock_guard<std::mutex> lock(FSocketLock);
        FInterrupted = false;
    }
    // A socket shut for reading stays so: the new run gets a fresh one.
    if (open)
        Open();
}

QStringList TNetClient::GetLocalAddress()
{
    QStringList list;
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            list << a.toString();
    return list;
}

uint16_t TNetClient::LocalPort() const
{
    if (FSocket < 0)
        return 0;
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(FSocket, reinterpret_cast<sockaddr *>(&local), &len) != 0)
        return 0;
    return ntohs(local.sin_port);
}
