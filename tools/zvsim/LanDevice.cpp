#include "LanDevice.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr int MaxRecorded = 20000;  // datagrams kept verbatim in the state dump

bool parseIp(const QString &text, uint8_t out[4])
{
    in_addr a{};
    if (inet_pton(AF_INET, text.toLatin1().constData(), &a) != 1)
        return false;
    std::memcpy(out, &a.s_addr, 4);
    return true;
}

QString ipText(const uint8_t *p)
{
    return QStringLiteral("%1.%2.%3.%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]);
}

// Frames are counted by a number (cheap on every datagram) and named in the state dump.
int frameKey(const BusFrame &f)
{
    return (f.ext ? 0 : 1 << 16) | f.cls() << 8 | f.cmd();
}

QString frameKind(int key)
{
    const int cls = (key >> 8) & 0xFF;
    const int cmd = key & 0xFF;
    if (key >> 16)
        return QStringLiteral("std.%1.%2").arg(cls).arg(cmd);
    return QStringLiteral("%1.%2").arg(cls).arg(cmd);
}

}  // namespace

LanDevice::LanDevice(const SimDevice &config, EventLoop &loop, uint32_t seed)
    : cfg_(config), loop_(loop), rng_(seed)
{
    for (const SimController &c : cfg_.controllers)
        bus_.emplace_back(c);
    for (const QJsonValue &r : cfg_.extra.value("readers").toArray())
        readers_.emplace_back(r.toObject());
    ackDropEvery_ = cfg_.extra.value("faults").toObject().value("ackDropEvery").toInt(0);
    latencyMs_ = cfg_.extra.value("faults").toObject().value("latencyMs").toInt(0);
    const QJsonObject hostile = cfg_.extra.value("faults").toObject().value("hostile").toObject();
    if (!hostile.isEmpty())
        hostile_ = std::make_unique<Hostile>(hostile, seed, loop);
}

LanDevice::~LanDevice()
{
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
}

bool LanDevice::bind(QString &error)
{
    uint8_t addr[4];
    if (!parseIp(cfg_.ip, addr)) {
        error = QStringLiteral("bad device address %1").arg(cfg_.ip);
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(cfg_.port);
    std::memcpy(&local.sin_addr.s_addr, addr, 4);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0) {
        error = QStringLiteral("cannot listen on %1:%2: %3").arg(cfg_.ip).arg(cfg_.port).arg(strerror(errno));
        ::close(fd);
        return false;
    }
    if (fd_ >= 0) {
        loop_.unwatch(fd_);
        ::close(fd_);
    }
    fd_ = fd;
    loop_.watch(fd_, [this] { onReadable(); });
    if (hostile_ && !hostile_->bound()) {
        if (!hostile_->bind(error))
            return false;
        if (hostile_->everyMs() > 0)
            loop_.after(hostile_->everyMs(), [this] { hostileTick(); });
    }
    return true;
}

bool LanDevice::receiveOne()
{
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr *>(&from), &len);
    if (n < 0)
        return false;
    onDatagram(QByteArrayView(buf, n), from);
    return true;
}

void LanDevice::onReadable()
{
    // One datagram per wake-up: a stop-and-wait peer never queues more, and an extra
    // look would cost a system call on every exchange.
    receiveOne();
}

void LanDevice::drain()
{
    for (int fd = fd_; receiveOne() && fd_ == fd;) {
    }
}

bool LanDevice::chance(double p)
{
    if (p <= 0)
        return false;
    return std::uniform_real_distribution<double>(0, 1)(rng_) < p;
}

void LanDevice::sendTo(QByteArrayView d, const sockaddr_in &to)
{
    if (chance(cfg_.faults.replyLoss)) {
        ++repliesLost_;
        return;
    }
    if (latencyMs_ > 0) {
        // A real network and controller take their time: every answer leaves later, in order.
        loop_.after(latencyMs_, [this, d = d.toByteArray(), to] {
            ::sendto(fd_, d.constData(), static_cast<size_t>(d.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
        });
        return;
    }
    ::sendto(fd_, d.constData(), static_cast<size_t>(d.size()), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
}

void LanDevice::onDatagram(QByteArrayView d, const sockaddr_in &from)
{
    ++receivedTotal_;
    if (received_.size() < MaxRecorded)
        received_.append(d.toByteArray());  // written out as hex only in state()
    // The hostile sender has seen the datagram on the wire, whatever the device does.
    if (hostile_)
        hostile_->onRequest(d.toByteArray(), from);
    if (cfg_.faults.silent || chance(cfg_.faults.loss)) {
        ++dropped_;
        return;
    }
    if (d.size() == 2 && d == "ZV") {
        // Busy after power-up, or the request lost in a switch: heard and not answered.
        if (discoveriesIgnored_ < cfg_.faults.ignoreDiscoveries) {
            ++discoveriesIgnored_;
            return;
        }
        answerDiscovery(from);
        if (cfg_.faults.discoveryTwice)
            answerDiscovery(from);
    }
    else if (d.size() == 42)
        takeSettings(d.toByteArray());
    else if (d.size() == 16)
        relayCan(reinterpret_cast<const uint8_t *>(d.data()), from);
    else if (d.size() == 40)
        relayRBus(d, from);
}

// RBus over LAN: byte 0 0xAA relays the frame from byte 2 to the reader on the channel in
// byte 1; 0xAB closes the relay. Answers are 40 bytes with the reader's frame from byte 2.
void LanDevice::hostileTick()
{
    hostile_->tick();
    loop_.after(hostile_->everyMs(), [this] { hostileTick(); });
}

void LanDevice::relayRBus(QByteArrayView d, const sockaddr_in &to)
{
    const auto head = static_cast<uint8_t>(d[0]);
    if (head == 0xAB) {
        ++closeRequests_;
        QByteArray r(40, '\0');
        r[0] = static_cast<char>(0xAB);
        r[1] = static_cast<char>(0xFF);
        sendTo(r, to);
        return;
    }
    if (head != 0xAA)
        return;
    const int chan = static_cast<uint8_t>(d[1]);
    for (Reader &reader : readers_) {
        if (reader.channel() != chan)
            continue;
        const QByteArray frame = reader.onFrame(d.sliced(2).toByteArray());
        if (frame.isEmpty())
            return;
        QByteArray r(40, '\0');
        r[0] = static_cast<char>(0xAA);
        r[1] = static_cast<char>(chan);
        r.replace(2, frame.size(), frame);
        sendTo(r.left(40), to);
        return;
    }
}

void LanDevice::answerDiscovery(const sockaddr_in &to)
{
    QByteArray r(cfg_.longReply ? 46 : 30, '\0');
    auto *p = reinterpret_cast<uint8_t *>(r.data());
    // A device may name another address than the one it answers from (a stale setting,
    // a device behind address translation).
    parseIp(cfg_.extra.value("reportsIp").toString(cfg_.ip), p + 0);
    parseIp(cfg_.mask, p + 4);
    parseIp(cfg_.gw, p + 8);
    p[16] = cfg_.port & 0xFF;
    p[17] = cfg_.port >> 8;
    for (int i = 0; i < 6; ++i)
        p[23 - i] = cfg_.mac[i];  // last octet first
    p[25] = cfg_.hw;
    p[26] = cfg_.fwMajor;
    p[27] = cfg_.fwMinor;
    if (cfg_.longReply)
        for (int i = 0; i < 4; ++i)
            parseIp(cfg_.extraIps[i], p + 28 + 4 * i);
    unsigned sum = 0;
    for (int i = 0; i < r.size() - 1; ++i)
        sum += p[i];
    p[r.size() - 1] = static_cast<uint8_t>(0x100 - (sum & 0xFF) + (cfg_.badSum ? 1 : 0));
    sendTo(r, to);
}

void LanDevice::takeSettings(const QByteArray &d)
{
    const auto *p = reinterpret_cast<const uint8_t *>(d.constData());
    unsigned sum = 0;
    for (int i = 0; i < 42; ++i)
        sum += p[i];
    for (int i = 0; i < 6; ++i)
        if (p[23 - i] != cfg_.mac[i])
            return;  // names another device
    if ((sum & 0xFF) != 0)
        return;
    QJsonObject taken{{"ip", ipText(p)}, {"mask", ipText(p + 4)}, {"gw", ipText(p + 8)},
                      {"ip1", ipText(p + 24)}, {"ip2", ipText(p + 28)}, {"ip3", ipText(p + 32)},
                      {"ip4", ipText(p + 36)}};
    if (cfg_.extra.value("ignoresSettings").toBool(false)) {
        // Takes the packet and keeps its settings: it goes on answering at its old address.
        taken["ignored"] = true;
        settingsTaken_.append(taken);
        return;
    }
    const int delayMs = cfg_.extra.value("settingsDelayMs").toInt(0);
    if (delayMs <= 0) {
        applySettings(d, taken);
        settingsTaken_.append(taken);
        return;
    }
    // A device that restarts its network: it answers at its old address until then.
    const int index = static_cast<int>(settingsTaken_.size());
    taken["pending"] = true;
    settingsTaken_.append(taken);
    loop_.after(delayMs, [this, d, index] {
        QJsonObject t = settingsTaken_[index].toObject();
        t.remove("pending");
        applySettings(d, t);
        settingsTaken_[index] = t;
    });
}

void LanDevice::applySettings(const QByteArray &d, QJsonObject &taken)
{
    const auto *p = reinterpret_cast<const uint8_t *>(d.constData());
    const QString oldIp = cfg_.ip;
    cfg_.ip = ipText(p);
    cfg_.mask = ipText(p + 4);
    cfg_.gw = ipText(p + 8);
    for (int i = 0; i < 4; ++i)
        cfg_.extraIps[i] = ipText(p + 24 + 4 * i);
    QString error;
    if (cfg_.ip != oldIp && !bind(error)) {
        taken["error"] = error;
        cfg_.ip = oldIp;
    }
}

void LanDevice::forward(const QVector<BusFrame> &frames, const sockaddr_in &to)
{
    if (frames.isEmpty())
        return;  // most firmware blocks: the acknowledgement alone
    QVector<QByteArray> out;
    for (const BusFrame &f : frames) {
        const int stray = cfg_.faults.strayFrames;
        if (f.ext && f.cls() == 6 && (stray < 0 || straysSent_ < stray)) {
            ++straysSent_;
            // The same command from the next bus address, with other contents.
            BusFrame stray = f;
            stray.id = (f.id & ~(0xFFFFu << 8) & ~(0xFFu << 18)) | (uint32_t(f.bus() % 255 + 1) << 18)
                       | (0x63u << 8) | f.cmd();
            stray.data.fill(0x63);
            out << stray.toDatagram(++busSeq_);
        }
        out << f.toDatagram(++busSeq_);
        if (cfg_.faults.duplicateReplies)
            out << f.toDatagram(++busSeq_);
    }
    if (cfg_.faults.replyDelayMs > 0) {
        loop_.after(cfg_.faults.replyDelayMs, [this, out, to] {
            for (const QByteArray &d : out)
                sendTo(d, to);
        });
    } else {
        for (const QByteArray &d : out)
            sendTo(d, to);
    }
}

void LanDevice::relayCan(const uint8_t *p, const sockaddr_in &to)
{
    const BusFrame f = BusFrame::fromDatagram(p);
    cmdCounts_[frameKey(f)] += 1;
    std::array<uint8_t, 16> datagram;
    std::copy_n(p, datagram.size(), datagram.begin());

    const char ack[4] = {static_cast<char>(p[0]), static_cast<char>(p[1]), 1, 0};
    auto sendAck = [&] {
        for (int i = 0; i < cfg_.faults.wrongSeqAcks; ++i) {
            char wrong[4] = {ack[0], ack[1], ack[2], ack[3]};
            wrong[0] = static_cast<char>(p[0] ^ 0x5A);
            sendTo(QByteArrayView(wrong, 4), to);
        }
        if (acksDropped_ < cfg_.faults.ackDropFirst)
            ++acksDropped_;
        else if (!chance(cfg_.faults.ackLoss))
            sendTo(QByteArrayView(ack, 4), to);
    };
    for (const QByteArray &n : cfg_.faults.noise)
        sendTo(n, to);

    // A command datagram that arrives again with the same bytes (the same sequence
    // number: a retransmission) gets the same answers without reaching the bus again;
    // firmware blocks and service commands change state, and a bus carries each command once.
    const bool once = f.ext;
    const quint64 sender = quint64(to.sin_addr.s_addr) << 16 | to.sin_port;
    const auto last = lastCommand_.constFind(sender);
    if (once && last != lastCommand_.cend() && last->datagram == datagram) {
        ++replayed_;
        sendAck();
        forward(last->answers, to);
        return;
    }

    QVector<BusFrame> answers;
    ++busFrames_;
    for (Controller &c : bus_) {
        QVector<BusFrame> heard = c.onFrame(f);
        if (answers.isEmpty())
            answers.swap(heard);
        else
            answers += heard;
    }
    if (once)
        lastCommand_.insert(sender, LastCommand{datagram, answers});

    // Scripted loss of every n-th first acknowledgement: the tool must retransmit.
    if (ackDropEvery_ > 0 && ++freshCommands_ % ackDropEvery_ == 0) {
        forward(answers, to);
        return;
    }

    const bool enumeration = !f.ext && f.id == 0x300 && f.len == 0;
    if (enumeration && !cfg_.faults.enumAckFirst && !answers.isEmpty()) {
        // The first announcement reaches the tool before the acknowledgement.
        forward({answers.first()}, to);
        sendAck();
        forward(answers.mid(1), to);
        return;
    }
    sendAck();
    forward(answers, to);
}

QJsonObject LanDevice::state() const
{
    QJsonArray receivedHex;
    for (const QByteArray &d : received_)
        receivedHex.append(QString::fromLatin1(d.toHex()));
    QJsonObject counts;
    for (auto it = cmdCounts_.begin(); it != cmdCounts_.end(); ++it)
        counts[frameKind(it.key())] = it.value();
    QJsonArray controllers;
    for (const Controller &c : bus_)
        controllers.append(c.state());
    QJsonArray readers;
    for (const Reader &r : readers_)
        readers.append(r.state());
    return QJsonObject{
        {"ip", cfg_.ip},
        {"mask", cfg_.mask},
        {"gw", cfg_.gw},
        {"received", receivedHex},
        {"receivedTotal", receivedTotal_},
        {"dropped", dropped_},
        {"repliesLost", repliesLost_},
        {"discoveriesIgnored", discoveriesIgnored_},
        {"cmdCounts", counts},
        {"settingsTaken", settingsTaken_},
        {"controllers", controllers},
        {"replayed", replayed_},
        {"passedToBus", busFrames_},
        {"readers", readers},
        {"closeRequests", closeRequests_},
        {"hostileSent", hostile_ ? hostile_->sent() : 0},
    };
}
