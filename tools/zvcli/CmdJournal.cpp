// journal: the records of the journal as a table, as JSON, or as targets to flash again.
#include "CliCommon.h"
#include "Commands.h"

#include "Journal.h"
#include "Messages.h"

#include <QJsonArray>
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

}  // namespace

int RunJournal(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption run("run", "Only the records of this run.", "ID");
    const QCommandLineOption last("last", "Only the records of the last run.");
    const QCommandLineOption failed("failed", "Only the records whose result is not ok.");
    const QCommandLineOption targets("targets", "Print the targets ([+]IP=BUS) of the controller flashes among the records, one a line, for zvcli flash.");
    const QCommandLineOption json("json", "Print the records as JSON.");
    p.addOptions({run, last, failed, targets, json});
    Parse(p, args, "Lists the journal of device operations.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    if (p.isSet(run) && p.isSet(last))
        throw UsageError{QStringLiteral("--run и --last вместе не задаются")};
    if (p.isSet(targets) && p.isSet(json))
        throw UsageError{QStringLiteral("--targets и --json вместе не задаются")};
    if (!Journal().Enabled())
        throw UsageError{QStringLiteral("журнал выключен (--journal -)")};

    QList<QJsonObject> all;
    QString error;
    if (!ReadJournal(Journal().Path, all, &error)) {
        Err(QStringLiteral("Журнал не прочитан: %1: %2").arg(Journal().Path, error));
        return Failed;
    }
    QString wantRun = p.value(run);
    if (p.isSet(last))
        wantRun = all.isEmpty() ? QStringLiteral("-") : all.last().value("run").toString();
    QList<QJsonObject> chosen;
    for (const QJsonObject &r : std::as_const(all)) {
        if (!wantRun.isEmpty() && r.value("run").toString() != wantRun)
            continue;
        if (p.isSet(failed) && r.value("result").toString() == QLatin1String("ok"))
            continue;
        chosen << r;
    }

    if (p.isSet(targets)) {
        QSet<QString> seen;
        // Only controller flashes: a target of a reader flash or a reboot fed back into
        // zvcli flash would have its controller flashed in their name.
        for (const QJsonObject &r : std::as_const(chosen)) {
            if (r.value("op").toString() != QLatin1String(zv::journal::OpFlash))
                continue;
            const QString t = targetOf(r);
            if (!t.isEmpty() && !seen.contains(t)) {
                seen.insert(t);
                Out(t);
            }
        }
        return Ok;
    }
    if (p.isSet(json)) {
        QJsonArray a;
        for (const QJsonObject &r : std::as_const(chosen))
            a.append(r);
        PrintJson(a);
        return Ok;
    }
    using namespace zv::caption;
    const QStringList header = {Time, "Программа", Operation, Device, BeforeAfter, Result, "мс", "Текст"};
    std::vector<QStringList> rows;
    for (const QJsonObject &r : std::as_const(chosen)) {
        const QString before = r.value("before").toString();
        const QString after = r.value("after").toString();
        rows.push_back({r.value("time").toString(), r.value("tool").toString(), r.value("op").toString(), deviceOf(r),
                        before.isEmpty() && after.isEmpty() ? QString() : before + QStringLiteral(" → ") + after,
                        r.value("result").toString(), QString::number(r.value("elapsed_ms").toInteger()),
                        r.value("text").toString()});
    }
    PrintColumns(header, rows);
    return Ok;
}

}  // namespace cli
