/*
 * Spreads a run's work items over several engines, one thread each, and ties worker engines to an
 * owner's run. JoinOwnersRun gives a worker the owner's options and stop token and routes its log
 * lines through the owner under a shared mutex. In RunOnEngines each thread takes the next index
 * from a shared counter, and the calling thread reports finished items through onDone. The first
 * exception of any worker is rethrown only after all threads are joined.
 */
#include "EngineWorkers.h"

#include "ZvEngineCore.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <thread>

void JoinOwnersRun(TZvEngineCore &worker, TZvEngineCore &owner, std::mutex &logLock)
{
    worker.SetOptions(owner.Options());
    worker.SetStop(owner.RunStop());  // one run: the owner's
    if (owner.logPrc())
        worker.setLogPrc([&owner, &logLock](const QString &line) {
            const std::lock_guard<std::mutex> l(logLock);
            owner.WriteLog(line);
        });
}

void RunOnEngines(const std::vector<TZvEngineCore *> &engines, int count,
                  const std::function<void(size_t engine, int i)> &work, const std::function<void(int done)> &onDone)
{
    // With no item or no engine, no thread starts and onDone is never called.
    if (count <= 0 || engines.empty())
        return;
    const int threads = static_cast<int>(engines.size());

    std::mutex errorLock;
    std::exception_ptr error;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<int> ended{0};
    std::atomic<bool> failed{false};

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
    for (size_t e = 0; e < engines.size(); ++e) {
        pool.emplace_back([&, e] {
            TZvEngineCore &engine = *engines[e];
            for (;;) {
                if (engine.RunStop().Stopped() || failed.load())
                    break;
                // fetch_add hands each index to one thread only, and items finish in no fixed
                // order.
                const int i = next.fetch_add(1);
                if (i >= count)
                    break;
                try {
                    work(e, i);
                } catch (...) {
                    {
                        const std::lock_guard<std::mutex> l(errorLock);
                        if (!error)
                            error = std::current_exception();
                    }
                    failed = true;
                    // Interrupting every endpoint wakes engines blocked in an exchange, so they
                    // see failed on their next turn.
                    for (TZvEngineCore *other : engines)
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
        // onDone sees every count in turn: with 2 reported and 5 done, it gets 3, 4 and 5. An item
        // that threw is never counted.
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
