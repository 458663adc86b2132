/*
 * Spreads flash targets over workers so that all targets of one IP land in the same list. The
 * targets are ordered by their text, the address groups are counted, and runs of whole consecutive
 * groups of equal size are dealt to each worker in turn. An empty selection yields no lists.
 */
#include "BootSplit.h"

#include <algorithm>
#include <vector>

QList<QList<TTarget>> SplitBootWork(QList<TTarget> given, int maxWorkers)
{
    QList<QList<TTarget>> workers;
    if (given.isEmpty())
        return workers;
    // The targets of one address become adjacent. Each text is made once: thousands of
    // targets would otherwise make two texts per comparison.
    struct TKeyed {
        QString Key;
        qsizetype Index;
    };
    std::vector<TKeyed> keyed;
    keyed.reserve(static_cast<size_t>(given.size()));
    for (qsizetype i = 0; i < given.size(); ++i)
        keyed.push_back({given[i].Text(), i});
    std::stable_sort(keyed.begin(), keyed.end(), [](const TKeyed &a, const TKeyed &b) {
        return a.Key.compare(b.Key, Qt::CaseInsensitive) < 0;
    });
    QList<TTarget> all;
    all.reserve(given.size());
    for (const TKeyed &k : keyed)
        all << given[k.Index];
    const auto sameAddress = [](const TTarget &a, const TTarget &b) {
        return a.Ip == b.Ip;
    };

    int groups = 1;
    for (qsizetype i = 1; i < all.size(); ++i)
        if (!sameAddress(all[i], all[i - 1]))
            ++groups;
    // n is at least 1, even for maxWorkers of 0 or less. Example A,A,B,C,C with maxWorkers 2:
    // groups 3, n 2, g 2, giving [A,A,B] and [C,C]. Rounding up can leave fewer lists than n: 5
    // groups over 4 workers give 2, 2 and 1.
    const int n = std::max(1, std::min(maxWorkers, groups));
    const int g = std::max(1, (groups + n - 1) / n);

    qsizetype p = 0;
    for (int w = 0; w < n && p < all.size(); ++w) {
        QList<TTarget> list;
        int taken = 0;
        while (taken < g && p < all.size()) {
            list << all[p];
            // A group counts as taken only when the next target has another address, so a worker's
            // run never ends inside a group.
            if (p + 1 < all.size() && !sameAddress(all[p + 1], all[p]))
                ++taken;
            ++p;
        }
        if (!list.isEmpty())
            workers << list;
    }
    return workers;
}
