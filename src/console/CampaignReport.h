// What the window keeps of each flashing campaign for the report, and how the report shows
// it: the plan, the canary, the outcome of every target grouped by model with its versions
// before and after and its attempts, the summary.
#pragma once

#include "FlashOutcome.h"
#include "FlashPlan.h"

#include <QDateTime>
#include <QList>
#include <QString>

struct TCampaignRecord {
    QDateTime Started;
    bool Readers = false;
    int Canary = 0;                 // targets flashed and verified first (0: none)
    QList<TPlanEntry> Plan;
    QList<TFlashOutcome> Outcomes;  // every end of every target, a retried one once per attempt
    QString Summary;                // empty while it runs
};

// One section per campaign, oldest first; empty when there was none.
QString CampaignReportHtml(const QList<TCampaignRecord> &campaigns);
