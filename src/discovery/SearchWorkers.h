// Serving many LAN devices at once: each on a worker thread with an engine and a socket
// of its own, as the firmware workers do it.
#pragma once

#include "EngineWorkers.h"  // GroupByAddress

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TZvDiscoveryEngine;

// Runs work(engine, i) for every i in [0, count) on at most owner.FSearchWorkers threads.
// Each thread has an engine of its own with the owner's options; its log lines reach
// the owner's log callback one at a time. A thread takes the next index when it is done
// with one. After each index done, onDone(number done so far) runs on the calling
// thread. The workers' engines share the owner's stop token: its stop ends every wait of
// every worker at once and starts no further index. The first exception of a worker is
// rethrown once all have ended.
void RunLanWorkers(TZvDiscoveryEngine &owner, int count, const std::function<void(TZvDiscoveryEngine &, int)> &work,
                   const std::function<void(int done)> &onDone);

// Workers started as work comes, up to a limit: each a thread with an engine of its own
// (the owner's options, its log lines to the owner's callback one at a time, the owner's
// stop token), running work(engine) once. A search grows it by one whenever a LAN device
// answers and no worker is free, so that every device is served at once; a worker that
// waits costs a thread and a socket, hardly any memory or CPU.
class TLanWorkerPool {
public:
    using TWork = std::function<void(TZvDiscoveryEngine &)>;
    TLanWorkerPool(TZvDiscoveryEngine &owner, int limit, TWork work);
    ~TLanWorkerPool();
    TLanWorkerPool(const TLanWorkerPool &) = delete;
    TLanWorkerPool &operator=(const TLanWorkerPool &) = delete;

    // Starts one more worker, from any thread; false at the limit, after Close, after a
    // stop or after a worker failed.
    bool Grow();
    // No worker is started after this.
    void Close();
    // Workers started so far.
    int Started() const;
    // Waits on the calling thread until Close was called and every worker has ended; a
    // stop of the run, or a worker's exception, interrupts every worker's socket at once
    // and calls onStop once (to wake workers that wait for work). The first exception of
    // a worker is rethrown.
    void Wait(const std::function<void()> &onStop = {});

private:
    struct TWorker;
    TZvDiscoveryEngine &owner_;
    const int limit_;
    const TWork work_;
    mutable std::mutex lock_;
    std::mutex logLock_;
    std::vector<std::unique_ptr<TWorker>> workers_;
    std::exception_ptr error_;
    int ended_ = 0;
    bool closed_ = false;
    bool interrupted_ = false;
    // Something Wait looks at changed: counted under its own lock.
    void signal();
    std::mutex signalLock_;
    std::condition_variable changed_;
    uint64_t signals_ = 0;
};
