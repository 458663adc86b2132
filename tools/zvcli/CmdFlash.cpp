// flash and flash-readers: the selection split over workers as the window does it, every
// target's event printed as its status line as it comes.
#include "CliCommon.h"
#include "Commands.h"

#include "FirmwareBundle.h"
#include "FirmwareFile.h"
#include "FlashCampaign.h"
#include "FlashPlan.h"
#include "FirmwareStatus.h"
#include "FlashEvent.h"
#include "FlashOutcome.h"
#include "FlashProgress.h"
#include "FlashRun.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvControllerBootDeff.h"
#include "ZvProtocol.h"
#include "Messages.h"
#include "ZvControllerBoot.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>

namespace cli {

namespace {

// The progress line is drawn at most five times a second.
constexpr int ProgressIntervalMs = 200;

// Reads the firmware file of option o for the given kind. A missing option, or any refusal by
// LoadFirmwareFile, becomes a usage error carrying its message, before any traffic.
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

// The verification options of both flashing commands.
void takeVerifyOptions(const QCommandLineParser &p, const QCommandLineOption &noVerify,
                       const QCommandLineOption *verifyTimeout, TBootJob &job)
{
    // The timeout is given in seconds and kept in milliseconds: --verify-timeout 45 gives 45000,
    // within 1 s to one hour. flash-readers passes no timeout option, so its job keeps the
    // engine's own wait.
    job.Verify = !p.isSet(noVerify);
    if (verifyTimeout)
        job.Engine.VerifyWaitMs = IntOption(p, *verifyTimeout, zv::fw::VerifyTimeOutMs / 1000, 1, 3600) * 1000;
}

// One flashed target of a run: a controller (chan -1) or one reader channel of it.
struct TargetKey {
    TIpv4 Ip;
    int Bus = 0;
    int Chan = -1;
    // Orders by address, bus, then channel so the key can index std::map. A controller's own key
    // (chan -1) sorts before its reader channels.
    bool operator<(const TargetKey &o) const { return std::tie(Ip, Bus, Chan) < std::tie(o.Ip, o.Bus, o.Chan); }
};
TargetKey keyOf(const TTarget &t, int chan)
{
    return TargetKey{t.Ip, t.Bus, chan};
}

// The final state of a target; one the run never reached was stopped before it.
TFlashResult resultOf(const std::map<TargetKey, TFlashResult> &results, const TargetKey &k)
{
    const auto it = results.find(k);
    // A key without a recorded outcome counts as Stopped, so a target the run never reached is
    // counted as failed by the caller.
    return it == results.end() ? TFlashResult::Stopped : it->second;
}

// "IP=BUS: text", a reader channel's "IP=BUS chN: text": an event as zvcli prints it.
QString eventText(const TFlashEvent &e)
{
    const QString target = e.Target.Text();
    // A controller event prints as "<target>: <text>"; one on reader channel 1 prints as "<target>
    // ch1: <text>".
    return (e.Chan < 0 ? target : target + QStringLiteral(" ch%1").arg(e.Chan)) + QStringLiteral(": ") + e.Text;
}

// The attempt a target of a run or campaign is at, for the event stream.
int attemptOf(const TFlashRun &, const TFlashEvent &)
{
    // A plain run has no retries, so every event is attempt 1. Overload resolution picks this form
    // or the campaign form by the run type given to runToEnd.
    return 1;
}
int attemptOf(const TFlashCampaign &c, const TFlashEvent &e)
{
    return c.AttemptOf(e.Target, e.Chan);
}

// Runs a flashing run or campaign to its end, each event printed as it comes (as its
// status line, or with events as one JSON object a line), the progress line on stderr five
// times a second meanwhile and the summary line on stderr after it (with events, the
// summary object last on stdout too); outcome (if given) sees every target's final state.
// Ctrl-C stops it through StopAll.
template <class TRunLike>
void runToEnd(TRunLike &run, bool events, const std::function<void()> &start,
              const std::function<void(const TFlashOutcome &)> &outcome = {})
{
    // Compact JSON keeps each object on one stdout line.
    const auto line = [](const QJsonObject &o) {
        Out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    };
    // Every printed line is wrapped in Hide and Restore on the progress line so the two never
    // overlap on the terminal.
    TProgressLine progress(TProgressLine::StderrIsTerminal());
    // Outcome goes to the caller's callback first, then to stdout as JSON when events are on.
    QObject::connect(&run, &TRunLike::Outcome, [&](const TFlashOutcome &o, const QJsonObject &) {
        if (outcome)
            outcome(o);
        if (events)
            line(FlashOutcomeJson(o, Journal().Run));
    });
    QObject::connect(&run, &TRunLike::Event, [&](const TFlashEvent &e) {
        progress.Hide();
        if (events)
            line(FlashEventJson(e, attemptOf(run, e), Journal().Run));
        else
            Out(eventText(e));
        progress.Restore();
    });
    QObject::connect(&run, &TRunLike::Log, [&](const QString &text) {
        progress.Hide();
        Err(text);
        progress.Restore();
    });
    QEventLoop loop;
    // Connected before start, so an Ended emitted while the loop runs quits it.
    QObject::connect(&run, &TRunLike::Ended, &loop, &QEventLoop::quit);
    QTimer timer;
    timer.setInterval(ProgressIntervalMs);
    // Every 200 ms the progress line is redrawn from run.Progress(); the timer runs only while the
    // loop does.
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] { progress.Show(run.Progress()); });
    start();
    // The loop is entered only if start left the run going. An Ended emitted inside start would
    // have found no loop running to quit.
    if (run.Running()) {
        timer.start();
        loop.exec();
    }
    // After the run ends, the final progress, the summary line on stderr and, with events, the
    // summary object on stdout come last, in that order.
    progress.Finish(run.Progress());
    Err(run.Summary());
    if (events)
        line(FlashSummaryJson(run.SummaryRecord(), Journal().Run));
}

// Runs the flashing run of job over all to its end; every target's final state lands in
// the map returned.
std::map<TargetKey, TFlashResult> runFlashing(const QList<TTarget> &all, int workers, TBootJob job, bool events)
{
    std::map<TargetKey, TFlashResult> results;
    // The run's job carries this command's journal. Results fill from Outcome signals keyed by
    // target and channel, and a later outcome for the same key replaces an earlier one.
    job.Journal = Journal();
    TFlashRun run(all, job);
    runToEnd(run, events, [&] { run.Start(workers); },
             [&](const TFlashOutcome &o) { results[keyOf(o.Target, o.Chan)] = o.Result; });
    return results;
}

// Runs the campaign of plan to its end; returns how many targets did not end flashed (one
// without an answer or held back is one of them; one already current, without a fitting
// image, without a reader or unchanged is not).
int runCampaign(const QList<TPlanEntry> &plan, const TCampaignOptions &options, TBootJob job, bool events)
{
    job.Journal = Journal();
    TFlashCampaign campaign(plan, job, options);
    runToEnd(campaign, events, [&] { campaign.Start(); });
    // Failures is read only after runToEnd has returned, so it covers the whole campaign.
    return campaign.Failures();
}

// The options of a campaign, shared by both flashing commands.
struct CampaignOptions {
    // The options are members so both commands register the same objects and later ask the parser
    // about exactly these.
    QCommandLineOption canary{"canary", "Flash and verify N controllers first (one of each model before a second of any); "
                                        "the rest only when all N verified.", "N"};
    QCommandLineOption maxFail{"max-fail", "Start no further transfer once N targets (or P% of them) failed.", "N|P%"};
    QCommandLineOption retries{"retries", "Try a target that ended without an answer or with an exchange failure again, "
                                          "at most N times, after the rest (default 1).", "N"};
    QCommandLineOption retryPause{"retry-pause-ms", "Pause before the retries in milliseconds (default 5000).", "MS"};
    QCommandLineOption events{"events", "Print one JSON object per line for every event and outcome, then the summary."};
    QList<QCommandLineOption> all() const { return {canary, maxFail, retries, retryPause, events}; }

    TCampaignOptions take(const QCommandLineParser &p, int maxWorkers) const
    {
        TCampaignOptions o{.MaxWorkers = maxWorkers};
        // Absent means 0, no canary. A value given must lie between 1 and 100000.
        o.Canary = IntOption(p, canary, 0, 1, 100000);
        o.Retries = IntOption(p, retries, zv::worker::DefaultRetries, 0, zv::worker::MaxRetries);
        o.RetryPauseMs = IntOption(p, retryPause, zv::worker::RetryPauseMs, 0, 600000);
        if (p.isSet(maxFail)) {
            QString text = p.value(maxFail).trimmed();
            // A trailing % makes the value a share: "10%" sets MaxFailPercent to 10, and "3" sets
            // MaxFail to 3. "0", "150%" and "x" are refused.
            const bool percent = text.endsWith(u'%');
            if (percent)
                text.chop(1);
            bool ok = false;
            const int n = text.toInt(&ok);
            if (!ok || n < 1 || (percent && n > 100))
                throw UsageError{QStringLiteral("--max-fail: число ошибок (от 1) или доля от 1% до 100%, а не \"%1\"")
                                     .arg(p.value(maxFail))};
            (percent ? o.MaxFailPercent : o.MaxFail) = n;
        }
        return o;
    }
    // Options that only a campaign knows, refused elsewhere.
    bool anySet(const QCommandLineParser &p) const
    {
        // --events is not tested here because flash-readers accepts it without --bundle.
        return p.isSet(canary) || p.isSet(maxFail) || p.isSet(retries) || p.isSet(retryPause);
    }
};

struct Selection {
    // Filled from SelectFlashTargets, whose order the campaign follows.
    QList<TTarget> all;  // targets as given, without repeats
};

Selection select(const QStringList &targets, bool everyLanSide)
{
    if (targets.isEmpty())
        throw UsageError{QStringLiteral("не указан ни один контроллер ([+]IP=BUS)")};
    QList<TTarget> given;
    for (const QString &text : targets) {
        TTarget t = ParseTarget(text);
        // flash-readers passes true, so every reader target is treated as a controller with its
        // own LAN port even without "+".
        t.LanSide = t.LanSide || everyLanSide;
        given << t;
    }
    // The check below runs on the list SelectFlashTargets returns, not on the texts as typed.
    Selection s{SelectFlashTargets(given)};
    // One controller of an address is the one whose own port the address is.
    QSet<TIpv4> lanAddresses;
    for (const TTarget &t : std::as_const(s.all)) {
        if (!t.LanSide)
            continue;
        // Two "+" targets on one address are refused, because only one controller can own that LAN
        // port.
        if (lanAddresses.contains(t.Ip))
            throw UsageError{QStringLiteral("у адреса %1 может быть только один контроллер с \"+\"").arg(t.Ip.Text())};
        lanAddresses.insert(t.Ip);
    }
    return s;
}

// The bundle of --bundle; a manifest that is refused is a usage error, before any traffic.
std::optional<TFirmwareBundle> loadBundle(const QCommandLineParser &p, const QCommandLineOption &o, TFirmwareKind kind)
{
    if (!p.isSet(o))
        return std::nullopt;
    QString error;
    std::optional<TFirmwareBundle> bundle = TFirmwareBundle::Load(p.value(o), error);
    if (!bundle)
        throw UsageError{error};
    // A bundle that loads but has no image of this kind is refused too, before any controller is
    // read.
    if (!bundle->Has(kind))
        throw UsageError{QStringLiteral("В пакете прошивок нет образа для %1")
                             .arg(kind == TFirmwareKind::Controller ? QStringLiteral("контроллеров")
                                                                    : QStringLiteral("считывателей"))};
    return bundle;
}

}  // namespace

int RunFlash(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption firmware("firmware", "Controller firmware file (.bin).", "FILE");
    const QCommandLineOption bundleOption("bundle",
                                          "Firmware bundle (*.zvfw.json): each controller gets the image of its model.",
                                          "FILE");
    const QCommandLineOption workers("workers", "Most workers at once, 1..100 (default 30).", "N");
    const QCommandLineOption quality("link-quality", "Link quality 0..5 (default 3).", "Q");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    const QCommandLineOption noVerify("no-verify", "Do not read the version back after the transfer.");
    const QCommandLineOption verifyTimeout("verify-timeout",
                                           "Seconds a controller may take to answer after the transfer (default 30).",
                                           "SECONDS");
    const QCommandLineOption expect("expect-version", "The version every controller must report afterwards.", "X");
    const QCommandLineOption planOption("plan", "Only read every controller and print what flashing would do.");
    const QCommandLineOption json("json", "With --plan: print the plan as JSON.");
    const QCommandLineOption onlyOutdated(
        "only-outdated", "Skip the controllers that already report the image's version (default with --bundle).");
    const QCommandLineOption all("all", "With --bundle: flash every controller an image fits, current or not.");
    p.addOptions({firmware, bundleOption, workers, quality, verbose, noVerify, verifyTimeout, expect, planOption, json,
                  onlyOutdated, all});
    const CampaignOptions campaignOptions;
    p.addOptions(campaignOptions.all());
    p.addPositionalArgument("TARGET", "IP=BUS, or +IP=BUS for the controller whose own LAN port is IP.",
                            "[+]IP=BUS...");
    Parse(p, args, "Flashes controller firmware; the LAN-side controller of an address comes last.");
    TBootJob job;
    // Link quality and worker count are checked before the targets, so a bad value is reported
    // first.
    job.Engine.ConQual = IntOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = IntOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    const Selection sel = select(p.positionalArguments(), false);
    takeVerifyOptions(p, noVerify, &verifyTimeout, job);
    job.ExpectVersion = p.value(expect).trimmed();
    // An --expect-version of only spaces is refused rather than taken as no version.
    if (p.isSet(expect) && job.ExpectVersion.isEmpty())
        throw UsageError{QStringLiteral("--expect-version: пустая версия")};
    // The expected version can only be checked by reading it back after the transfer.
    if (!job.ExpectVersion.isEmpty() && !job.Verify)
        throw UsageError{QStringLiteral("--expect-version требует проверки после прошивки (без --no-verify)")};
    if (p.isSet(firmware) && p.isSet(bundleOption))
        throw UsageError{QStringLiteral("укажите либо --firmware, либо --bundle")};
    if (p.isSet(bundleOption) && p.isSet(expect))
        throw UsageError{QStringLiteral("с --bundle версию каждого образа задаёт пакет, --expect-version не нужен")};
    if (p.isSet(all) && p.isSet(onlyOutdated))
        throw UsageError{QStringLiteral("--all и --only-outdated исключают друг друга")};
    if (p.isSet(json) && !p.isSet(planOption))
        throw UsageError{QStringLiteral("--json только вместе с --plan")};
    // --plan only reads, so campaign options and --events are refused with it rather than ignored.
    if (p.isSet(planOption) && (campaignOptions.anySet(p) || p.isSet(campaignOptions.events)))
        throw UsageError{QStringLiteral("--plan ничего не прошивает: --canary, --max-fail, --retries и --events не нужны")};
    const TCampaignOptions options = campaignOptions.take(p, maxWorkers);
    const bool events = p.isSet(campaignOptions.events);
    const bool withBundle = p.isSet(bundleOption);
    // Without a bundle, only --expect-version tells which controllers are current, so planning
    // needs it.
    if (!withBundle && (p.isSet(planOption) || p.isSet(onlyOutdated)) && job.ExpectVersion.isEmpty())
        throw UsageError{QStringLiteral("--plan и --only-outdated с --firmware требуют --expect-version")};
    if (!withBundle && p.isSet(all))
        throw UsageError{QStringLiteral("--all только вместе с --bundle")};
    // The bundle is loaded here, and refused as a usage error if bad, before any traffic.
    const std::optional<TFirmwareBundle> bundle = loadBundle(p, bundleOption, TFirmwareKind::Controller);
    TPlanImage single;
    if (!withBundle) {
        job.Firmware = loadFile(p, firmware, TFirmwareKind::Controller);
        job.ImageName = QFileInfo(p.value(firmware)).fileName();
        // single is the one image every Flash entry gets when no bundle is used.
        single = TPlanImage{job.ImageName, job.Firmware, job.ExpectVersion};
    }
    job.Engine.NeedLog = p.isSet(verbose);

    // Every controller is read first (information queries only): the plan, and the model
    // by which an unchanged controller is told from a failed one.
    const bool planned = withBundle || p.isSet(planOption) || p.isSet(onlyOutdated);
    // With a bundle, current controllers are skipped unless --all is given. With --firmware they
    // are skipped only under --only-outdated.
    const bool skipCurrent = withBundle ? !p.isSet(all) : p.isSet(onlyOutdated);
    QList<TPlanEntry> plan;
    // Nothing is read, so every target is marked NoAnswer; the loop further down turns each of
    // them into a Flash entry.
    if (!planned && !job.Verify) {
        // Nothing is read back afterwards, so nothing needs reading before.
        for (const TTarget &t : sel.all)
            plan << TPlanEntry{.Target = t, .Verdict = TPlanVerdict::NoAnswer};
    } else {
        const std::unique_ptr<TZvControllerBoot> engine = MakeEngine(p.isSet(verbose));
        // The engine lives only in this block, so it is destroyed before the campaign builds its
        // own workers.
        plan = MakeFlashPlan(*engine, sel.all, bundle ? &*bundle : nullptr, single, skipCurrent, maxWorkers);
        // A stopped planning run ends the command with Failed and nothing flashed.
        if (engine->RunStop().Stopped()) {
            Err(QStringLiteral("Прервано: план не составлен, ничего не прошито"));
            return Failed;
        }
    }
    if (planned) {
        const TPlanTally tally = PlanTallyOf(plan);
        if (p.isSet(planOption)) {
            if (p.isSet(json)) {
                QJsonArray targets;
                for (const TPlanEntry &e : plan)
                    targets << PlanEntryJson(e);
                // One indented object with the targets and the summary, trimmed so Out adds the
                // only closing newline.
                Out(QString::fromUtf8(QJsonDocument(QJsonObject{{"targets", targets}, {"summary", PlanSummaryJson(tally)}})
                                          .toJson(QJsonDocument::Indented))
                        .trimmed());
            } else {
                for (const TPlanEntry &e : plan)
                    Out(e.Target.Text() + QStringLiteral(": ") + PlanText(e));
                Out(PlanSummaryText(tally));
            }
            return Ok;
        }
        // The plan summary goes to stderr before flashing, so stdout keeps only events and status
        // lines.
        Err(PlanSummaryText(tally));
        const int failed = runCampaign(plan, options, job, events);
        if (failed > 0)
            Err(QStringLiteral("Не прошито контроллеров: %1 из %2").arg(failed).arg(tally.Flash + tally.NoAnswer));
        return failed > 0 ? Failed : Ok;
    }

    // Without a plan a controller that did not answer is flashed all the same: it may sit in
    // its boot loader.
    for (TPlanEntry &e : plan)
        if (e.Verdict == TPlanVerdict::NoAnswer) {
            // The single image is given here because the entry came from reading, or from the
            // unplanned list, without one.
            e.Verdict = TPlanVerdict::Flash;
            e.Image = single;
        }
    const int failed = runCampaign(plan, options, job, events);
    if (failed > 0)
        Err(QStringLiteral("Не прошито контроллеров: %1 из %2").arg(failed).arg(sel.all.size()));
    return failed > 0 ? Failed : Ok;
}

int RunFlashReaders(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption firmware("firmware", "Reader firmware file (.bin).", "FILE");
    const QCommandLineOption bundleOption("bundle",
                                          "Firmware bundle (*.zvfw.json): each reader gets the image of its model.",
                                          "FILE");
    const QCommandLineOption onlyOutdated(
        "only-outdated", "With --bundle: skip the readers that already report the image's version (the default).");
    const QCommandLineOption all("all", "With --bundle: flash every reader an image fits, current or not.");
    const QCommandLineOption channels("channels", "RBus channels to flash, from 0,1,2 (default 0,1).", "LIST");
    const QCommandLineOption workers("workers", "Most workers at once, 1..100 (default 30).", "N");
    const QCommandLineOption quality("link-quality", "Link quality 0..5 (default 3); higher means shorter pauses.",
                                     "Q");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    const QCommandLineOption noVerify("no-verify", "Do not read the reader information back after the transfer.");
    p.addOptions({firmware, bundleOption, onlyOutdated, all, channels, workers, quality, verbose, noVerify});
    const CampaignOptions campaignOptions;
    p.addOptions(campaignOptions.all());
    p.addPositionalArgument("TARGET", "IP=BUS of a controller with its own LAN port IP.", "IP=BUS...");
    Parse(p, args, "Flashes the readers on RBus channels of controllers with their own LAN port.");
    TBootJob job;
    // Readers marks the job as a reader job; the channels to flash go into RbChan below.
    job.Readers = true;
    job.Engine.ConQual = IntOption(p, quality, zv::worker::DefaultConQual, 0, zv::rbus::MaxConQual);
    const int maxWorkers = IntOption(p, workers, zv::worker::DefaultCount, 1, zv::worker::MaxCount);
    // Given but empty, the list chooses nothing: that is refused, never taken as the default.
    if (p.isSet(channels) && p.value(channels).trimmed().isEmpty())
        throw UsageError{QString::fromUtf8(zv::msg::NoReaderChannel)};
    QList<int> chosen;
    // Default channels are 0 and 1. "0,,2" yields an empty piece, which toInt refuses. A repeat
    // such as "1,0,1" sets RbChan twice but adds to chosen once, giving 1, 0.
    for (const QString &c : p.isSet(channels) ? p.value(channels).split(u',') : QStringList{"0", "1"}) {
        bool ok = false;
        const int ch = c.trimmed().toInt(&ok);
        // A channel must lie from 0 below zv::rbus::Channels.
        if (!ok || ch < 0 || ch >= zv::rbus::Channels)
            throw UsageError{QStringLiteral("--channels: каналы 0, 1 и 2 через запятую, а не \"%1\"").arg(p.value(channels))};
        job.RbChan[ch] = true;
        if (!chosen.contains(ch))
            chosen << ch;
    }
    // Reader targets are always LAN-side, so select also forbids two targets on one address.
    const Selection sel = select(p.positionalArguments(), true);
    takeVerifyOptions(p, noVerify, nullptr, job);
    job.Engine.NeedLog = p.isSet(verbose);
    if (p.isSet(firmware) && p.isSet(bundleOption))
        throw UsageError{QStringLiteral("укажите либо --firmware, либо --bundle")};
    if (p.isSet(all) && p.isSet(onlyOutdated))
        throw UsageError{QStringLiteral("--all и --only-outdated исключают друг друга")};
    if (!p.isSet(bundleOption) && (p.isSet(all) || p.isSet(onlyOutdated)))
        throw UsageError{QStringLiteral("--all и --only-outdated только вместе с --bundle")};
    // Without a bundle the work is a plain run that has no canary, failure limit or retries, so
    // those options are refused. --events stays allowed.
    if (!p.isSet(bundleOption) && campaignOptions.anySet(p))
        throw UsageError{QStringLiteral("--canary, --max-fail и --retries только вместе с --bundle")};
    const TCampaignOptions options = campaignOptions.take(p, maxWorkers);
    const bool events = p.isSet(campaignOptions.events);
    // The planning engine lives in the inner block and is destroyed before the campaign starts.
    if (const std::optional<TFirmwareBundle> bundle = loadBundle(p, bundleOption, TFirmwareKind::Reader)) {
        QList<TPlanEntry> plan;
        {
            const std::unique_ptr<TZvControllerBoot> engine = MakeEngine(p.isSet(verbose));
            plan = MakeReaderPlan(*engine, sel.all, chosen, *bundle, !p.isSet(all), maxWorkers);
            if (engine->RunStop().Stopped()) {
                Err(QStringLiteral("Прервано: план не составлен, ничего не прошито"));
                return Failed;
            }
        }
        const int failed = runCampaign(plan, options, job, events);
        if (failed > 0)
            Err(QStringLiteral("Не прошито считывателей: %1 из %2").arg(failed).arg(plan.size()));
        return failed > 0 ? Failed : Ok;
    }
    // Without --bundle, --firmware is required; loadFile refuses its absence.
    job.Firmware = loadFile(p, firmware, TFirmwareKind::Reader);
    job.ImageName = QFileInfo(p.value(firmware)).fileName();

    QList<TargetKey> keys;
    // One key per target and chosen channel: 3 targets on channels 0,1 give 6 keys, each checked
    // below whether or not the run reported it.
    for (const TTarget &t : sel.all)
        for (int ch : chosen)
            keys << keyOf(t, ch);
    const auto results = runFlashing(sel.all, maxWorkers, job, events);

    int failed = 0;
    for (const TargetKey &k : keys) {
        // A key missing from the results counts as Stopped and so as a failure.
        const TFlashResult r = resultOf(results, k);
        if (r != TFlashResult::Ok && r != TFlashResult::Skipped)  // no reader there: nothing to flash
            ++failed;
    }
    if (failed > 0)
        Err(QStringLiteral("Не прошито считывателей: %1 из %2").arg(failed).arg(sel.all.size() * chosen.size()));
    return failed > 0 ? Failed : Ok;
}

}  // namespace cli
