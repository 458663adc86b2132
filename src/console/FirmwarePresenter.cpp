#include "FirmwarePresenter.h"

#include "BusTarget.h"
#include "FlashPlanDialog.h"
#include "GridModel.h"
#include "IPFunctionLib.h"
#include "Messages.h"
#include "StatusTexts.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"

#include <QDateTime>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <algorithm>


TFirmwarePresenter::TFirmwarePresenter(TCommandHost &host, QWidget *window) : H(host), FWindow(window) {}

QList<TTarget> TFirmwarePresenter::Targets(const QList<int> &rows, const QList<int> &cells)
{
    TGridModel &grid = H.Grid();
    QList<TTarget> given;
    for (const int row : rows) {
        const TControllerData &rec = grid.Row(row - 1).Rec;
        const std::optional<TTarget> target = grid.Target(row - 1);
        if (!rec.Ip || !IsTargetIp(*rec.Ip)) {
            RejectRow(row, QString::fromUtf8(zv::status::BadControllerIp), zv::msg::BadTargetIp(rec.IpText()), cells);
            continue;
        }
        if (!target) {
            RejectRow(row, QString::fromUtf8(zv::status::BadControllerBus), BusAddressFault(rec.BusText()), cells);
            continue;
        }
        given << *target;
    }
    QList<TTarget> held;
    const QList<TTarget> targets =
        SelectFlashTargets(given, [this](TIpv4 ip) { return FHeld.HoldsAddress(ip); }, &held);
    for (const TTarget &t : std::as_const(held))
        H.Say(QStringLiteral("%1: по этому адресу уже идёт прошивка, пропущен").arg(t.Text()));
    return targets;
}

void TFirmwarePresenter::RejectRow(int row, const QString &status, const QString &why, const QList<int> &cells)
{
    for (const int cell : cells)
        H.Grid().SetStatus(row - 1, cell, status);
    H.Say(QStringLiteral("Строка %1: %2, пропущена").arg(row).arg(why));
}

void TFirmwarePresenter::Plan(const QList<TTarget> &targets, const TBootJob &job, int maxWorkers,
                              const std::optional<TFirmwareBundle> &bundle, bool onlyOutdated)
{
    const bool readers = job.Readers;
    const TPlanImage single{job.ImageName, job.Firmware, job.ExpectVersion};
    QList<int> channels;
    for (int c = 0; c < zv::rbus::Channels; ++c)
        if (job.RbChan[c])
            channels << c;
    auto plan = std::make_shared<QList<TPlanEntry>>();
    emit PlanProgress(0, QStringLiteral("План прошивки: опрос %1").arg(targets.size()), targets.size());
    // Information queries only, from the runner's thread with as many engines as the run
    // will have workers; the question comes once they ended.
    H.RunCommand(
        [this, plan, targets, bundle, single, onlyOutdated, channels, readers, maxWorkers] {
            TZvControllerBoot &boot = H.Engine();
            *plan = readers ? MakeReaderPlan(boot, targets, channels, *bundle, onlyOutdated, maxWorkers)
                            : MakeFlashPlan(boot, targets, bundle ? &*bundle : nullptr, single, onlyOutdated, maxWorkers);
        },
        [this, plan, job, maxWorkers] {
            emit PlanProgress(0, QString(), 0);
            if (H.Engine().RunStop().Stopped()) {
                H.Say(QStringLiteral("Прервано: план не составлен, ничего не прошито"));
                return;
            }
            ask(*plan, job, maxWorkers);
        });
}

void TFirmwarePresenter::ask(const QList<TPlanEntry> &plan, const TBootJob &job, int maxWorkers)
{
    H.Say(PlanSummaryText(PlanTallyOf(plan)));
    // Opened, not executed: the window's loop goes on serving the runs beside it.
    auto *dialog = new TFlashPlanDialog(plan, job.Readers, FWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::accepted, this, [this, plan, job, maxWorkers] { Start(plan, job, maxWorkers); });
    connect(dialog, &QDialog::rejected, this, [this] { H.Say(QStringLiteral("Прошивка не начата")); });
    dialog->open();
}

void TFirmwarePresenter::Start(const QList<TPlanEntry> &plan, const TBootJob &job, int maxWorkers)
{
    QList<TTarget> targets;  // every target of the plan, each once
    QList<TTarget> flashed;  // those it flashes
    QSet<TTarget> seen, seenFlashed;
    for (const TPlanEntry &e : plan) {
        if (!seen.contains(e.Target)) {
            seen.insert(e.Target);
            targets << e.Target;
        }
        if (e.Verdict == TPlanVerdict::Flash && !seenFlashed.contains(e.Target)) {
            seenFlashed.insert(e.Target);
            flashed << e.Target;
        }
    }
    // The campaign keeps its runs, targets, outcomes, summary and journal; the window only
    // shows them.
    if (!Flashing())
        FRunSummaries.clear();
    TCampaignOptions options = Options ? Options() : TCampaignOptions{};
    options.MaxWorkers = maxWorkers;
    auto *campaign = new TFlashCampaign(plan, job, options, this);
    FRuns.push_back(campaign);
    // This command is a run of its own: its stop is given to each of its workers.
    FFlashRuns << job.Stop;
    // The campaign counts as running, and holds every target it will flash, from its start
    // to its end: between two of its runs no worker runs, yet nothing else may come in.
    FHeld.Hold(flashed);
    ++FCampaigns;
    const auto ended = [this] {
        if (!Flashing())
            FFlashRuns.clear();
        emit WorkerEnded();
    };
    connect(campaign, &TFlashCampaign::WorkerStarting, this, [this](const QList<TTarget> &own) {
        FHeld.Hold(own);
        ++FWorkers;
    });
    connect(campaign, &TFlashCampaign::WorkerEnded, this, [this, ended](const QList<TTarget> &own) {
        FHeld.Release(own);
        --FWorkers;
        ended();
    });
    connect(campaign, &TFlashCampaign::Event, this, &TFirmwarePresenter::ShowEvent);
    connect(campaign, &TFlashCampaign::Log, this, [this](const QString &line) { H.Say(line); });
    connect(campaign, &TFlashCampaign::Outcome, this, &TFirmwarePresenter::outcome);
    // The report's copy: the plan now, every end as it comes, the summary at the end.
    const qsizetype shown = FCampaignLog.size();
    FCampaignLog << TCampaignRecord{.Started = QDateTime::currentDateTime(), .Readers = job.Readers,
                                    .Canary = options.Canary, .Plan = plan};
    connect(campaign, &TFlashCampaign::Outcome, this,
            [this, shown](const TFlashOutcome &o) { FCampaignLog[shown].Outcomes << o; });
    // Each campaign sums itself up when its last run ended.
    connect(campaign, &TFlashCampaign::Ended, this, [this, campaign, flashed, shown, ended] {
        FCampaignLog[shown].Summary = campaign->Summary();
        runEnded(campaign);
        FHeld.Release(flashed);
        --FCampaigns;
        ended();
    });
    // A new run's rows show nothing of an earlier one.
    TGridModel &grid = H.Grid();
    for (const TTarget &t : std::as_const(targets))
        if (const int row = grid.RowOf(t); row >= 0)
            grid.ClearStatuses(row);
    startRunProgress();
    campaign->Start();
}

void TFirmwarePresenter::StopRuns() const
{
    for (const TStopToken &run : FFlashRuns)
        run.Stop();
}

void TFirmwarePresenter::ShowEvent(const TFlashEvent &e)
{
    // The row through the grid's index of targets; only that row's cell is repainted.
    TGridModel &grid = H.Grid();
    const int row = grid.RowOf(e.Target);
    if (row >= 0) {
        if (e.Chan < 0) {
            grid.SetStatus(row, -1, e.Text);
            if (e.Status == TFlashEvent::State::Done)
                grid.SetTicked(row, false);
        } else if (e.Chan < zv::rbus::Channels) {
            grid.SetStatus(row, e.Chan, e.Text);
        }
    }
}

void TFirmwarePresenter::outcome(const TFlashOutcome &o, const QJsonObject &record)
{
    // The worker wrote the journal line; the window keeps its copy for the report.
    emit Recorded(record);
    // What did not end verified stays ticked, so the same command retries exactly that.
    if (o.Chan < 0) {
        TGridModel &grid = H.Grid();
        const int row = grid.RowOf(o.Target);
        if (row >= 0) {
            grid.SetTicked(row, o.Result != TFlashResult::Ok);
            // The row knows the version the controller came back with.
            if (!o.After.isEmpty())
                grid.SetFirmware(row, o.After);
        }
    }
}

void TFirmwarePresenter::runEnded(TFlashCampaign *run)
{
    showRunProgress();
    // Its counts stay on the line while runs beside it go on.
    FRunsEnded += run->Progress();
    std::erase(FRuns, run);
    if (FRuns.empty())
        FRunTimer->stop();
    const QString summary = run->Summary();
    FRunSummaries << summary;
    H.Say(summary);
    // Not within its own signal.
    run->deleteLater();
}

void TFirmwarePresenter::startRunProgress()
{
    if (!FRunTimer) {
        FRunTimer = new QTimer(this);
        FRunTimer->setInterval(RunProgressIntervalMs);
        connect(FRunTimer, &QTimer::timeout, this, &TFirmwarePresenter::showRunProgress);
    }
    // Runs side by side make one line; a run that started alone restarts its counts.
    if (FRuns.size() == 1)
        FRunsEnded = TRunProgress{};
    showRunProgress();
    FRunTimer->start();
}

void TFirmwarePresenter::showRunProgress()
{
    TRunProgress p = FRunsEnded;
    for (const TFlashCampaign *run : FRuns)
        p += run->Progress();
    emit Progress(p);
}
