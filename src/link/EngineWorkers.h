// Serving many LAN devices at once, for every layer that does: the items of each device
// grouped, and work spread over engines of their own, one thread each. A LAN device is
// asked by one engine at a time: its items form one group, and a group goes to one engine.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

class TZvEngineCore;

// Groups of items that go to one LAN device: the indices of items with equal addresses,
// each group in item order, the groups in the order of their first item.
template <typename Address>
std::vector<std::vector<int>> GroupByAddress(const std::vector<Address> &addresses)
{
    std::vector<std::vector<int>> groups;
    std::map<Address, int> groupOf;
    for (int i = 0; i < static_cast<int>(addresses.size()); ++i) {
        const auto [it, added] = groupOf.try_emplace(addresses[static_cast<size_t>(i)], static_cast<int>(groups.size()));
        if (added)
            groups.push_back({i});
        else
            groups[static_cast<size_t>(it->second)].push_back(i);
    }
    return groups;
}

// Makes a worker's engine part of its owner's run: the owner's options and stop token, and
// its log lines to the owner's log callback one at a time (under logLock, which must
// outlive the worker).
void JoinOwnersRun(TZvEngineCore &worker, TZvEngineCore &owner, std::mutex &logLock);

// Runs work(e, i) for every i in [0, count), engines[e] on a thread of its own; a thread
// takes the next index when it is done with one, and none after its engine's run was
// stopped. After each index done, onDone(number done so far) runs on the calling thread.
// The first exception of a worker interrupts the other engines' endpoints and is rethrown
// once all have ended.
void RunOnEngines(const std::vector<TZvEngineCore *> &engines, int count,
                  const std::function<void(size_t engine, int i)> &work, const std::function<void(int done)> &onDone);
