/*
 * Imports the controller list that an access-control server reports and prints it as a table or as
 * JSON. It checks the options, fills a parameter-configured engine, and fetches the server's
 * records into one dictionary. Unless --server-only is given, it then asks each controller for its
 * own information. Every record, and any failed attempt, is appended to the journal. The exit code
 * is Failed on a SOAP error, a failed connection, or any controller left without its information;
 * otherwise it is Ok.
 */
#include "CliCommon.h"
#include "ImportJournal.h"
#include "Commands.h"

#include "LNetworkService.h"
#include "SoapHttpClient.h"
#include "ZvControllerBoot.h"
#include "Messages.h"

#include <QElapsedTimer>

#include <iostream>
#include <string>

namespace cli {

namespace {

}  // namespace

int RunImport(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption server("server", "Server address: host, IPv4 address or host:port.", "TEXT");
    const QCommandLineOption login("login", "User name on the server.", "NAME");
    const QCommandLineOption passwordStdin("password-stdin", "Read the password from the first line of stdin.");
    const QCommandLineOption serverOnly("server-only", "Keep the records as the server describes them (no controller query).");
    const QCommandLineOption trustCert("trust-cert",
                                       "Trust this server certificate (SHA-256, hexadecimal, colons allowed) for this run.",
                                       "SHA256");
    const QCommandLineOption json("json", "Print the records as JSON.");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    const QCommandLineOption workers("workers", "Converters and LAN devices asked at once, 1..256 (default 256).", "N");
    p.addOptions({server, login, passwordStdin, serverOnly, trustCert, workers, json, verbose});
    Parse(p, args, "Imports the converters and controllers known to the access-control server.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    if (!p.isSet(server) || !p.isSet(login))
        throw UsageError{QStringLiteral("нужны --server и --login")};
    QStringList trusted;
    // Each --trust-cert value is normalized before use. An empty result means the text was not a
    // fingerprint, so the command stops with a usage error before any connection is made.
    for (const QString &text : p.values(trustCert)) {
        const QString fp = NormalizeFingerprint(text);
        if (fp.isEmpty())
            throw UsageError{QStringLiteral("Неправильный отпечаток сертификата: \"%1\"").arg(text)};
        trusted << fp;
    }
    // Without --password-stdin the password stays an empty string.
    const QString password = p.isSet(passwordStdin) ? ReadPasswordLine() : QString();

    const int searchWorkers = IntOption(p, workers, zv::search::MaxWorkers, 1, zv::search::MaxWorkers);
    auto engine = MakeEngine(p.isSet(verbose));
    engine->FSearchWorkers = searchWorkers;
    engine->FTrustedCerts = trusted;
    TControllerDict found;
    bool ran = false;
    QElapsedTimer clock;
    clock.start();
    // The server itself is the device of a failed import; never the password.
    auto failedRecord = [&](const QString &text) {
        JournalAppend(QJsonObject{{"op", QLatin1String(zv::journal::OpServerImport)},
                                  {"server", p.value(server)},
                                  {"login", p.value(login)},
                                  {"result", "failed"},
                                  {"text", text},
                                  {"elapsed_ms", clock.elapsed()},
                                  {"retransmissions", 0}});
    };
    try {
        // Fills found with the server's records. A false return means no data was obtained.
        ran = engine->GetDataFromServer_All(p.value(server), p.value(login), password, found);
    } catch (const ESoapError &e) {
        Err(e.Text);
        failedRecord(e.Text);
        return Failed;
    }
    if (!ran) {
        // A non-empty FRefusedCert means the engine rejected the server's certificate. The hint
        // shows its fingerprint in the form --trust-cert accepts, so the run can be repeated.
        if (!engine->FRefusedCert.isEmpty()) {
            Err(QString::fromUtf8(zv::msg::ConnectionFailed));
            Err(QStringLiteral("Если этот сертификат принадлежит серверу, повторите с --trust-cert %1")
                    .arg(FingerprintDisplay(engine->FRefusedCert)));
        }
        failedRecord(QString::fromUtf8(zv::msg::ConnectionFailed));
        return Failed;
    }
    // Fills the server's records in place with what the controllers report about themselves.
    if (!p.isSet(serverOnly))
        engine->GetControllersInfo(found);
    for (const auto &[key, rec] : Sorted(found))
        JournalAppend(ImportJournalRecord(p.value(server), rec, clock.elapsed()));
    Err(zv::msg::FoundControllers(found.size()));
    // The import itself succeeded; a controller asked for its information that did not
    // answer is still a device the command failed for.
    int silent = 0;
    // With --server-only no controller was asked, so missing information is not counted. The false
    // argument leaves key statistics out of the check.
    if (!p.isSet(serverOnly))
        for (const auto &[key, rec] : Sorted(found))
            if (const QString missing = MissingInfo(rec, false); !missing.isEmpty()) {
                ++silent;
                Err(missing);
            }
    // The records are printed even when some controllers were silent. The exit code alone reports
    // them.
    PrintRecords(found, p.isSet(json));
    return silent > 0 ? Failed : Ok;
}

}  // namespace cli
