#include "SearchWorkers.h"

#include "DiscoveryEngine.h"
#include "ZvControllerBootDeff.h"

#include <QHash>

#include <algorithm>
#include <atomic>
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
    engine->SetOptions(owner.Options());
    engine->FEnKeyColl = owner.FEnKeyColl;
    engine->FSearchWorkers = 1;
    engine->SetStop(owner.RunStop());  // one run: the owner's
    if (owner.logPrc())
        engine->setLogPrc([&owner, &logLock](const QString &line) {
            const std::lock_guard<std::mutex> l(logLock);
            owner.WriteLog(line);
        });
    return engine;
}

}  // namespace

void RunLanWorkers(TZvDiscoveryEngine &owner, int count, const std::function<void(TZvDiscoveryEngine &, int)> &work,
                   const std::function<void(int done)> &onDone)
{
    if (count <= 0)
        return;
    const int threads = std::clamp(owner.FSearchWorkers, 1, count);

    std::mutex logLock;
    std::mutex errorLock;
    std::exception_ptr error;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> ended{0};
    std::atomic<bool> failed{false};

    // The engines live here, so that a failing worker can interrupt the others' sockets.
    std::vector<std::unique_ptr<TZvDiscoveryEngine>> engines;
    for (int t = 0; t < threads; ++t)
        engines.push_back(workerEngine(owner, logLock));

    // The calling thread reports progress; a stop wakes the engines through the run's
    // token (SetStop ties each engine's endpoint to it), a failure of one worker ends the
    // others here.
    std::mutex progressLock;
    std::condition_variable progressed;
    const auto tell = [&] {
        { const std::lock_guard<std::mutex> l(progressLock); }
        progressed.notify_all();
    };
    std::vector<std::thread> pool;
    pool.reserve(static_cast<size_t>(threads));
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, engine = engines[static_cast<size_t>(t)].get()] {
            for (;;) {
                if (engine->RunStop().Stopped() || failed.load())
                    break;
                const int i = next.fetch_add(1);
                if (i >= count)
                    break;
                try {
                    work(*engine, i);
                } catch (...) {
                    {
                        const std::lock_guard<std::mutex> l(errorLock);
                        if (!error)
                            error = std::current_exception();
                    }
                    failed = true;
                    for (const auto &other : engines)
                        other->Endpoint().Interrupt();
                    break;
                }
                ++done;
                tell();
            }
            ++ended;
            tell();
        });
    }

    int reported = 0;
    for (;;) {
        bool allEnded = false;
        int d = 0;
        {
            std::unique_lock<std::mutex> l(progressLock);
            progressed.wait(l, [&] { return ended.load() == threads || done.load() > reported; });
            allEnded = ended.load() == threads;  // read first: then done is final
            d = done.load();
        }
        while (reported < d) {
            ++reported;
            if (onDone)
                onDone(reported);
        }
        if (allEnded)
            break;
    }
    for (std::thread &t : pool)
        t.join();
    if (error)
        std::rethrow_exception(error);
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
