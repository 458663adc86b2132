/*
 * Builds the plan of a flashing run before anything is sent. Information queries read each
 * controller's or reader channel's model and version, and PlanTarget turns that identity into a
 * verdict and an image. MakeFlashPlan and MakeReaderPlan give readPlan a per-target reading
 * function. readPlan runs it on the caller's engine alone, or on several engines that each take
 * whole address groups, and keeps the entries in target order up to the first target not read. The
 * remaining functions render entries and tallies as text and JSON, and turn targets the run leaves
 * alone into outcomes and journal records.
 */
#include "FlashPlan.h"

#include "EngineWorkers.h"
#include "FirmwareEngine.h"
#include "FlashRun.h"
#include "Journal.h"
#include "Names.h"
#include "StatusTexts.h"
#include "ZvControllerBootDeff.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

using namespace zv;

std::optional<TControllerIdentity> ReadControllerIdentity(TZvFirmwareEngine &engine, const TTarget &target)
{
    // A command counts only when answered with its own reply, not a status reply.
    const auto ask = [&](uint8_t cmd, TCanReplyKind kind) -> std::optional<TContrdata> {
        const TCanResult r = engine.CanExchange(target, can::ClassInfo, nullptr, 0, cmd, 0, true);
        if (r.Ok && r.Reply.Cls == can::ClassInfo && r.Reply.Cmd == cmd && r.Reply.Kind == kind)
            return r.Contr;
        return std::nullopt;
    };
    // The endpoint is opened before each target's queries; readPlan closes each engine's endpoint
    // once its reading is done.
    engine.Endpoint().Open();
    const std::optional<TContrdata> version = ask(can::CmdAddressAndVersion, TCanReplyKind::AddressAndVersion);
    // A version of zero counts as no answer, and the type query is then never sent.
    if (!version || !version->VerFw)
        return std::nullopt;
    const std::optional<TContrdata> type = ask(can::CmdTypeAndSerial, TCanReplyKind::TypeAndSerial);
    if (!type || !type->TypeCntr)
        return std::nullopt;
    // A hardware code without a model name gives the unknown-model text with the code in
    // parentheses, so the entry still names what answered.
    const QString hw = TContrdata::Decimal(type->TypeCntr);
    const QString model = HwToModel(hw);
    return TControllerIdentity{model.isEmpty() ? QStringLiteral("%1 (%2)").arg(QString::fromUtf8(names::Unknown), hw) : model,
                               version->VerFwText()};
}

std::optional<TControllerIdentity> ReadReaderIdentity(TZvFirmwareEngine &engine, const TTarget &target, int chan)
{
    uint32_t word = 0;
    // Bus address 0 at the target's IP: the reader info is asked of the LAN controller at that
    // address, whatever bus address the target has.
    if (!engine.ReadRdrInfo(TTarget{target.Ip, 0}, static_cast<uint8_t>(chan), word))
        return std::nullopt;
    // The top byte selects the model name, and bits 8..15 and 0..7 give the version; for example
    // 0x05000A03 gives model code 5 and version "10.3".
    return TControllerIdentity{ReaderModelName(word >> 24),
                               QStringLiteral("%1.%2").arg((word >> 8) & 0xFF).arg(word & 0xFF)};
}

TPlanEntry PlanTarget(const TTarget &target, const std::optional<TControllerIdentity> &identity,
                      const TFirmwareBundle *bundle, const TPlanImage &single, bool onlyOutdated, TFirmwareKind kind)
{
    // Without an identity the entry keeps the default verdict NoAnswer, with no model, version or
    // image.
    TPlanEntry e{.Target = target};
    if (!identity)
        return e;
    e.Model = identity->Model;
    e.Before = identity->Version;
    if (bundle) {
        const TBundleImage *image = bundle->ImageFor(kind, identity->Model);
        if (!image) {
            // Model and Before stay set on an Unfit entry so its text can name the model.
            e.Verdict = TPlanVerdict::Unfit;
            return e;
        }
        e.Image = TPlanImage{image->File, image->Bytes, image->Version};
    } else {
        e.Image = single;
    }
    // An image of unknown version never counts as current, so that target is flashed even with
    // onlyOutdated; Before "2.15" against image "2.15" is skipped.
    const bool current = !e.Image->Version.isEmpty() && e.Before == e.Image->Version;
    e.Verdict = onlyOutdated && current ? TPlanVerdict::Skip : TPlanVerdict::Flash;
    return e;
}

namespace {

// The entries of one target, read by one engine; after a stop, those read before it.
using TPlanOne = std::function<QList<TPlanEntry>(TZvFirmwareEngine &engine, const TTarget &target)>;

// The entries of every target in the order given. A single engine reads one target after
// the other; several take whole address groups, each from a shared count, and the entries
// are put back in the targets' order. A stop ends it short: the entries of the targets
// before the first one not read.
QList<TPlanEntry> readPlan(TZvFirmwareEngine &engine, const QList<TTarget> &targets, int readers, const TPlanOne &one)
{
    QList<TPlanEntry> plan;
    // The targets of each LAN device address, by index, in the order of their first target.
    std::vector<TIpv4> addresses;
    addresses.reserve(static_cast<size_t>(targets.size()));
    for (const TTarget &t : targets)
        addresses.push_back(t.Ip);
    // Each group holds the target indices of one address, so a single engine reads every target
    // behind a device.
    const std::vector<std::vector<int>> groups = GroupByAddress(addresses);
    // At least one engine, never more than there are groups: readers 4 over 2 addresses gives 2;
    // no targets gives 0 and takes the single path.
    const int engines = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(readers, 1)), groups.size()));
    if (engines <= 1) {
        for (const TTarget &t : targets) {
            // The stop is checked before each target, so a target already being read is finished
            // and kept.
            if (engine.RunStop().Stopped())
                break;  // a stopped plan is no plan: nothing of it may be flashed
            plan << one(engine, t);
        }
        engine.Endpoint().Close();
        return plan;
    }

    // One slot per target index, filled by the engine that reads its group; an empty slot marks a
    // target never reached.
    std::vector<std::optional<QList<TPlanEntry>>> read(static_cast<size_t>(targets.size()));
    std::mutex logLock;
    std::vector<std::unique_ptr<TZvFirmwareEngine>> own;
    std::vector<TZvEngineCore *> cores;
    for (int n = 0; n < engines; ++n) {
        // Each extra engine gets its own transport from the caller's engine and joins its run with
        // a shared log lock.
        own.push_back(std::make_unique<TZvFirmwareEngine>(engine.MakeTransport()));
        JoinOwnersRun(*own.back(), engine, logLock);
        cores.push_back(own.back().get());
    }
    RunOnEngines(
        cores, static_cast<int>(groups.size()),
        [&](size_t e, int g) {
            for (const int i : groups[static_cast<size_t>(g)]) {
                if (own[e]->RunStop().Stopped())
                    break;
                // Groups are disjoint, so no two engines write the same slot.
                read[static_cast<size_t>(i)] = one(*own[e], targets[i]);
            }
        },
        {});
    for (const std::unique_ptr<TZvFirmwareEngine> &e : own)
        e->Endpoint().Close();
    // Entries are taken in target order up to the first empty slot, so for targets A, B, C with B
    // unread the plan holds only A's entries, even if C was read.
    for (const std::optional<QList<TPlanEntry>> &entries : read) {
        if (!entries)
            break;
        plan << *entries;
    }
    return plan;
}

}  // namespace

QList<TPlanEntry> MakeFlashPlan(TZvFirmwareEngine &engine, const QList<TTarget> &targets,
                                const TFirmwareBundle *bundle, const TPlanImage &single, bool onlyOutdated, int readers)
{
    return readPlan(engine, targets, readers, [&](TZvFirmwareEngine &own, const TTarget &t) {
        return QList<TPlanEntry>{PlanTarget(t, ReadControllerIdentity(own, t), bundle, single, onlyOutdated)};
    });
}

QList<TPlanEntry> MakeReaderPlan(TZvFirmwareEngine &engine, const QList<TTarget> &targets, const QList<int> &channels,
                                 const TFirmwareBundle &bundle, bool onlyOutdated, int readers)
{
    return readPlan(engine, targets, readers, [&](TZvFirmwareEngine &own, const TTarget &t) {
        QList<TPlanEntry> entries;
        std::optional<bool> controllerAnswers;  // asked once, when a channel keeps silent
        for (const int chan : channels) {
            if (own.RunStop().Stopped())
                break;
            const std::optional<TControllerIdentity> reader = ReadReaderIdentity(own, t, chan);
            // Reader entries take their image from the bundle by the reader's model; no single
            // image is used.
            TPlanEntry e = PlanTarget(t, reader, &bundle, {}, onlyOutdated, TFirmwareKind::Reader);
            e.Chan = chan;
            // A silent channel becomes Absent only when its controller answers a firmware query,
            // sent at most once per target; otherwise it stays NoAnswer.
            if (!reader) {
                if (!controllerAnswers) {
                    QString fw;
                    controllerAnswers = own.ReadContrFw(t, fw);
                }
                if (*controllerAnswers)
                    e.Verdict = TPlanVerdict::Absent;
            }
            entries << e;
        }
        return entries;
    });
}

QString PlanText(const TPlanEntry &e)
{
    // Only Flash and Skip entries carry an image, so for the others the version is empty.
    const QString version = e.Image ? e.Image->Version : QString();
    switch (e.Verdict) {
    case TPlanVerdict::Flash:
        return QStringLiteral("прошить: %1 → %2").arg(e.Before, version.isEmpty() ? QStringLiteral("?") : version);
    case TPlanVerdict::Skip:
        return QStringLiteral("пропустить: уже %1").arg(e.Before);
    case TPlanVerdict::Unfit:
        return QStringLiteral("не подходит: модель %1").arg(e.Model);
    case TPlanVerdict::Absent:
        return QString::fromUtf8(zv::status::NoReader);
    case TPlanVerdict::NoAnswer:
        // NoAnswer, and any value outside the listed ones, falls through to the text after the
        // switch.
        break;
    }
    return QStringLiteral("нет ответа");
}

QString PlanVerdictName(TPlanVerdict v)
{
    switch (v) {
    case TPlanVerdict::Flash:
        return QStringLiteral("flash");
    case TPlanVerdict::Skip:
        return QStringLiteral("skip");
    case TPlanVerdict::Unfit:
        return QStringLiteral("unfit");
    case TPlanVerdict::Absent:
        return QStringLiteral("absent");
    case TPlanVerdict::NoAnswer:
        break;
    }
    return QStringLiteral("no-answer");
}

QJsonObject PlanEntryJson(const TPlanEntry &e)
{
    QJsonObject o{
        {"ip", e.Target.Ip.Text()},
        {"bus", static_cast<int>(e.Target.Bus)},
        {"lan", e.Target.LanSide},
        {"verdict", PlanVerdictName(e.Verdict)},
        {"text", PlanText(e)},
        {"model", e.Model},
        {"before", e.Before},
    };
    // The channel is written only for reader entries, and version and file only for entries that
    // have an image.
    if (e.Chan >= 0)
        o.insert("chan", e.Chan);
    if (e.Image) {
        o.insert("version", e.Image->Version);
        o.insert("file", e.Image->File);
    }
    return o;
}

TPlanTally PlanTallyOf(const QList<TPlanEntry> &plan)
{
    TPlanTally t;
    for (const TPlanEntry &e : plan) {
        switch (e.Verdict) {
        case TPlanVerdict::Flash:
            ++t.Flash;
            break;
        case TPlanVerdict::Skip:
            ++t.Skip;
            break;
        case TPlanVerdict::Unfit:
            ++t.Unfit;
            break;
        case TPlanVerdict::Absent:  // only of readers, whose plan has no summary
            break;
        case TPlanVerdict::NoAnswer:
            ++t.NoAnswer;
            break;
        }
    }
    return t;
}

QString PlanSummaryText(const TPlanTally &t)
{
    return QStringLiteral("План: прошить %1, пропустить %2, не подходит %3, нет ответа %4")
        .arg(t.Flash)
        .arg(t.Skip)
        .arg(t.Unfit)
        .arg(t.NoAnswer);
}

QJsonObject PlanSummaryJson(const TPlanTally &t)
{
    return QJsonObject{{"flash", t.Flash}, {"skip", t.Skip}, {"unfit", t.Unfit}, {"no-answer", t.NoAnswer},
                       {"text", PlanSummaryText(t)}};
}

TFlashOutcome PlanOutcome(const TPlanEntry &e)
{
    // Attempt 0 keeps the attempt field out of the journal record; elapsed time and
    // retransmissions stay 0.
    TFlashOutcome o{.Target = e.Target, .Chan = e.Chan, .Attempt = 0};
    // Only NoAnswer keeps its own result; Skip, Unfit and Absent all end as Skipped.
    o.Result = e.Verdict == TPlanVerdict::NoAnswer ? TFlashResult::NoAnswer : TFlashResult::Skipped;
    o.Text = PlanText(e);
    o.Before = e.Before;
    // Nothing is sent, so the version after is the one before.
    o.After = e.Before;
    return o;
}

QJsonObject PlanJournalRecord(const TPlanEntry &e)
{
    // Only a skipped entry names its image, the one it already runs; every other entry gets an
    // empty image object.
    const bool named = e.Image && e.Verdict == TPlanVerdict::Skip;
    return FlashJournalRecord(PlanOutcome(e), named ? JournalImage(e.Image->File, e.Image->Bytes) : QJsonObject{});
}
