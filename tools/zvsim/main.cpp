// zvsim: simulated access-control equipment on UDP port 5001 of loopback addresses
// (or of any local address), described by a JSON site file.
#include "EventLoop.h"
#include "LanDevice.h"
#include "Site.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Printed on --help to stdout, and to stderr after an unknown or incomplete argument or a missing
// --site; main exits 0 after the help and 2 otherwise.
const char *const Usage = R"(Usage: zvsim --site FILE [--state FILE]

Simulates LAN-CAN converters, controllers with a LAN port and the controllers
on their CAN buses. Each device listens on UDP port 5001 of its own address
(use loopback addresses such as 127.0.0.2, 127.0.0.3, ...).

  --site FILE    site description (JSON), see tools/zvsim/README.md
  --state FILE   where to write what the devices received (JSON): on SIGUSR1
                 and on exit (SIGTERM, SIGINT)
  --help         this text

Prints "zvsim: ready" once every device listens.
)";

// Addresses of the interface with the given index.
QStringList addressesOf(int ifindex)
{
    QStringList out;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (ifaddrs *it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        if (static_cast<int>(if_nametoindex(it->ifa_name)) != ifindex)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(it->ifa_addr)->sin_addr, text, sizeof text);
        out << QString::fromLatin1(text);
    }
    freeifaddrs(list);
    return out;
}

// Index of the interface that holds the address; 0 when none does.
int interfaceOf(const QString &ip)
{
    // The loop stops at the first IPv4 entry whose text equals ip and takes that entry's
    // interface; an address that no interface holds, or a failing getifaddrs, leaves 0.
    int index = 0;
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0)
        return index;
    for (ifaddrs *it = list; it && index == 0; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(it->ifa_addr)->sin_addr, text, sizeof text);
        if (ip == QLatin1String(text))
            index = static_cast<int>(if_nametoindex(it->ifa_name));
    }
    freeifaddrs(list);
    return index;
}

// Owns the event loop, one LanDevice per site device, the optional broadcast socket and the signal
// descriptor; start must succeed before run, and dumpState is called on SIGUSR1 and again after
// run returns.
class Simulator {
public:
    Simulator(const SimSite &site, QString statePath) : site_(site), statePath_(std::move(statePath)) {}

    bool start(QString &error)
    {
        // Each device gets its own seed counting up from the site's, so seed 1 with three devices
        // gives 1, 2 and 3. Devices are bound in file order and the first failing bind ends start
        // with its error; links_ stays index-aligned with devices_ because an entry is pushed only
        // after a successful bind.
        uint32_t seed = site_.seed;
        for (const SimDevice &d : site_.devices) {
            devices_.push_back(std::make_unique<LanDevice>(d, loop_, seed++));
            if (!devices_.back()->bind(error))
                return false;
            links_.push_back(interfaceOf(d.ip));
        }
        if (site_.broadcast && !listenForBroadcasts(error))
            return false;
        return watchSignals(error);
    }

    void run() { loop_.run(); }

    void dumpState()
    {
        // Without --state nothing is written. Every device is drained before any state is read,
        // and QSaveFile replaces the file only on commit, so the old file stays whole until the
        // new one is complete; a file that cannot be opened is skipped without a message.
        if (statePath_.isEmpty())
            return;
        for (const auto &d : devices_)
            d->drain();
        QJsonArray devices;
        for (const auto &d : devices_)
            devices.append(d->state());
        QSaveFile f(statePath_);
        if (f.open(QIODevice::WriteOnly)) {
            f.write(QJsonDocument(QJsonObject{{"devices", devices}}).toJson(QJsonDocument::Indented));
            f.commit();
        }
    }

private:
    // Broadcasts arrive on a wildcard socket; the devices on the receiving interface answer.
    // A device stays on the interface it started on, as a real one stays on its cable,
    // so it goes on answering broadcasts there after taking a new address.
    bool listenForBroadcasts(QString &error)
    {
        // IP_PKTINFO makes each datagram carry its destination address and the receiving
        // interface's index, which onBroadcast uses to pick the devices; SO_REUSEADDR is set so
        // this wildcard socket may share port 5001 with the devices' own sockets.
        bcast_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(bcast_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::setsockopt(bcast_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(5001);
        if (::bind(bcast_, reinterpret_cast<sockaddr *>(&any), sizeof any) != 0) {
            error = QStringLiteral("cannot listen for broadcasts: %1").arg(strerror(errno));
            return false;
        }
        loop_.watch(bcast_, [this] { onBroadcast(); });
        return true;
    }

    void onBroadcast()
    {
        // A datagram longer than this buffer is cut to its 2048 bytes.
        char buf[2048];
        sockaddr_in from{};
        iovec iov{buf, sizeof buf};
        alignas(cmsghdr) char control[256];
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(bcast_, &msg, 0);
        if (n < 0)
            return;
        in_pktinfo info{};
        bool broadcast = false;
        for (cmsghdr *cm = CMSG_FIRSTHDR(&msg); cm; cm = CMSG_NXTHDR(&msg, cm)) {
            if (cm->cmsg_level == IPPROTO_IP && cm->cmsg_type == IP_PKTINFO) {
                std::memcpy(&info, CMSG_DATA(cm), sizeof info);
                broadcast = info.ipi_addr.s_addr == INADDR_BROADCAST;
            }
        }
        if (!broadcast)
            return;  // unicast datagrams reach the devices' own sockets
        const QStringList local = addressesOf(info.ipi_ifindex);
        const QByteArray d(buf, static_cast<int>(n));
        for (size_t i = 0; i < devices_.size(); ++i) {
            const bool onLink = links_[i] != 0 ? links_[i] == info.ipi_ifindex : local.contains(devices_[i]->ip());
            if (onLink)
                devices_[i]->onDatagram(d, from);
        }
    }

    bool watchSignals(QString &error)
    {
        // The signals are blocked before signalfd so they queue on the descriptor instead of
        // ending the process; SIGUSR1 writes the state and reports it, while SIGTERM and SIGINT
        // only stop the loop, and main writes the state once run returns.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGUSR1);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        sigfd_ = signalfd(-1, &set, SFD_CLOEXEC);
        if (sigfd_ < 0) {
            error = QStringLiteral("signalfd: %1").arg(strerror(errno));
            return false;
        }
        loop_.watch(sigfd_, [this] {
            signalfd_siginfo si{};
            if (::read(sigfd_, &si, sizeof si) != sizeof si)
                return;
            if (si.ssi_signo == SIGUSR1) {
                dumpState();
                std::printf("zvsim: state written\n");
                std::fflush(stdout);
            } else {
                loop_.quit();
            }
        });
        return true;
    }

    SimSite site_;
    QString statePath_;
    EventLoop loop_;
    std::vector<std::unique_ptr<LanDevice>> devices_;
    std::vector<int> links_;  // per device: the interface its first address is on (0: none)
    int bcast_ = -1;
    int sigfd_ = -1;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString sitePath, statePath;
    // An option without a following value falls through to the unknown-argument branch, so
    // "--site" as the last argument exits with 2.
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (args[i] == "--site" && i + 1 < args.size()) {
            sitePath = args[++i];
        } else if (args[i] == "--state" && i + 1 < args.size()) {
            statePath = args[++i];
        } else {
            std::fprintf(stderr, "zvsim: unknown argument %s\n\n%s", qPrintable(args[i]), Usage);
            return 2;
        }
    }
    if (sitePath.isEmpty()) {
        std::fputs(Usage, stderr);
        return 2;
    }
    SimSite site;
    QString error;
    if (!LoadSite(sitePath, site, error)) {
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(error));
        return 2;
    }
    // Exit code 2 covers usage and site-file errors, 1 a failing bind, broadcast socket or
    // signalfd; "zvsim: ready" is printed only after all of these succeeded, and stdout is flushed
    // so a waiting test sees it at once.
    Simulator sim(site, statePath);
    if (!sim.start(error)) {
        std::fprintf(stderr, "zvsim: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("zvsim: ready\n");
    std::fflush(stdout);
    sim.run();
    sim.dumpState();
    return 0;
}
