#include "SearchWorkers.h"

#include "DiscoveryEngine.h"
#include "ZvControllerBootDeff.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// A worker's engine: the owner's options and run, its log lines to the owner's callback
// one at a time (under logLock).
std::unique_ptr<TZvDiscoveryEngine> workerEngine(TZvDiscoveryEngine &owner, std::mutex &logLock)
{
    auto engine = std::make_unique<TZvDiscoveryEngine>(owner.MakeTransport());
    JoinOwnersRun(*engine, owner, logLock);
    engine->FEnKeyColl = owner.FEnKeyColl;
    engine->FSearchWorkers = 1;
    return engine;
}

}  // namespace

void RunLanWorkers(TZvDiscoveryEngine &owner, int count, const std::function<void(TZvDiscoveryEngine &, int)> &work,
                   const std::function<void(int done)> &onDone)
{
    if (count <= 0)
        return;
    std::mutex logLock;
    // The engines live here, so that a failing worker can interrupt the others' sockets.
    std::vector<std::unique_ptr<TZvDiscoveryEngine>> engines;
    std::vector<TZvEngineCore *> cores;
    for (int t = 0, threads = std::clamp(owner.FSearchWorkers, 1, count); t < threads; ++t) {
        engines.push_back(workerEngine(owner, logLock));
        cores.push_back(engines.back().get());
    }
    RunOnEngines(cores, count, [&](size_t e, int i) { work(*engines[e], i); }, onDone);
}

struct TLanWorkerPool::TWorker {
    std::unique_ptr<TZvDiscoveryEngine> Engine;
    std::thread Thread;
};

TLanWorkerPool::TLanWorkerPool(TZvDiscoveryEngine &owner, int limit, TWork work)
    : owner_(owner), limit_(std::max(1, limit)), work_(std::move(work))
{
}

TLanWorkerPool::~TLanWorkerPool()
{
    // Closed first, so that the list no longer changes.
    Close();
    for (const auto &w : workers_)
        if (w->Thread.joinable()) {
            w->Engine->Endpoint().Interrupt();
            w->Thread.join();
        }
}

bool TLanWorkerPool::Grow()
{
    const std::lock_guard<std::mutex> l(lock_);
    if (closed_ || interrupted_ || error_ || static_cast<int>(workers_.size()) >= limit_ || owner_.RunStop().Stopped())
        return false;
    auto worker = std::make_unique<TWorker>();
    worker->Engine = workerEngine(owner_, logLock_);
    TZvDiscoveryEngine *engine = worker->Engine.get();
    worker->Thread = std::thread([this, engine] {
        std::exception_ptr error;
        try {
            work_(*engine);
        } catch (...) {
            error = std::current_exception();
        }
        {
            const std::lock_guard<std::mutex> l(lock_);
            if (error && !error_)
                error_ = error;
            ++ended_;
        }
        signal();
    });
    workers_.push_back(std::move(worker));
    return true;
}

void TLanWorkerPool::Close()
{
    {
        const std::lock_guard<std::mutex> l(lock_);
        closed_ = true;
    }
    signal();
}

void TLanWorkerPool::signal()
{
    {
        const std::lock_guard<std::mutex> l(signalLock_);
        ++signals_;
    }
    changed_.notify_all();
}

int TLanWorkerPool::Started() const
{
    const std::lock_guard<std::mutex> l(lock_);
    return static_cast<int>(workers_.size());
}

void TLanWorkerPool::Wait(const std::function<void()> &onStop)
{
    // Woken by a worker's end, Close and a stop of the run. The wake takes only the
    // signal's lock: Grow holds lock_ while it ties a new engine to the run.
    const TStopWake wake = owner_.RunStop().OnStop([this] { signal(); });
    for (;;) {
        uint64_t seen = 0;
        {
            const std::lock_guard<std::mutex> l(signalLock_);
            seen = signals_;
        }
        bool stopNow = false;
        {
            const std::lock_guard<std::mutex> l(lock_);
            if (closed_ && ended_ == static_cast<int>(workers_.size()))
                break;
            if (!interrupted_ && (owner_.RunStop().Stopped() || error_)) {
                interrupted_ = true;
                stopNow = true;
                for (const auto &w : workers_)
                    w->Engine->Endpoint().Interrupt();
            }
        }
        if (stopNow && onStop)
            onStop();
        std::unique_lock<std::mutex> l(signalLock_);
        changed_.wait(l, [&] { return signals_ != seen; });
    }
    // Closed and every worker ended: the list no longer changes.
    for (const auto &w : workers_)
        w->Thread.join();
    if (error_)
        std::rethrow_exception(error_);
}
