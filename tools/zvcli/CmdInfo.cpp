/*
 * Reads type, serial, firmware and, with --keys, key statistics from controllers given as IP=BUS
 * arguments. It prints them in argument order as a table or as JSON. The records are built into
 * one dictionary that the engine fills in place. A separate key list then restores the
 * command-line order for output. The exit code is Failed when any controller is left without the
 * information asked for.
 */
#include "CliCommon.h"
#include "Commands.h"

#include "ZvControllerBoot.h"

#include <QJsonArray>

namespace cli {

int RunInfo(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption keys("keys", "Read key statistics too.");
    const QCommandLineOption json("json", "Print the records as JSON.");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    const QCommandLineOption workers("workers", "LAN devices asked at once, 1..256 (default 256).", "N");
    p.addOptions({keys, workers, json, verbose});
    p.addPositionalArgument("IP=BUS", "Controller at bus address BUS behind the LAN device IP.", "IP=BUS...");
    Parse(p, args, "Reads type, serial, firmware (and key counts) of the listed controllers.");
    const QStringList targets = p.positionalArguments();
    if (targets.isEmpty())
        throw UsageError{QStringLiteral("не указан ни один контроллер (IP=BUS)")};

    // Keys that keep the argument order in the ordered dictionary.
    TControllerDict records;
    QStringList order;
    for (int i = 0; i < targets.size(); ++i) {
        const TTarget t = ParseTarget(targets[i]);
        // The key is the 1-based position padded to four digits, so the third argument gets
        // "0003". A repeated target therefore keeps its own record.
        const QString key = QStringLiteral("%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        TControllerData rec;
        rec.Ip = t.Ip;
        rec.BusAdr = t.Bus;
        records[key] = rec;
        order << key;
    }

    const int searchWorkers = IntOption(p, workers, zv::search::MaxWorkers, 1, zv::search::MaxWorkers);
    auto engine = MakeEngine(p.isSet(verbose));
    engine->FSearchWorkers = searchWorkers;
    // With --keys, MissingInfo below also requires the key counts.
    engine->setEnKeyColl(p.isSet(keys));
    engine->GetControllersInfo(records);

    int silent = 0;
    for (const QString &key : order) {
        // at() cannot throw here, since every key in order was inserted above.
        const QString missing = MissingInfo(records.at(key), p.isSet(keys));
        if (!missing.isEmpty()) {
            ++silent;
            Err(missing);
        }
    }
    RecordList inOrder;
    // The output is built from order and not from the dictionary, so rows follow the command line.
    for (const QString &key : order)
        inOrder.emplace_back(key, records.at(key));
    if (p.isSet(json)) {
        QJsonArray out;
        for (const auto &[key, rec] : inOrder)
            out.append(RecordToJson(key, rec));
        PrintJson(out);
    } else {
        PrintTable(inOrder);
    }
    return silent > 0 ? Failed : Ok;
}

}  // namespace cli
