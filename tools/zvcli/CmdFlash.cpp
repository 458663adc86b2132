// flash and flash-readers: the selection split over workers as the window does it, every
// status line printed as it comes.
#include "CliCommon.h"
#include "Commands.h"
#include "Interrupt.h"

#include "FirmwareFile.h"
#include "FirmwareStatus.h"
#include "FlashOutcome.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"
#include "ZvProtocol.h"
#include "Messages.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTimer>

namespace cli {

namespace {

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

// The verification options of both flashing commands.
void takeVerifyOptions(const QCommandLineParser &p, const QCommandLineOption &noVerify,
                       const QCommandLineOption *verifyTimeout, TBootJob &job)
{
    job.Verify = !p.isSet(noVerify);
    if (verifyTimeout)
        job.VerifyTimeOutMs = IntOption(p, *verifyTimeout, zv::fw::VerifyTimeOutMs / 1000, 1, 3600) * 1000;
}

QString outcomeKey(const QString &target, int chan)
{
    return chan < 0 ? target : target + QStringLiteral(" ch%1").arg(chan);
}

// Runs the workers with job; every target's final state lands in results, keyed as
// outcomeKey names it; the summary line goes to stderr when the run ends.
QHash<QString, TFlashResult> runFlashing(const QStringList &all, const QStringList &lanSide, int workers,
                                          TBootJob job, const QStringList &keys)
{
    QHash<QString, TFlashResult> results;
    job.Outcome = [&](const TFlashOutcome &o) {
        results.insert(outcomeKey(o.Ip + u'=' + QString::number(o.BusAdr), o.Chan), o.Result);
    };
    job.Journal = Journal();
    QElapsedTimer clock;
    clock.start();
    runWorkers(all, lanSide, workers, job);
    TRunTally tally;
    for (const QString &k : keys)
        tally.add(results.value(k, TFlashResult::Stopped));  // never reached: stopped before it
    Err(RunSummaryText(tally, clock.elapsed()));
    return results;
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
        const TTarget t = ParseTarget(text);
        const bool lan = t.LanSide || everyLanSide;
        if (lan && !s.lanSide.contains(t.Text())) {
            if (lanAddresses.contains(t.Ip))
                throw UsageError{QStringLiteral("у адреса %1 может быть только один контроллер с \"+\"").arg(t.Ip)};
            lanAddresses.insert(t.Ip);
            s.lanSide << t.Text();
        }
        if (!s.all.contains(t.Text())) {
            s.all << t.Text();
            s.order << t.Text();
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
    const QCommandLineOption noVerify("no-verify", "Do not read the version back after the transfer.");
    const QCommandLineOption verifyTimeout("verify-timeout",
                                           "Seconds a controller may take to answer after the transfer (default 30).",
                                           "SECONDS");
    const QCommandLineOption expect("expect-version", "The version every controller must report afterwards.", "X");
    p.addOptions({firmware, workers, quality, verbose, noVerify, verifyTimeout, expect});
    p.addPositionalArgument("TARGET", "IP=BUS, or +IP=BUS for the controller whose own LAN port is IP.",
                            "[+]IP=BUS...");
    Parse(p, args, "Flashes controller firmware; the LAN-side controller of an address comes last.");
    TBootJob job;
    job.ConQual = IntOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = IntOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    const Selection sel = select(p.positionalArguments(), false);
    takeVerifyOptions(p, noVerify, &verifyTimeout, job);
    job.ExpectVersion = p.value(expect).trimmed();
    if (p.isSet(expect) && job.ExpectVersion.isEmpty())
        throw UsageError{QStringLiteral("--expect-version: пустая версия")};
    if (!job.ExpectVersion.isEmpty() && !job.Verify)
        throw UsageError{QStringLiteral("--expect-version требует проверки после прошивки (без --no-verify)")};
    job.Firmware = loadFile(p, firmware, TFirmwareKind::Controller);
    job.ImageName = QFileInfo(p.value(firmware)).fileName();
    job.NeedLog = p.isSet(verbose);

    job.Log = [&](const QString &line) {
        const auto s = ParseStatusLine(line);
        if (!s) {
            Err(line);
            return;
        }
        Out(s->Ip + u'=' + s->BusAdr + QStringLiteral(": ") + s->Text);
    };
    StopAll = false;
    const auto results = runFlashing(sel.all, sel.lanSide, maxWorkers, job, sel.order);

    int failed = 0;
    for (const QString &t : sel.order)
        if (results.value(t, TFlashResult::Stopped) != TFlashResult::Ok)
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
    const QCommandLineOption noVerify("no-verify", "Do not read the reader information back after the transfer.");
    p.addOptions({firmware, channels, workers, quality, verbose, noVerify});
    p.addPositionalArgument("TARGET", "IP=BUS of a controller with its own LAN port IP.", "IP=BUS...");
    Parse(p, args, "Flashes the readers on RBus channels of controllers with their own LAN port.");
    TBootJob job;
    job.Readers = true;
    job.ConQual = IntOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = IntOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    // Given but empty, the list chooses nothing: that is refused, never taken as the default.
    if (p.isSet(channels) && p.value(channels).trimmed().isEmpty())
        throw UsageError{QString::fromUtf8(zv::msg::NoReaderChannel)};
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
    takeVerifyOptions(p, noVerify, nullptr, job);
    job.Firmware = loadFile(p, firmware, TFirmwareKind::Reader);
    job.ImageName = QFileInfo(p.value(firmware)).fileName();
    job.NeedLog = p.isSet(verbose);

    job.Log = [&](const QString &line) {
        const auto s = ParseStatusLine(line);
        if (!s) {
            Err(line);
            return;
        }
        Out(outcomeKey(s->Ip + u'=' + s->BusAdr, s->Chan) + QStringLiteral(": ") + s->Text);
    };
    StopAll = false;
    QStringList keys;
    for (const QString &t : sel.order)
        for (int ch : chosen)
            keys << outcomeKey(t, ch);
    const auto results = runFlashing(sel.all, sel.lanSide, maxWorkers, job, keys);

    int failed = 0;
    for (const QString &k : keys)
        if (results.value(k, TFlashResult::Stopped) != TFlashResult::Ok)
            ++failed;
    if (failed > 0)
        Err(QStringLiteral("Не прошито считывателей: %1 из %2").arg(failed).arg(sel.order.size() * chosen.size()));
    return failed > 0 ? Failed : Ok;
}

}  // namespace cli
