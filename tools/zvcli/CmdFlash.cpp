// flash and flash-readers: the selection split over workers as the window does it, every
// status line printed as it comes.
#include "CliCommon.h"
#include "Commands.h"
#include "Interrupt.h"

#include "FirmwareFile.h"
#include "FirmwareStatus.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"
#include "ZvProtocol.h"

#include <QEventLoop>
#include <QMap>
#include <QSet>
#include <QTimer>

namespace cli {

namespace {

int intOption(const QCommandLineParser &p, const QCommandLineOption &o, int def, int min, int max)
{
    if (!p.isSet(o))
        return def;
    bool ok = false;
    const int v = p.value(o).toInt(&ok);
    if (!ok || v < min || v > max)
        throw UsageError{QStringLiteral("--%1: нужно целое число от %2 до %3, а не \"%4\"")
                             .arg(o.names().first())
                             .arg(min)
                             .arg(max)
                             .arg(p.value(o))};
    return v;
}

QByteArray loadFile(const QCommandLineParser &p, const QCommandLineOption &o, TFirmwareKind kind)
{
    if (!p.isSet(o))
        throw UsageError{QStringLiteral("не указан файл прошивки (--firmware FILE)")};
    QByteArray bytes;
    QString error;
    if (!LoadFirmwareFile(p.value(o), kind, bytes, error))
        throw UsageError{error};
    return bytes;
}

// Runs the workers to their end; every log line goes to job.Log on this thread.
void runWorkers(const QStringList &all, const QStringList &lanSide, int workers, TBootJob job)
{
    QEventLoop loop;
    int running = 0;
    job.Finished = [&] {
        if (--running == 0)
            loop.quit();
    };
    // Workers clear StopAll when they start; after an interrupt keep it raised until
    // every one of them has ended.
    QTimer keepStopped;
    QObject::connect(&keepStopped, &QTimer::timeout, [] {
        if (Interrupted())
            StopAll = true;
    });
    keepStopped.start(20);
    running = StartBootCntr(all, lanSide, workers, job);
    if (running > 0)
        loop.exec();
}

struct Selection {
    QStringList all;
    QStringList lanSide;
    QStringList order;  // targets as given, without repeats
};

Selection select(const QStringList &targets, bool everyLanSide)
{
    if (targets.isEmpty())
        throw UsageError{QStringLiteral("не указан ни один контроллер ([+]IP=BUS)")};
    Selection s;
    QSet<QString> lanAddresses;
    for (const QString &text : targets) {
        const Target t = ParseTarget(text, true);
        const bool lan = t.lanSide || everyLanSide;
        if (lan && !s.lanSide.contains(t.text())) {
            if (lanAddresses.contains(t.ip))
                throw UsageError{QStringLiteral("у адреса %1 может быть только один контроллер с \"+\"").arg(t.ip)};
            lanAddresses.insert(t.ip);
            s.lanSide << t.text();
        }
        if (!s.all.contains(t.text())) {
            s.all << t.text();
            s.order << t.text();
        }
    }
    return s;
}

}  // namespace

int RunFlash(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption firmware("firmware", "Controller firmware file (.bin).", "FILE");
    const QCommandLineOption workers("workers", "Most workers at once, 1..100 (default 30).", "N");
    const QCommandLineOption quality("link-quality", "Link quality 0..5 (default 3).", "Q");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({firmware, workers, quality, verbose});
    p.addPositionalArgument("TARGET", "IP=BUS, or +IP=BUS for the controller whose own LAN port is IP.",
                            "[+]IP=BUS...");
    Parse(p, args, "Flashes controller firmware; the LAN-side controller of an address comes last.");
    TBootJob job;
    job.ConQual = intOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = intOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    const Selection sel = select(p.positionalArguments(), false);
    job.Firmware = loadFile(p, firmware, TFirmwareKind::Controller);
    job.NeedLog = p.isSet(verbose);

    QMap<QString, QString> last;  // target -> its last status
    job.Log = [&](const QString &line) {
        const auto s = ParseStatusLine(line);
        if (!s) {
            Err(line);
            return;
        }
        const QString target = s->Ip + u'=' + s->BusAdr;
        last[target] = s->Text;
        Out(target + QStringLiteral(": ") + s->Text);
    };
    StopAll = false;
    runWorkers(sel.all, sel.lanSide, maxWorkers, job);

    int failed = 0;
    for (const QString &t : sel.order)
        if (last.value(t) != QString::fromUtf8(zv::status::Done))
            ++failed;
    if (failed > 0)
        Err(QStringLiteral("Не прошито контроллеров: %1 из %2").arg(failed).arg(sel.order.size()));
    return failed > 0 ? Failed : Ok;
}

int RunFlashReaders(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption firmware("firmware", "Reader firmware file (.bin).", "FILE");
    const QCommandLineOption channels("channels", "RBus channels to flash, from 0,1,2 (default 0,1).", "LIST");
    const QCommandLineOption workers("workers", "Most workers at once, 1..100 (default 30).", "N");
    const QCommandLineOption quality("link-quality", "Link quality 0..5 (default 3); higher means shorter pauses.",
                                     "Q");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({firmware, channels, workers, quality, verbose});
    p.addPositionalArgument("TARGET", "IP=BUS of a controller with its own LAN port IP.", "IP=BUS...");
    Parse(p, args, "Flashes the readers on RBus channels of controllers with their own LAN port.");
    TBootJob job;
    job.Readers = true;
    job.ConQual = intOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = intOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    // Given but empty, the list chooses nothing: that is refused, never taken as the default.
    if (p.isSet(channels) && p.value(channels).trimmed().isEmpty())
        throw UsageError{QStringLiteral("Не выбран ни один канал считывателей")};
    QList<int> chosen;
    for (const QString &c : p.isSet(channels) ? p.value(channels).split(u',') : QStringList{"0", "1"}) {
        bool ok = false;
        const int ch = c.trimmed().toInt(&ok);
        if (!ok || ch < 0 || ch >= zv::rbus::Channels)
            throw UsageError{QStringLiteral("--channels: каналы 0, 1 и 2 через запятую, а не \"%1\"").arg(p.value(channels))};
        job.RbChan[ch] = true;
        if (!chosen.contains(ch))
            chosen << ch;
    }
    const Selection sel = select(p.positionalArguments(), true);
    job.Firmware = loadFile(p, firmware, TFirmwareKind::Reader);
    job.NeedLog = p.isSet(verbose);

    QSet<QString> done;  // "target chC" that reached Done
    job.Log = [&](const QString &line) {
        const auto s = ParseStatusLine(line);
        if (!s) {
            Err(line);
            return;
        }
        const QString target = s->Ip + u'=' + s->BusAdr + (s->Chan >= 0 ? QStringLiteral(" ch%1").arg(s->Chan) : QString());
        if (s->Text == QString::fromUtf8(zv::status::Done))
            done.insert(target);
        Out(target + QStringLiteral(": ") + s->Text);
    };
    StopAll = false;
    runWorkers(sel.all, sel.lanSide, maxWorkers, job);

    int failed = 0;
    for (const QString &t : sel.order)
        for (int ch : chosen)
            if (!done.contains(t + QStringLiteral(" ch%1").arg(ch)))
                ++failed;
    if (failed > 0)
        Err(QStringLiteral("Не прошито считывателей: %1 из %2").arg(failed).arg(sel.order.size() * chosen.size()));
    return failed > 0 ? Failed : Ok;
}

}  // namespace cli
