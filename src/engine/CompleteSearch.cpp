// The search against an expected list, with its second chances.
#include "CompleteSearch.h"

#include "DiscoveryEngine.h"
#include "IPFunctionLib.h"

#include <algorithm>
#include <set>
#include <tuple>

namespace {

// The expected LAN devices that the records do not hold.
std::vector<TSiteLan> missingFrom(const TControllerDict &lans, const std::vector<TSiteLan> &expected)
{
    // The found side's MACs (each record's Sid copied into a TMac through its TSixBytes base) and
    // its addresses, so each expected device needs one set lookup.
    std::set<TMac> macs;
    std::set<TIpv4> addresses;
    for (const auto &[key, rec] : lans) {
        if (rec.Sid) {
            TMac mac;
            static_cast<TSixBytes &>(mac) = *rec.Sid;
            macs.insert(mac);
        }
        if (rec.Ip)
            addresses.insert(*rec.Ip);
    }
    // An expected device with a MAC counts as found only by that MAC, even when its address
    // answered; one without a MAC counts by address. The expected order is kept.
    std::vector<TSiteLan> missing;
    for (const TSiteLan &l : expected)
        if (l.Mac ? !macs.contains(*l.Mac) : !addresses.contains(l.Ip))
            missing.push_back(l);
    return missing;
}

// What a second search found that the first did not.
void merge(TSiteSearchResult &into, TSiteSearchResult &&more)
{
    // try_emplace keeps the record already held under a key, so the first search's record wins,
    // and an entry of more is moved only when its key is new.
    for (auto &[key, rec] : more.Lans)
        into.Lans.try_emplace(key, std::move(rec));
    for (auto &[key, rec] : more.Found)
        into.Found.try_emplace(key, std::move(rec));
    // Counted from the merged Lans, not summed, so a device found by both searches counts once.
    into.LanDevices = static_cast<int>(into.Lans.size());
    // A stop in either search marks the whole result.
    into.Stopped = into.Stopped || more.Stopped;
}

}  // namespace

QString TCompleteSearchResult::Line() const
{
    QString line = QStringLiteral("Найдено %1 из %2 ожидаемых").arg(Expected - static_cast<int>(Missing.size())).arg(Expected);
    if (!Missing.empty()) {
        QStringList names;
        for (const TSiteLan &l : Missing)
            names << l.Label();
        line += QStringLiteral("; нет: ") + names.join(QStringLiteral(", "));
    }
    return line;
}

QStringList TCompleteSearchResult::Withheld(bool keys) const
{
    std::vector<const TControllerData *> found;
    for (const auto &[key, rec] : Search.Found)
        found.push_back(&rec);
    // Ordered by address value, then bus address; a record without an address sorts under
    // TIpv4{}'s value, and ties keep the dictionary's order.
    std::stable_sort(found.begin(), found.end(), [](const TControllerData *a, const TControllerData *b) {
        return std::tuple(a->Ip.value_or(TIpv4{}).Value, a->BusAdr) < std::tuple(b->Ip.value_or(TIpv4{}).Value, b->BusAdr);
    });
    QStringList lines;
    for (const TControllerData *rec : found)
        if (const QString missing = MissingInfo(*rec, keys); !missing.isEmpty())
            lines << missing;
    return lines;
}

TCompleteSearchResult RunCompleteSearch(TZvDiscoveryEngine &engine, const TSiteSearch &search,
                                        const std::vector<TSiteLan> &expected)
{
    TCompleteSearchResult r;
    r.Expected = static_cast<int>(expected.size());
    r.Search = RunSiteSearch(engine, search);
    // Without controllers the search's records are its LAN devices.
    const auto foundLans = [&]() -> TControllerDict & { return search.Controllers ? r.Search.Lans : r.Search.Found; };
    const auto searchMore = [&](const QStringList &addresses, bool controllers) {
        // A copy of the caller's options, but OnControllersSought is dropped, so that callback can
        // fire only during the first search.
        TSiteSearch more = search;
        more.Addresses = addresses;
        more.Controllers = controllers;
        more.OnControllersSought = {};
        return RunSiteSearch(engine, more);
    };
    const auto add = [&](TSiteSearchResult &&more) {
        if (search.Controllers) {
            merge(r.Search, std::move(more));
        } else {
            // Without controllers, Found and Lans hold the same records, so only Found is merged,
            // and Lans and LanDevices are rebuilt from it.
            for (auto &[key, rec] : more.Found)
                r.Search.Found.try_emplace(key, rec);
            r.Search.Lans = r.Search.Found;
            r.Search.LanDevices = static_cast<int>(r.Search.Found.size());
            r.Search.Stopped = r.Search.Stopped || more.Stopped;
        }
    };

    r.Missing = missingFrom(foundLans(), expected);
    // Each missed device once more where it is expected.
    QStringList again;
    // Only addresses that IsTargetIp accepts are asked again, each once, even when several missing
    // devices share one.
    for (const TSiteLan &l : r.Missing)
        if (const QString ip = l.Ip.Text(); IsTargetIp(ip) && !again.contains(ip))
            again << ip;
    // Skipped after a stop, and AskedAgain then stays 0.
    if (!again.isEmpty() && !engine.RunStop().Stopped()) {
        r.AskedAgain = static_cast<int>(again.size());
        add(searchMore(again, search.Controllers));
        r.Missing = missingFrom(foundLans(), expected);
    }
    // Still missing (it may have taken another address): the discovery once more; what
    // answers only now is enumerated at its address.
    if (!r.Missing.empty() && !engine.RunStop().Stopped()) {
        r.Repeated = true;
        // Discovery alone over the first search's addresses (an empty list broadcasts again), so a
        // device that took another address can answer.
        TSiteSearchResult repeat = searchMore(search.Addresses, false);
        QStringList fresh;
        // Addresses of devices whose key is not yet among the found LAN devices; with controllers,
        // only these get the full search.
        for (const auto &[key, rec] : repeat.Found)
            if (!foundLans().contains(key) && rec.Ip && !fresh.contains(rec.IpText()))
                fresh << rec.IpText();
        // With controllers and nothing fresh, the repeat adds nothing; without controllers, the
        // repeat's records are merged as they are.
        if (search.Controllers && !fresh.isEmpty() && !engine.RunStop().Stopped()) {
            TSiteSearchResult more = searchMore(fresh, true);
            // The discovery's own record of each LAN device (how it was heard) stays.
            for (auto &[key, rec] : more.Lans)
                if (const auto it = repeat.Found.find(key); it != repeat.Found.end())
                    rec = it->second;
            add(std::move(more));
        } else if (!search.Controllers) {
            add(std::move(repeat));
        }
        r.Missing = missingFrom(foundLans(), expected);
    }
    return r;
}
