// The visits of a site from the journal.
#include "SiteVisits.h"

#include "Journal.h"

namespace {

// The operations as a visit lists them, in this order.
struct TOpWord {
    const char *Op;
    const char *Word;
};
// "search" and "site-diff" are written out here; the other operation names come from the journal's
// constants.
const TOpWord OpWords[] = {
    {"search", "поиск"},
    {"site-diff", "сверка"},
    {zv::journal::OpServerImport, "импорт"},
    {zv::journal::OpNetSettings, "настройки"},
    {zv::journal::OpFlash, "прошивка"},
    {zv::journal::OpReaderFlash, "прошивка считывателей"},
    {zv::journal::OpReboot, "перезагрузка"},
    {zv::journal::OpTestKey, "тестовый ключ"},
};

QString opWord(const QString &op)
{
    for (const TOpWord &w : OpWords)
        if (op == QLatin1String(w.Op))
            return QString::fromUtf8(w.Word);
    // An operation with no word is shown under its own name.
    return op;
}

// A record belongs by its site name or, failing that, by an address in `addresses`; a record
// without a readable address can belong only by name.
bool belongs(const QJsonObject &r, const QString &site, const std::set<TIpv4> &addresses)
{
    if (r.value("site").toString() == site)
        return true;
    const auto ip = TIpv4::Parse(r.value("ip").toString());
    return ip && addresses.contains(*ip);
}

}  // namespace

// Takes the journal in the order given. A new visit starts only when a run not yet seen falls on a
// day other than the last visit's, so later records of a known run join that run even on another
// day. All records with an empty run id share one run.
std::vector<TVisit> SiteVisits(const QList<QJsonObject> &journal, const QString &site, const std::set<TIpv4> &addresses)
{
    std::vector<TVisit> visits;
    // Indexes are kept instead of pointers because push_back on visits or Runs can move their
    // elements.
    std::map<QString, std::pair<size_t, size_t>> where;  // run id to visit and run index
    for (const QJsonObject &r : journal) {
        const QString op = r.value("op").toString();
        const QString result = r.value("result").toString();
        if (op == QLatin1String(zv::journal::OpSummary) || result == QLatin1String(zv::journal::ResultStarted)
            || !belongs(r, site, addresses))
            continue;
        const QString time = r.value("time").toString();
        // The day is the first 10 characters of the record's time text.
        const QString day = time.left(10);
        const QString runId = r.value("run").toString();
        auto at = where.find(runId);
        if (at == where.end()) {
            if (visits.empty() || visits.back().Day != day)
                visits.push_back({day, {}});
            visits.back().Runs.push_back(
                {runId, time, r.value("user").toString(), r.value("tool").toString(), {}, {}});
            at = where.emplace(runId, std::pair(visits.size() - 1, visits.back().Runs.size() - 1)).first;
        }
        TVisitRun &run = visits[at->second.first].Runs[at->second.second];
        // Ops counts every record of the operation; Results counts only records with a result.
        // Three records of one operation, two "ok" and one other, give 3, with ok 2 and the other
        // 1.
        ++run.Ops[op];
        if (!result.isEmpty())
            ++run.Results[op][result];
    }
    return visits;
}

namespace {

QString whatWasDone(const TVisitRun &run)
{
    QStringList parts;
    const auto describe = [&run](const QString &op) {
        // at() is safe here because describe is only called for operations found in run.Ops.
        QString text = opWord(op) + u' ' + QString::number(run.Ops.at(op));
        const auto results = run.Results.find(op);
        // Results are worth naming where some failed.
        if (results != run.Results.end() && (results->second.size() > 1 || !results->second.contains(QStringLiteral("ok")))) {
            QStringList counts;
            for (const auto &[result, n] : results->second)
                counts << result + u' ' + QString::number(n);
            text += QStringLiteral(" (") + counts.join(QStringLiteral(", ")) + u')';
        }
        return text;
    };
    // Known operations come first, in OpWords order, and then the rest in the map's order of
    // names.
    for (const TOpWord &w : OpWords)
        if (run.Ops.contains(QLatin1String(w.Op)))
            parts << describe(QLatin1String(w.Op));
    for (const auto &[op, n] : run.Ops) {
        bool known = false;
        for (const TOpWord &w : OpWords)
            known = known || op == QLatin1String(w.Op);
        if (!known)
            parts << describe(op);
    }
    return parts.join(QStringLiteral(", "));
}

}  // namespace

QStringList VisitLines(const TVisit &visit)
{
    QStringList lines{QStringLiteral("Визит %1: запусков %2").arg(visit.Day).arg(visit.Runs.size())};
    for (const TVisitRun &run : visit.Runs)
        lines << QStringLiteral("  %1  %2  %3  %4")
                     .arg(run.Time.mid(11, 8), run.User.isEmpty() ? QStringLiteral("?") : run.User, run.Tool,
                          whatWasDone(run));
    return lines;
}

QJsonArray VisitsJson(const std::vector<TVisit> &visits)
{
    QJsonArray out;
    for (const TVisit &v : visits) {
        QJsonArray runs;
        for (const TVisitRun &run : v.Runs) {
            QJsonObject ops;
            for (const auto &[op, n] : run.Ops)
                ops[op] = n;
            // "text" is the same description of the run that VisitLines prints.
            runs.append(QJsonObject{{"run", run.Run},
                                    {"time", run.Time},
                                    {"user", run.User},
                                    {"tool", run.Tool},
                                    {"ops", ops},
                                    {"text", whatWasDone(run)}});
        }
        out.append(QJsonObject{{"day", v.Day}, {"runs", runs}});
    }
    return out;
}
