/*
 * Runs a LAN device search, either by broadcast or at given addresses, and can also enumerate the
 * controllers behind each device and read their key counts. It prints the found records as text,
 * JSON or CSV. Options are checked and addresses expanded before the engine is made, so a usage
 * error sends nothing. RunSiteSearch returns the found dictionary and a count of LAN devices, and
 * these decide the warnings and the exit status. The exit is Failed when given addresses got no
 * answer, when any controller left information missing, or when the search was stopped.
 */
#include "CliCommon.h"
#include "Commands.h"

#include "InventoryCsv.h"
#include "IPFunctionLib.h"
#include "SiteSearch.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QSet>

#include <algorithm>
#include <cstdio>

namespace cli {

int RunSearch(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption ip("ip",
                                "Search at ADDR instead of broadcasting: one address, a range A-B or a block "
                                "N/P (at most 4096 addresses); may be given several times.",
                                "ADDR");
    const QCommandLineOption controllers("controllers", "Also enumerate the controllers behind every device found.");
    const QCommandLineOption keys("keys", "With --controllers: read key statistics too.");
    const QCommandLineOption workers("workers", "LAN devices searched at once, 1..256 (default 256).", "N");
    const QCommandLineOption json("json", "Print the records as JSON.");
    const QCommandLineOption csv("csv", "Print the records as CSV for spreadsheets (UTF-8 with BOM, ';' between "
                                        "fields), with the columns of the window's grid.");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({ip, controllers, keys, workers, json, csv, verbose});
    Parse(p, args, "Finds LAN devices by broadcast on every local interface, or at addresses.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    if (p.isSet(keys) && !p.isSet(controllers))
        throw UsageError{QStringLiteral("--keys requires --controllers")};
    if (p.isSet(json) && p.isSet(csv))
        throw UsageError{QStringLiteral("--json and --csv exclude each other")};
    // The worker count defaults to MaxWorkers and is held between 1 and MaxWorkers.
    const int searchWorkers = IntOption(p, workers, zv::search::MaxWorkers, 1, zv::search::MaxWorkers);
    // An empty list means broadcast; expansion happens before any engine exists, so a bad --ip
    // sends nothing.
    const QStringList addresses = SearchAddresses(p.values(ip));

    auto engine = MakeEngine(p.isSet(verbose));
    engine->FSearchWorkers = searchWorkers;
    engine->setEnKeyColl(p.isSet(keys));
    TSiteSearch search;
    search.Addresses = addresses;
    search.Controllers = p.isSet(controllers);
    const TSiteSearchResult result = RunSiteSearch(*engine, search);
    const TControllerDict &found = result.Found;
    // Only explicit addresses can make a run silent: a broadcast that finds nothing is not
    // flagged, while --ip with a single address that gets no reply prints the one-device message
    // and exits Failed.
    const bool silent = !addresses.isEmpty() && result.LanDevices == 0;
    if (silent) {
        if (addresses.size() == 1)
            Err(QStringLiteral("Устройство %1 не ответило").arg(addresses.front()));
        else
            Err(QStringLiteral("Ни одно устройство по %1 адресам не ответило").arg(addresses.size()));
    }

    // Every controller found must have told its information (and key counts when asked).
    int incomplete = 0;
    // Completeness is only checked when controllers were asked for and some LAN device answered;
    // with none there is nothing to check.
    if (p.isSet(controllers) && result.LanDevices > 0) {
        Err(zv::msg::FoundControllers(found.size()));
        // Sorted order makes the missing-information lines come out the same way for the same
        // result.
        for (const auto &[key, rec] : Sorted(found)) {
            const QString missing = MissingInfo(rec, p.isSet(keys));
            if (!missing.isEmpty()) {
                ++incomplete;
                Err(missing);
            }
        }
        // incomplete > 0 keeps an empty dictionary from matching 0 == 0, so this line only appears
        // when controllers were found and all of them are incomplete.
        if (incomplete > 0 && incomplete == static_cast<int>(found.size()))
            Err(QStringLiteral("Ни один контроллер не сообщил свои данные"));
    }
    if (result.Stopped)
        Err(QString::fromUtf8(zv::status::Stopped));
    if (p.isSet(csv)) {
        // Columns follow the record kind, controllers with --controllers and LAN devices
        // otherwise, with --keys passed on; each row takes one value per header column, in header
        // order.
        const QStringList header = InventoryColumns(
            p.isSet(controllers) ? TInventoryKind::Controllers : TInventoryKind::LanDevices, p.isSet(keys));
        QList<QStringList> rows;
        for (const auto &[key, rec] : Sorted(found)) {
            QStringList r;
            for (const QString &column : header)
                r << InventoryValue(rec, column);
            rows << r;
        }
        const QByteArray doc = CsvDocument(header, rows);
        // The document is written as raw bytes to stdout rather than through Out, so CsvDocument's
        // bytes go out as they are.
        std::fwrite(doc.constData(), 1, static_cast<size_t>(doc.size()), stdout);
        std::fflush(stdout);
    } else {
        PrintRecords(found, p.isSet(json));
    }
    // A stopped search still prints what it found, but exits Failed.
    return silent || incomplete > 0 || result.Stopped ? Failed : Ok;
}

}  // namespace cli
