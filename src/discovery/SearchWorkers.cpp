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

std::vector<std::vector<int>> GroupByAddress(const QStringList &addresses)
{
    std::vector<std::vector<int>> groups;
    QHash<QString, int> groupOf;
    for (int i = 0; i < addresses.size(); ++i) {
        const auto it = groupOf.constFind(addresses[i]);
        if (it != groupOf.cend()) {
            groups[static_cast<size_t>(*it)].push_back(i);
            continue;
        }
        groupOf.insert(addresses[i], static_cast<int>(groups.size()));
        groups.push_back({i});
    }
    return groups;
}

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
    for (int t = 0; t < threads; ++t) {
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
        engines.push_back(std::move(engine));
    }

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
