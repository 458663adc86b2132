#include "BootSplit.h"

#include <algorithm>

QList<QList<TTarget>> SplitBootWork(QList<TTarget> all, int maxWorkers)
{
    QList<QList<TTarget>> workers;
    if (all.isEmpty())
        return workers;
    // The targets of one address become adjacent.
    std::sort(all.begin(), all.end(), [](const TTarget &a, const TTarget &b) {
        return a.Text().compare(b.Text(), Qt::CaseInsensitive) < 0;
    });
    const auto sameAddress = [](const TTarget &a, const TTarget &b) {
        return a.Ip == b.Ip;
    };

    int groups = 1;
    for (qsizetype i = 1; i < all.size(); ++i)
        if (!sameAddress(all[i], all[i - 1]))
            ++groups;
    const int n = std::max(1, std::min(maxWorkers, groups));
    const int g = std::max(1, (groups + n - 1) / n);

    qsizetype p = 0;
    for (int w = 0; w < n && p < all.size(); ++w) {
        QList<TTarget> list;
        int taken = 0;
        while (taken < g && p < all.size()) {
            list << all[p];
            if (p + 1 < all.size() && !sameAddress(all[p + 1], all[p]))
                ++taken;
            ++p;
        }
        if (!list.isEmpty())
            workers << list;
    }
    return workers;
}
