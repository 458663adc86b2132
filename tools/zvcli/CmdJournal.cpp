// journal: the records of the journal as a table, as JSON, or as targets to flash again.
#include "CliCommon.h"
#include "Commands.h"

#include "Journal.h"
#include "Messages.h"

#include <QJsonArray>
#include <QHash>
#include <QSet>

namespace cli {

namespace {

// "IP=BUS" of a record, "+IP=BUS" for the LAN-side controller; empty without both.
QString targetOf(const QJsonObject &r)
{
    const QString ip = r.value("ip").toString();
    const int bus = r.value("bus").toInt(-1);
    if (ip.isEmpty() || bus < 0)
        return {};
    return (r.value("lan").toBool() ? QStringLiteral("+") : QString()) + ip + u'=' + QString::number(bus);
}

QString deviceOf(const QJsonObject &r)
{
    QString d = targetOf(r);
    if (d.isEmpty())
        d = r.value("server").toString();
    if (r.contains("chan"))
        d += QStringLiteral(" ch%1").arg(r.value("chan").toInt());
    return d;
}

// What the listing knows of the records besides themselves: a target's "started" record
// followed by its end is left out; one that nothing followed in its run was left half
// written; a run with such records and no summary ended without it.
struct TRunsSeen {
    QHash<QString, qsizetype> lastOfTarget;  // run, op, target and channel: its last record
    QSet<QString> startedRuns, summarizedRuns;

    static QString targetKey(const QJsonObject &r)
    {
        return r.value("run").toString() + u'|' + r.value("op").toString() + u'|' + targetOf(r) + u'|'
               + QString::number(r.value("chan").toInt(-1));
    }
    explicit TRunsSeen(const QList<QJsonObject> &all)
    {
        for (qsizetype i = 0; i < all.size(); ++i) {
            const QJsonObject &r = all[i];
            const QString run = r.value("run").toString();
            if (r.value("op").toString() == QLatin1String(zv::journal::OpSummary))
                summarizedRuns.insert(run);
            if (targetOf(r).isEmpty())
                continue;
            lastOfTarget[targetKey(r)] = i;
            if (started(r))
                startedRuns.insert(run);
        }
    }
    static bool started(const QJsonObject &r)
    {
        return r.value("result").toString() == QLatin1String(zv::journal::ResultStarted);
    }
    // A "started" record that its target's end followed.
    bool superseded(const QList<QJsonObject> &all, qsizetype i) const
    {
        return started(all[i]) && !targetOf(all[i]).isEmpty() && lastOfTarget.value(targetKey(all[i])) != i;
    }
    bool unfinishedRun(const QString &run) const { return startedRuns.contains(run) && !summarizedRuns.contains(run); }
};

}  // namespace

int RunJournal(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption run("run", "Only the records of this run.", "ID");
    const QCommandLineOption last("last", "Only the records of the last run.");
    const QCommandLineOption failed("failed", "Only the records whose result is neither ok, skipped nor unchanged (unfinished targets included).");
    const QCommandLineOption unchanged("unchanged", "Only the controllers flashed that kept their version (their last record of the run).");
    const QCommandLineOption targets("targets", "Print the targets ([+]IP=BUS) of the controller flashes among the records, one a line, for zvcli flash.");
    const QCommandLineOption json("json", "Print the records as JSON.");
    p.addOptions({run, last, failed, unchanged, targets, json});
    Parse(p, args,
          "Lists the journal of device operations. A target whose transfer began and never ended (the "
          "program was killed) is \"не завершено\" and counts as failed; a line that cannot be read is named "
          "on stderr and the exit code is 1.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    if (p.isSet(run) && p.isSet(last))
        throw UsageError{QStringLiteral("--run и --last вместе не задаются")};
    if (p.isSet(failed) && p.isSet(unchanged))
        throw UsageError{QStringLiteral("--failed и --unchanged вместе не задаются")};
    if (p.isSet(targets) && p.isSet(json))
        throw UsageError{QStringLiteral("--targets и --json вместе не задаются")};
    if (!Journal().Enabled())
        throw UsageError{QStringLiteral("журнал выключен (--journal -)")};

    QList<QJsonObject> all;
    QList<qsizetype> unread;
    QString error;
    if (!ReadJournal(Journal().Path, all, &error, &unread)) {
        Err(QStringLiteral("Журнал не прочитан: %1: %2").arg(Journal().Path, error));
        return Failed;
    }
    // A line that does not parse may hold a record: named, never passed over in silence.
    for (const qsizetype n : std::as_const(unread))
        Err(QStringLiteral("%1: строка %2 не прочитана").arg(Journal().Path).arg(n));
    const int exitCode = unread.isEmpty() ? Ok : Failed;

    const TRunsSeen seen(all);
    QString wantRun = p.value(run);
    if (p.isSet(last))
        wantRun = all.isEmpty() ? QStringLiteral("-") : all.last().value("run").toString();
    // Indexes of the records chosen, in file order.
    QList<qsizetype> chosen;
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonObject &r = all[i];
        if (!wantRun.isEmpty() && r.value("run").toString() != wantRun)
            continue;
        if (seen.superseded(all, i))
            continue;
        const bool summary = r.value("op").toString() == QLatin1String(zv::journal::OpSummary);
        const QString result = r.value("result").toString();
        if (p.isSet(failed) && (summary || result == QLatin1String(zv::journal::ResultOk)
                                || result == QLatin1String(zv::journal::ResultSkipped)
                                || result == QLatin1String(zv::journal::ResultUnchanged)))
            continue;
        // A target's later record of the run (a version found wrong after all) says the last word.
        if (p.isSet(unchanged)
            && (result != QLatin1String(zv::journal::ResultUnchanged) || seen.lastOfTarget.value(TRunsSeen::targetKey(r)) != i))
            continue;
        chosen << i;
    }

    if (p.isSet(targets)) {
        QSet<QString> printed;
        // Only controller flashes: a target of a reader flash or a reboot fed back into
        // zvcli flash would have its controller flashed in their name.
        for (const qsizetype i : std::as_const(chosen)) {
            const QJsonObject &r = all[i];
            if (r.value("op").toString() != QLatin1String(zv::journal::OpFlash))
                continue;
            const QString t = targetOf(r);
            if (!t.isEmpty() && !printed.contains(t)) {
                printed.insert(t);
                Out(t);
            }
        }
        return exitCode;
    }
    if (p.isSet(json)) {
        QJsonArray a;
        for (const qsizetype i : std::as_const(chosen))
            a.append(all[i]);
        PrintJson(a);
        return exitCode;
    }
    using namespace zv::caption;
    const QStringList header = {Time, "Программа", Operation, Device, BeforeAfter, Result, "мс", "Текст"};
    std::vector<QStringList> rows;
    QHash<QString, qsizetype> lastChosen;  // of each run
    for (const qsizetype i : std::as_const(chosen))
        lastChosen[all[i].value("run").toString()] = i;
    for (const qsizetype i : std::as_const(chosen)) {
        const QJsonObject &r = all[i];
        const QString before = r.value("before").toString();
        const QString after = r.value("after").toString();
        const QString result = TRunsSeen::started(r) ? QStringLiteral("не завершено") : r.value("result").toString();
        rows.push_back({r.value("time").toString(), r.value("tool").toString(), r.value("op").toString(), deviceOf(r),
                        before.isEmpty() && after.isEmpty() ? QString() : before + QStringLiteral(" → ") + after,
                        result, QString::number(r.value("elapsed_ms").toInteger()), r.value("text").toString()});
        // After a run that ended without its summary, a row saying so.
        const QString id = r.value("run").toString();
        if (lastChosen.value(id) == i && seen.unfinishedRun(id))
            rows.push_back({QString(), r.value("tool").toString(), QString(), QString(), QString(), QString(),
                            QString(), QStringLiteral("run %1 не завершён").arg(id)});
    }
    PrintColumns(header, rows);
    return exitCode;
}

}  // namespace cli
