// The flashing campaigns of the firmware tab: the plan and its question, the campaigns
// side by side, what they hold, their outcomes in the grid, the run line of the status bar
// and the report's copy of each campaign. The window gathers the job and the rows; the
// presenter keeps everything from the plan to the last summary.
#pragma once

#include "CampaignReport.h"
#include "CommandRunner.h"
#include "FirmwareBundle.h"
#include "FlashCampaign.h"
#include "FlashEvent.h"
#include "FlashOutcome.h"
#include "FlashPlan.h"
#include "FlashRun.h"
#include "HeldTargets.h"
#include "StopToken.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QTimer;
class QWidget;

class TFirmwarePresenter : public QObject {
    Q_OBJECT
public:
    // window: the parent of the plan's question.
    TFirmwarePresenter(TCommandHost &host, QWidget *window);

    // The campaign's limits as the operator set them when the plan was accepted.
    std::function<TCampaignOptions()> Options;

    // The targets of grid rows (from 1), read once from their records before anything is
    // marked or sent: a row that cannot be flashed is marked in its cells (-1: the firmware
    // cell, else reader channels) and left out, the others run. An address that a running
    // campaign holds is left out too: two transfers through one device would spoil both.
    QList<TTarget> Targets(const QList<int> &rows, const QList<int> &cells);
    // Marks a grid row (from 1) that a run cannot take, and says why in the memo.
    void RejectRow(int row, const QString &status, const QString &why, const QList<int> &cells);
    // The plan on the runner's thread (information queries only), then the question with it;
    // "Да" starts the flashing of the planned targets.
    void Plan(const QList<TTarget> &targets, const TBootJob &job, int maxWorkers,
              const std::optional<TFirmwareBundle> &bundle, bool onlyOutdated);
    void Start(const QList<TPlanEntry> &plan, const TBootJob &job, int maxWorkers);
    // Asks every running campaign to stop; they end at their workers' next look at the stop.
    void StopRuns() const;
    // Shows an event of a flashed target in the target's row.
    void ShowEvent(const TFlashEvent &e);

    int RunningWorkers() const { return FWorkers; }
    // Between two runs of a campaign no worker runs, yet the campaign does.
    bool Flashing() const { return FWorkers > 0 || FCampaigns > 0; }
    const THeldTargets &Held() const { return FHeld; }
    // Every campaign since the window opened, for the report.
    const QList<TCampaignRecord> &CampaignLog() const { return FCampaignLog; }
    // The summaries of the runs since the presenter was last without one.
    const QStringList &RunSummaries() const { return FRunSummaries; }

signals:
    // The plan's query line of the status bar, as the engine's progress gives it.
    void PlanProgress(int cnt, const QString &text, int total);
    // The run line of the status bar.
    void Progress(const TRunProgress &p);
    // A journal record a worker wrote, for the report.
    void Recorded(const QJsonObject &record);
    // One worker, or a whole campaign, ended.
    void WorkerEnded();

private:
    void ask(const QList<TPlanEntry> &plan, const TBootJob &job, int maxWorkers);
    void outcome(const TFlashOutcome &o, const QJsonObject &record);
    void runEnded(TFlashCampaign *run);
    // Shown at once, then five times a second while runs go on.
    void startRunProgress();
    void showRunProgress();

    TCommandHost &H;
    QWidget *FWindow;
    QList<TCampaignRecord> FCampaignLog;
    // The runs in progress, what the ones that ended beside them had done, and the
    // summaries of the runs since the last time without one (a tab change shows them again).
    std::vector<TFlashCampaign *> FRuns;  // children of the presenter
    TRunProgress FRunsEnded;
    QStringList FRunSummaries;
    QTimer *FRunTimer = nullptr;
    static constexpr int RunProgressIntervalMs = 200;
    int FWorkers = 0;
    int FCampaigns = 0;
    // The stop of each campaign whose workers run.
    QList<TStopToken> FFlashRuns;
    THeldTargets FHeld;
};
