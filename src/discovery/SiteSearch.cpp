// The search of a site: discovery, and enumeration and information as LAN devices answer.
#include "SiteSearch.h"

#include "SearchWorkers.h"
#include "DiscoveryEngine.h"
#include "Messages.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace {

// LAN devices as discovery hears them, handed to the enumeration workers. A device is
// taken once (by its key, however often it answers); devices that name the same address
// go to one worker one after another, as the one-at-a-time search serves them.
class TLanFeed {
public:
    explicit TLanFeed(TStopToken stop) : stop_(std::move(stop))
    {
        stopWake_ = stop_.OnStop([this] {
            { const std::lock_guard<std::mutex> l(lock_); }
            wake_.notify_all();
        });
    }

    // A reply taken by the discovery; true when an address now waits that no free
    // worker will take (one more worker would serve it at once).
    bool Offer(const QString &key, const TControllerData &rec)
    {
        const std::lock_guard<std::mutex> l(lock_);
        if (keys_.contains(key))
            return false;
        keys_.insert(key);
        ++answered_;
        const QString ip = rec.IpText();
        pending_[ip].emplace_back(key, rec);
        if (queued_.contains(ip))
            return false;
        queued_.insert(ip);
        ready_.push_back(ip);
        wake_.notify_one();
        return ready_.size() > idle_;
    }
    // No more replies come (the discovery has ended).
    void Close()
    {
        const std::lock_guard<std::mutex> l(lock_);
        closed_ = true;
        wake_.notify_all();
    }
    // Every worker is to end (one failed, or the run was stopped).
    void Abort()
    {
        const std::lock_guard<std::mutex> l(lock_);
        aborted_ = true;
        wake_.notify_all();
    }
    // Waits for an address whose LAN devices no worker serves; false once the discovery
    // has ended and nothing is left, or on a stop.
    bool TakeAddress(QString &ip)
    {
        std::unique_lock<std::mutex> l(lock_);
        for (;;) {
            if (aborted_ || stop_.Stopped())
                return false;
            if (!ready_.empty()) {
                ip = ready_.front();
                ready_.pop_front();
                return true;
            }
            if (closed_)
                return false;
            // Woken by an address, the end of the discovery or an abort (a stop aborts).
            ++idle_;
            wake_.wait(l);
            --idle_;
        }
    }
    // The next LAN device at the address taken; false (and the address free again) when
    // none is left, or on a stop.
    bool NextAt(const QString &ip, QString &key, TControllerData &rec)
    {
        const std::lock_guard<std::mutex> l(lock_);
        auto &list = pending_[ip];
        if (list.empty() || aborted_ || stop_.Stopped()) {
            queued_.remove(ip);
            if (!list.empty()) {
                // Left for nobody: the search ends.
                list.clear();
            }
            return false;
        }
        key = list.front().first;
        rec = list.front().second;
        list.pop_front();
        return true;
    }
    // LAN devices that answered so far.
    int Answered()
    {
        const std::lock_guard<std::mutex> l(lock_);
        return answered_;
    }

private:
    const TStopToken stop_;
    std::mutex lock_;
    std::condition_variable wake_;
    QSet<QString> keys_;
    QHash<QString, std::deque<std::pair<QString, TControllerData>>> pending_;
    QSet<QString> queued_;       // addresses waiting in ready_ or on a worker
    std::deque<QString> ready_;  // addresses waiting for a worker, in the order heard
    size_t idle_ = 0;            // workers waiting for an address
    int answered_ = 0;
    bool closed_ = false;
    bool aborted_ = false;
    TStopWake stopWake_;  // last: released before the rest goes
};

// While it lives, the engine's log callback is called by one thread at a time.
class TSerialLog {
public:
    explicit TSerialLog(TZvDiscoveryEngine &engine) : engine_(engine), original_(engine.logPrc())
    {
        if (original_)
            engine_.setLogPrc([this](const QString &line) {
                const std::lock_guard<std::mutex> l(lock_);
                original_(line);
            });
    }
    ~TSerialLog() { engine_.setLogPrc(original_); }
    TSerialLog(const TSerialLog &) = delete;
    TSerialLog &operator=(const TSerialLog &) = delete;

private:
    TZvDiscoveryEngine &engine_;
    const TLogProc original_;
    std::mutex lock_;
};

// Each address once, in the order given.
QStringList distinct(const QStringList &addresses)
{
    QStringList list;
    QSet<QString> seen;
    for (const QString &a : addresses)
        if (!seen.contains(a)) {
            seen.insert(a);
            list << a;
        }
    return list;
}

// Discovery by broadcast or at the addresses; OnReply sees every reply taken.
void discover(TZvDiscoveryEngine &engine, const QStringList &addresses, TControllerDict &lans,
              const std::function<void(const QString &, const TControllerData &)> &onReply)
{
    if (!addresses.isEmpty()) {
        engine.GetDataFromIPRange(addresses, lans, onReply);
        return;
    }
    // Broadcast: a device heard on two interfaces keeps the later Adapter, so it is
    // handed on only once the merged list is known.
    engine.GetDataFromLan(lans);
    if (onReply)
        for (const auto &[key, rec] : lans)
            onReply(key, rec);
}

}  // namespace

TSiteSearchResult RunSiteSearch(TZvDiscoveryEngine &engine, const TSiteSearch &search)
{
    const QStringList addresses = distinct(search.Addresses);
    TSiteSearchResult result;
    TControllerDict lans;
    if (!search.Controllers) {
        discover(engine, addresses, lans, {});
        result.LanDevices = static_cast<int>(lans.size());
        result.Lans = lans;
        result.Found = std::move(lans);
        result.Stopped = engine.RunStop().Stopped();
        return result;
    }

    // The discovery runs on a thread of its own, on this engine; each LAN device that
    // answers goes at once to a worker with an engine of its own for its enumeration: a
    // worker is started whenever an address waits that no free worker takes, up to the
    // search's own limit (never the flashing workers'). Their log lines reach the
    // engine's callback one at a time.
    const TSerialLog serialLog(engine);
    TLanFeed feed(engine.RunStop());
    std::mutex resultLock;
    std::map<QString, TControllerDict> enumerated;  // by LAN-device key
    int done = 0;
    std::atomic<bool> sought{false};
    const auto enumerate = [&](TZvDiscoveryEngine &worker) {
        QString ip;
        while (feed.TakeAddress(ip)) {
            QString key;
            TControllerData lan;
            while (feed.NextAt(ip, key, lan)) {
                if (!sought.exchange(true) && search.OnControllersSought)
                    search.OnControllersSought();
                TControllerDict found;
                bool carriesControllers = false;
                try {
                    carriesControllers = worker.EnumerateLanDevice(key, lan, found);
                } catch (...) {
                    feed.Abort();
                    throw;
                }
                // A bus that answers and names no controller is worth a line: a finding,
                // not a failure. A stop cut the enumeration short: nothing to conclude.
                if (carriesControllers && found.empty() && !engine.RunStop().Stopped())
                    worker.WriteLog(zv::msg::NoControllersBehind(lan.IpText()));
                // The information of its controllers follows at once, on this worker,
                // while the discovery may still be asking the rest of the addresses. A
                // controller listed behind two LAN devices is asked at both; its record
                // is the one of the device it stays behind, as in the search step by step.
                try {
                    for (auto &[serial, rec] : found) {
                        if (engine.RunStop().Stopped())
                            break;
                        worker.QueryControllerInfo(rec);
                    }
                } catch (...) {
                    feed.Abort();
                    throw;
                }
                // Counted and shown under one lock, so that progress never goes back.
                const std::lock_guard<std::mutex> l(resultLock);
                enumerated[key] = std::move(found);
                engine.SetPrg(++done, QString(), feed.Answered());
            }
        }
    };
    TLanWorkerPool workers(engine, engine.FSearchWorkers, enumerate);
    std::exception_ptr discoveryError;
    std::thread discovery([&] {
        try {
            discover(engine, addresses, lans, [&](const QString &key, const TControllerData &rec) {
                if (feed.Offer(key, rec))
                    workers.Grow();
            });
        } catch (...) {
            discoveryError = std::current_exception();
        }
        workers.Close();
        feed.Close();
    });
    try {
        workers.Wait([&feed] { feed.Abort(); });
    } catch (...) {
        feed.Abort();
        discovery.join();
        throw;
    }
    discovery.join();
    if (discoveryError)
        std::rethrow_exception(discoveryError);

    // Merged in the order of the LAN devices, as the one-at-a-time search adds them: of a
    // controller listed behind two LAN devices the later device's record stays.
    result.LanDevices = static_cast<int>(lans.size());
    for (const auto &[key, lan] : lans) {
        const auto it = enumerated.find(key);
        if (it == enumerated.end())
            continue;
        for (const auto &[serial, rec] : it->second)
            result.Found[serial] = rec;
    }
    result.Lans = std::move(lans);
    engine.SetPrg(0, QString(), 0);
    result.Stopped = engine.RunStop().Stopped();
    return result;
}

QString MissingInfo(const TControllerData &rec, bool keys)
{
    const QString who = !rec.Ip && !rec.ContrName.isEmpty() ? rec.ContrName : rec.IpText() + u'=' + rec.BusText();
    // Type and serial come from one exchange: without the type nothing was read.
    if (rec.Hw.isEmpty() || !rec.Sid)
        return QStringLiteral("Контроллер %1 не ответил").arg(who);
    if (keys && !rec.Nkey)
        return QStringLiteral("Контроллер %1 не сообщил число ключей").arg(who);
    return {};
}
