// The searches of both tabs and the settings tab's network settings: each starts its work
// on the window's runner; what it found or did comes back to the grid through the runner.
#pragma once

#include "CommandRunner.h"
#include "ControllerRecords.h"
#include "NetSetOutcome.h"
#include "SiteSearch.h"

#include <QMap>
#include <QStringList>

#include <cstddef>
#include <functional>
#include <vector>

class TSitePresenter {
public:
    explicit TSitePresenter(TCommandHost &host) : H(host) {}

    // A search of the LAN devices at addresses (a broadcast when empty), or of the
    // controllers behind them. fill shows only what this search found, also what a stopped
    // one found so far; the memo then says how it ended (silent: nothing answered; count:
    // the tally, empty for none), and ended follows a search that was not stopped.
    void Search(const QStringList &addresses, bool controllers, const QString &silent,
                std::function<QString(std::size_t found)> count, std::function<void(const TControllerDict &)> fill,
                std::function<void()> ended);
    // Sends the pending settings (gatewayAccepted: the keys whose gateway outside the
    // subnet the operator accepted; before: each device's settings before the change) and
    // shows what became of each in its row's state cell, then in one box.
    void ApplySettings(const TControllerDict &pending, const QStringList &gatewayAccepted,
                       const QMap<QString, QString> &before, const TJournal &journal,
                       std::function<void()> sizeColumns);

    // Called with what a search of controllers found, when it ended as it should.
    std::function<void(const TSiteSearchResult &)> Searched;

private:
    void showOutcomes(const std::vector<TNetSetOutcome> &outcomes, const std::function<void()> &sizeColumns);

    TCommandHost &H;
};
