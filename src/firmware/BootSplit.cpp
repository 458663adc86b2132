#include "BootSplit.h"

#include <QSet>

#include <algorithm>

QString BootLineAddress(const QString &line)
{
    QString name = line.section(u'=', 0, 0);
    if (name.startsWith(u'+'))
        name.remove(0, 1);
    return name;
}

QList<QStringList> SplitBootWork(QStringList all, const QStringList &lanSide, int maxWorkers)
{
    QList<QStringList> workers;
    if (all.isEmpty())
        return workers;
    all.sort(Qt::CaseInsensitive);  // the lines of one address become adjacent

    int groups = 1;
    for (qsizetype i = 1; i < all.size(); ++i)
        if (BootLineAddress(all[i]) != BootLineAddress(all[i - 1]))
            ++groups;
    const int n = std::max(1, std::min(maxWorkers, groups));
    const int g = std::max(1, (groups + n - 1) / n);

    qsizetype p = 0;
    for (int w = 0; w < n && p < all.size(); ++w) {
        QStringList list;
        int taken = 0;
        while (taken < g && p < all.size()) {
            const QString &a = all[p];
            const bool lan = std::any_of(lanSide.begin(), lanSide.end(), [&](const QString &l) {
                return l.compare(a, Qt::CaseInsensitive) == 0;
            });
            list << (lan ? u'+' + a : a);
            if (p + 1 < all.size() && BootLineAddress(all[p + 1]) != BootLineAddress(a))
                ++taken;
            ++p;
        }
        if (!list.isEmpty())
            workers << list;
    }
    return workers;
}
