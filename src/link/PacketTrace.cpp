/*
 * Writes a pcapng capture of the UDP datagrams that endpoints report. Record, called from any
 * thread, only appends a TTracedDatagram to FQueue under FLock. The thread that Start launches
 * runs writerLoop, which takes the whole queue at once and wraps each datagram in an Enhanced
 * Packet Block with made-up IPv4 and UDP headers. It writes the file's head together with its
 * first batch. Stop raises FStopping, waits for the writer to write what is queued, and closes the
 * file; the destructor calls it. A failed write cuts the file back to whole blocks and ends the
 * trace through fail.
 */
#include "PacketTrace.h"
#include "Names.h"

#include <QFile>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace {

// pcapng block types and the link type of raw IPv4 packets.
constexpr uint32_t SectionHeaderBlock = 0x0A0D0D0A;
constexpr uint32_t InterfaceDescriptionBlock = 0x00000001;
constexpr uint32_t EnhancedPacketBlock = 0x00000006;
constexpr uint32_t ByteOrderMagic = 0x1A2B3C4D;
constexpr uint16_t LinkTypeRaw = 101;
constexpr uint16_t OptEnd = 0;
constexpr uint16_t OptShbUserAppl = 4;
constexpr uint16_t OptIfName = 2;
constexpr uint16_t OptIfTsResol = 9;
constexpr uint16_t OptEpbFlags = 2;
constexpr uint32_t EpbInbound = 1;
constexpr uint32_t EpbOutbound = 2;
constexpr int IpHeaderSize = 20;
constexpr int UdpHeaderSize = 8;
constexpr uint8_t IpProtoUdp = 17;

// Block fields are written in the machine's own order. The byte-order magic at the head of the
// section tells a reader which order that was.
void put16(QByteArray &b, uint16_t v)
{
    b.append(reinterpret_cast<const char *>(&v), 2);  // the file is written in host order
}
void put32(QByteArray &b, uint32_t v)
{
    b.append(reinterpret_cast<const char *>(&v), 4);
}
void pad4(QByteArray &b)
{
    while (b.size() % 4 != 0)
        b.append('\0');
}
// An option is its code, then the value's length without padding, then the value padded to 4
// bytes. An empty value, as for OptEnd, takes four bytes.
void option(QByteArray &b, uint16_t code, const QByteArray &value)
{
    put16(b, code);
    put16(b, static_cast<uint16_t>(value.size()));
    b.append(value);
    pad4(b);
}
// Wraps a block body: type, total length, body, total length.
QByteArray block(uint32_t type, const QByteArray &body)
{
    QByteArray b;
    // The 12 counts the type field and the two length fields. Every body built in this file is
    // already a multiple of 4 bytes.
    const auto total = static_cast<uint32_t>(12 + body.size());
    put32(b, type);
    put32(b, total);
    b.append(body);
    put32(b, total);
    return b;
}

// Network-order 16-bit words for the headers.
void net16(QByteArray &b, uint16_t v)
{
    b.append(static_cast<char>(v >> 8));
    b.append(static_cast<char>(v & 0xFF));
}
void net32(QByteArray &b, uint32_t v)
{
    net16(b, static_cast<uint16_t>(v >> 16));
    net16(b, static_cast<uint16_t>(v & 0xFFFF));
}
// One's-complement sum of 16-bit words, not yet folded.
uint32_t onesSum(const QByteArray &b, qsizetype from, qsizetype count, uint32_t sum = 0)
{
    const auto *p = reinterpret_cast<const uint8_t *>(b.constData()) + from;
    // Bytes pair big-endian, as on the wire. With an odd count, the last byte is the high half of
    // a word, as if a zero byte followed it.
    for (qsizetype i = 0; i + 1 < count; i += 2)
        sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (count % 2 != 0)
        sum += static_cast<uint32_t>(p[count - 1] << 8);
    return sum;
}
uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum & 0xFFFF);
}

}  // namespace

TPacketTrace::~TPacketTrace()
{
    Stop();
}

int64_t TPacketTrace::NowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

QByteArray TPacketTrace::FileHead()
{
    QByteArray shb;
    put32(shb, ByteOrderMagic);
    put16(shb, 1);  // version 1.0
    put16(shb, 0);
    put32(shb, 0xFFFFFFFF);  // section length not given
    put32(shb, 0xFFFFFFFF);
    option(shb, OptShbUserAppl, QByteArray(zv::names::Product));
    option(shb, OptEnd, {});

    QByteArray idb;
    put16(idb, LinkTypeRaw);
    put16(idb, 0);
    put32(idb, 0);  // no snapshot limit
    option(idb, OptIfName, QByteArrayLiteral("zv-udp"));
    option(idb, OptIfTsResol, QByteArray(1, '\x06'));  // microseconds
    option(idb, OptEnd, {});
    return block(SectionHeaderBlock, shb) + block(InterfaceDescriptionBlock, idb);
}

QByteArray TPacketTrace::PacketBlock(const TTracedDatagram &d, uint16_t ipId)
{
    // The datagram's direction decides which side is the IP source, so a request and its reply
    // show as the two directions of one conversation.
    const uint32_t src = d.outgoing ? d.localAddr : d.peerAddr;
    const uint32_t dst = d.outgoing ? d.peerAddr : d.localAddr;
    const uint16_t srcPort = d.outgoing ? d.localPort : d.peerPort;
    const uint16_t dstPort = d.outgoing ? d.peerPort : d.localPort;
    // When only part of a datagram was kept, the length fields still give the wire length. The
    // headers then describe the whole datagram while fewer bytes follow.
    const uint32_t wireLen = std::max<uint32_t>(d.originalLength, static_cast<uint32_t>(d.bytes.size()));

    // IPv4 header (no options, don't fragment, TTL 64) and UDP header with its checksum.
    QByteArray pkt;
    pkt.reserve(IpHeaderSize + UdpHeaderSize + d.bytes.size());
    // 0x45 means version 4 with a header of five 32-bit words (20 bytes); the next byte, the type
    // of service, is 0.
    pkt.append('\x45');
    pkt.append('\0');
    net16(pkt, static_cast<uint16_t>(IpHeaderSize + UdpHeaderSize + wireLen));
    net16(pkt, ipId);
    net16(pkt, 0x4000);
    pkt.append('\x40');
    pkt.append(static_cast<char>(IpProtoUdp));
    // The checksum field is zero while the header is summed, and bytes 10 and 11 take the result.
    net16(pkt, 0);
    net32(pkt, src);
    net32(pkt, dst);
    const uint16_t ipSum = fold(onesSum(pkt, 0, IpHeaderSize));
    pkt[10] = static_cast<char>(ipSum >> 8);
    pkt[11] = static_cast<char>(ipSum & 0xFF);
    net16(pkt, srcPort);
    net16(pkt, dstPort);
    net16(pkt, static_cast<uint16_t>(UdpHeaderSize + wireLen));
    net16(pkt, 0);
    pkt.append(d.bytes);
    // In IPv4 a UDP checksum of 0 means none. A truncated datagram, whose missing bytes cannot be
    // summed, keeps that zero field.
    if (wireLen == static_cast<uint32_t>(d.bytes.size())) {
        // Pseudo-header: addresses, protocol, UDP length; then the UDP header and data.
        QByteArray pseudo;
        net32(pseudo, src);
        net32(pseudo, dst);
        net16(pseudo, IpProtoUdp);
        net16(pseudo, static_cast<uint16_t>(UdpHeaderSize + wireLen));
        uint16_t udpSum = fold(onesSum(pkt, IpHeaderSize, pkt.size() - IpHeaderSize, onesSum(pseudo, 0, pseudo.size())));
        // A computed 0 is written as 0xFFFF, its equal in one's complement, because 0 would read
        // as no checksum.
        if (udpSum == 0)
            udpSum = 0xFFFF;
        pkt[IpHeaderSize + 6] = static_cast<char>(udpSum >> 8);
        pkt[IpHeaderSize + 7] = static_cast<char>(udpSum & 0xFF);
    }

    QByteArray epb;
    put32(epb, 0);  // interface 0
    // The timestamp goes in two 32-bit halves, high half first, in the microsecond units that
    // FileHead declares.
    put32(epb, static_cast<uint32_t>(static_cast<uint64_t>(d.timeUs) >> 32));
    put32(epb, static_cast<uint32_t>(static_cast<uint64_t>(d.timeUs) & 0xFFFFFFFF));
    // The captured length counts the made-up headers plus the bytes kept; the original length
    // counts the headers plus the wire length.
    put32(epb, static_cast<uint32_t>(pkt.size()));
    put32(epb, IpHeaderSize + UdpHeaderSize + wireLen);
    epb.append(pkt);
    pad4(epb);
    QByteArray flags;
    put32(flags, d.outgoing ? EpbOutbound : EpbInbound);
    option(epb, OptEpbFlags, flags);
    option(epb, OptEnd, {});
    return block(EnhancedPacketBlock, epb);
}

bool TPacketTrace::Start(const QString &path, QString &error)
{
    // Stopping first joins any earlier writer and closes its file, so two writers never share
    // FQueue.
    Stop();
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    {
        std::lock_guard lock(FLock);
        FFd = fd;
        FPath = path;
        FStopping = false;
        FQueue.clear();
        FDropReported = false;
    }
    FWritten = 0;
    FDropped = 0;
    FIpId = 0;
    FCommitted = 0;
    FWriter = std::thread([this] { writerLoop(); });
    // FOn goes true last, so Record queues nothing until both the file and the writer exist.
    FOn = true;
    return true;
}

void TPacketTrace::Stop()
{
    // FOn drops first so that new Record calls return before taking the lock. FStopping is set
    // under FLock so the writer's wait predicate cannot miss it.
    FOn = false;
    {
        std::lock_guard lock(FLock);
        FStopping = true;
    }
    FWake.notify_all();
    // The writer empties the queue before it returns, so this join waits until the queued
    // datagrams are in the file. On an object never started there is no thread, and FFd is -1.
    if (FWriter.joinable())
        FWriter.join();
    std::lock_guard lock(FLock);
    if (FFd >= 0)
        ::close(FFd);
    FFd = -1;
    FQueue.clear();
}

QString TPacketTrace::Path() const
{
    std::lock_guard lock(FLock);
    return FPath;
}

void TPacketTrace::setErrorProc(std::function<void(const QString &)> proc)
{
    std::lock_guard lock(FLock);
    FErrorProc = std::move(proc);
}

void TPacketTrace::Record(TTracedDatagram d)
{
    if (!IsOn())
        return;
    {
        std::lock_guard lock(FLock);
        if (FStopping)
            return;
        // A full queue drops the datagram and counts it; the writer reports drops once per Start.
        if (FQueue.size() >= MaxQueued) {
            ++FDropped;
            return;
        }
        FQueue.push_back(std::move(d));
        // The writer wakes by itself every WriterPeriodMs; it is woken early only for a
        // full batch, so that an exchange does not pay a thread switch per datagram.
        if (FQueue.size() != WakeBatch)
            return;
    }
    FWake.notify_one();
}

void TPacketTrace::fail(const QString &why)
{
    // With FOn false and the queue cleared, later Record calls return at once. The callback is
    // copied under FLock and called outside it, so it may call Path or setErrorProc without
    // deadlocking on the mutex.
    FOn = false;
    std::function<void(const QString &)> proc;
    {
        std::lock_guard lock(FLock);
        FQueue.clear();
        proc = FErrorProc;
    }
    if (proc)
        proc(why);
}

uint32_t TPacketTrace::localAddressFor(uint32_t peer)
{
    // The address this machine sends from towards peer, as the routing table says; an
    // unconnected socket bound to any address shows only 0.0.0.0. Connecting a UDP
    // socket sends nothing.
    if (const auto it = FRouteCache.find(peer); it != FRouteCache.end())
        return it->second;
    uint32_t local = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(9);
        to.sin_addr.s_addr = htonl(peer);
        sockaddr_in me{};
        socklen_t len = sizeof me;
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0
            && ::getsockname(fd, reinterpret_cast<sockaddr *>(&me), &len) == 0)
            local = ntohl(me.sin_addr.s_addr);
        ::close(fd);
    }
    // A failed lookup is cached as 0 too, so each peer is looked up once, and its packets then
    // show the local address 0.0.0.0.
    FRouteCache[peer] = local;
    return local;
}

void TPacketTrace::writerLoop()
{
    bool headWritten = false;
    std::deque<TTracedDatagram> batch;
    for (;;) {
        int fd;
        {
            std::unique_lock lock(FLock);
            // The wait lasts at most WriterPeriodMs; a stop or a full batch ends it at once.
            FWake.wait_for(lock, std::chrono::milliseconds(WriterPeriodMs),
                           [this] { return FStopping || FQueue.size() >= WakeBatch; });
            // batch is always empty here, so the swap takes everything queued and leaves FQueue
            // empty in one step under the lock.
            batch.swap(FQueue);
            fd = FFd;
            // Nothing came in this period: nothing to write, not even the file's head.
            if (batch.empty() && !FStopping)
                continue;
            // A stop with nothing queued ends the loop only once the head is written, so even a
            // trace without packets leaves a file that Wireshark opens.
            if (batch.empty() && headWritten)
                return;
        }
        // The batch in one buffer; ends[i] is where the i-th packet block ends in it.
        QByteArray out;
        if (!headWritten)
            out = FileHead();
        const qsizetype headSize = out.size();
        std::vector<qsizetype> ends;
        ends.reserve(batch.size());
        for (TTracedDatagram &d : batch) {
            if (d.localAddr == 0)
                d.localAddr = localAddressFor(d.peerAddr);
            out += PacketBlock(d, FIpId++);
            ends.push_back(out.size());
        }
        const auto count = static_cast<int64_t>(batch.size());
        batch.clear();
        const char *p = out.constData();
        qsizetype left = out.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int writeErrno = n < 0 ? errno : ENOSPC;
                // The file is cut back to its last whole block, so that it holds exactly
                // the packets counted (a reader never meets half a packet).
                const qsizetype done = out.size() - left;
                // Example: a head of 100 bytes and blocks ending at 180, 260 and 340, with 300
                // bytes written. Then keep is 260, whole is 2, and the file is cut to FCommitted +
                // 260. If fewer bytes than the head were written, nothing of this buffer is kept.
                qsizetype keep = 0;
                int64_t whole = 0;
                if (done >= headSize) {
                    keep = headSize;
                    for (const qsizetype end : ends) {
                        if (end > done)
                            break;
                        keep = end;
                        ++whole;
                    }
                }
                const off_t fileEnd = FCommitted + keep;
                QString why = QStringLiteral("Запись обмена в файл остановлена: ")
                              + QString::fromLocal8Bit(std::strerror(writeErrno));
                if (keep != done && ::ftruncate(fd, fileEnd) < 0)
                    why += QStringLiteral(" (в конце файла осталась неполная запись: %1)")
                               .arg(QString::fromLocal8Bit(std::strerror(errno)));
                FWritten += whole;
                fail(why);
                return;
            }
            p += n;
            left -= n;
        }
        // FCommitted advances only after the whole buffer is written, so it stays the file's
        // length in whole blocks, which the cut above relies on.
        FCommitted += out.size();
        headWritten = true;
        FWritten += count;
        // Only Start resets FDropReported, so drops are reported once per trace however many
        // follow.
        if (FDropped.load() > 0 && !FDropReported) {
            FDropReported = true;
            std::function<void(const QString &)> proc;
            {
                std::lock_guard lock(FLock);
                proc = FErrorProc;
            }
            if (proc)
                proc(QStringLiteral("Запись обмена в файл не успевает за обменом: часть пакетов не записана"));
        }
        std::lock_guard lock(FLock);
        // Datagrams queued after a stop are written in another round, and that round does not
        // sleep because the wait predicate is already true.
        if (FStopping && FQueue.empty())
            return;
    }
}
