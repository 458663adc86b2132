// Serving many LAN devices at once: each on a worker thread with an engine and a socket
// of its own, as the firmware workers do it.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class TZvDiscoveryEngine;

// Groups of items that go to one LAN device: the indices of items with equal addresses,
// each group in item order, the groups in the order of their first item.
std::vector<std::vector<int>> GroupByAddress(const QStringList &addresses);

// Runs work(engine, i) for every i in [0, count) on at most owner.FSearchWorkers threads.
// Each thread has an engine of its own with the owner's options; its log lines reach
// the owner's log callback one at a time. A thread takes the next index when it is done
// with one. After each index done, onDone(number done so far) runs on the calling
// thread. A raised StopAll ends every wait of every worker at once and starts no further
// index. The first exception of a worker is rethrown once all have ended.
void RunLanWorkers(TZvDiscoveryEngine &owner, int count, const std::function<void(TZvDiscoveryEngine &, int)> &work,
                   const std::function<void(int done)> &onDone);
