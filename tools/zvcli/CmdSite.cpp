// zvcli site: the site book (snapshots, reconciliation, visits).
#include "CliCommon.h"
#include "Commands.h"

#include "CompleteSearch.h"
#include "SiteDiff.h"
#include "SiteSnapshot.h"
#include "SiteVisits.h"
#include "LNetworkService.h"
#include "SoapHttpClient.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QJsonDocument>

#include <set>

#include <iostream>
#include <string>

namespace cli {

namespace {

// Journal operation names this file writes: a live site search and a comparison run.
const char SearchOp[] = "search";
const char DiffOp[] = "site-diff";

// Returns the name unchanged when SiteNameFault reports nothing; otherwise the fault text with the
// quoted name becomes a usage error, so a bad name never reaches the site book.
QString checkedSiteName(const QString &name)
{
    if (const QString fault = SiteNameFault(name); !fault.isEmpty())
        throw UsageError{fault + QStringLiteral(": \"%1\"").arg(name)};
    return name;
}

// "NAME" or "NAME@TIME".
std::pair<QString, std::optional<QDateTime>> snapshotRef(const QString &text)
{
    // The split is at the last '@', so only the text after it is read as a time; with no '@' the
    // time is nullopt, which asks LoadSnapshot for the latest snapshot.
    const qsizetype at = text.lastIndexOf(u'@');
    if (at < 0)
        return {checkedSiteName(text), std::nullopt};
    const auto time = ParseSiteTime(text.mid(at + 1));
    // The time is checked before the name, so a reference with both faults reports the time.
    if (!time)
        throw UsageError{QStringLiteral("Неправильное время снимка: \"%1\"").arg(text.mid(at + 1))};
    return {checkedSiteName(text.left(at)), time};
}

// The options of a live search, shared by save and diff.
struct SearchOptions {
    // Shared by save and diff so both accept the same search flags; add registers all four at
    // once.
    QCommandLineOption ip{"ip", "Search at ADDR instead of broadcasting: one address, a range A-B or a block N/P; may be "
                                "given several times.",
                          "ADDR"};
    QCommandLineOption keys{"keys", "Read key statistics too."};
    QCommandLineOption workers{"workers", "LAN devices searched at once, 1..256 (default 256).", "N"};
    QCommandLineOption verbose{"verbose", "Diagnostic log lines on stderr."};
    void add(QCommandLineParser &p) const { p.addOptions({ip, keys, workers, verbose}); }
};

// The live site: a search with controllers, against the expected LAN devices when there
// are any. The search's last line goes to stderr; a stop or a silent site is a failure.
struct LiveSite {
    // The snapshot built from the search, already carrying the site name and time.
    TSiteSnapshot Site;
    // Set when the search was stopped or found no LAN device; callers then neither save nor
    // compare.
    bool Failed = false;
    // Controllers that did not tell their information (each named on stderr): what they
    // hold is not known, so no comparison can say nothing differs.
    int Incomplete = 0;
};

// Expands the addresses and checks the worker count before making the engine, then searches with
// controllers always on. It turns the found records into a snapshot stamped with siteName and the
// current time, journals the search and judges its outcome.
LiveSite searchSite(const QCommandLineParser &p, const SearchOptions &o, const QString &siteName,
                    const std::optional<TSiteSnapshot> &expected)
{
    const QStringList addresses = SearchAddresses(p.values(o.ip));
    const int searchWorkers = IntOption(p, o.workers, zv::search::MaxWorkers, 1, zv::search::MaxWorkers);
    auto engine = MakeEngine(p.isSet(o.verbose));
    engine->FSearchWorkers = searchWorkers;
    engine->setEnKeyColl(p.isSet(o.keys));
    TSiteSearch search;
    search.Addresses = addresses;
    search.Controllers = true;
    // With an expected snapshot, its LAN devices are handed to the complete search; without one,
    // an empty list is passed.
    TCompleteSearchResult r = RunCompleteSearch(*engine, search, expected ? expected->Lans : std::vector<TSiteLan>{});
    LiveSite live;
    live.Site = SiteFromRecords(r.Search.Lans, r.Search.Found);
    live.Site.Site = siteName;
    // The time is taken after the search ends, not when it started.
    live.Site.Time = QDateTime::currentDateTime();
    Err(zv::msg::FoundControllers(r.Search.Found.size()));
    // The search is journaled before its outcome is judged: a stopped run is recorded as
    // "stopped", and a run that found no LAN device still records "ok".
    JournalAppend(QJsonObject{{"op", QLatin1String(SearchOp)},
                              {"site", siteName},
                              {"lan_devices", r.Search.LanDevices},
                              {"controllers", static_cast<int>(r.Search.Found.size())},
                              {"result", r.Search.Stopped ? "stopped" : "ok"}});
    // A stop takes precedence: a stopped search with no devices reports only the stop.
    if (r.Search.Stopped) {
        Err(QString::fromUtf8(zv::status::Stopped));
        live.Failed = true;
    } else if (r.Search.LanDevices == 0) {
        Err(QStringLiteral("Устройства не найдены"));
        live.Failed = true;
    }
    // Each withheld line, which takes key counts into account under --keys, is reported and
    // counted into Incomplete.
    const QStringList withheld = r.Withheld(p.isSet(o.keys));
    live.Incomplete = static_cast<int>(withheld.size());
    for (const QString &line : withheld)
        Err(line);
    // The completeness summary only makes sense against an expected side, so it is printed only
    // when one was given.
    if (expected)
        Err(r.Line());
    return live;
}

// For a site with no snapshots yet it quietly returns nullopt, so a first save just searches; when
// the latest snapshot fails to load it reports why and also returns nullopt.
std::optional<TSiteSnapshot> lastSnapshot(const QString &name)
{
    if (SiteSnapshots(name).empty())
        return std::nullopt;
    QString why;
    auto s = LoadSnapshot(name, std::nullopt, &why);
    if (!s)
        Err(why);
    return s;
}

// Takes exactly one site name. A failed search or a failed write saves nothing and exits Failed;
// incomplete controllers are saved but also give a Failed exit.
int runSave(const QStringList &args)
{
    QCommandLineParser p;
    SearchOptions o;
    o.add(p);
    p.addPositionalArgument("NAME", "The site's name.");
    Parse(p, args, "Searches the site (controllers included) and saves what was found as its new snapshot.");
    if (p.positionalArguments().size() != 1)
        throw UsageError{QStringLiteral("нужно одно имя объекта")};
    const QString name = checkedSiteName(p.positionalArguments().front());
    // The last visit's devices get their second chance.
    const std::optional<TSiteSnapshot> last = lastSnapshot(name);
    LiveSite live = searchSite(p, o, name, last);
    // A stopped or empty search is not saved, so the previous snapshot stays the latest.
    if (live.Failed) {
        Err(QStringLiteral("Снимок не сохранён"));
        return Failed;
    }
    QString why;
    const auto path = SaveSnapshot(live.Site, &why);
    // SaveSnapshot returns the written path, or nothing with the reason in why.
    if (!path) {
        Err(why);
        return Failed;
    }
    Out(QStringLiteral("Снимок объекта %1 сохранён: %2 (LAN-устройств %3, контроллеров %4)")
            .arg(name, *path)
            .arg(live.Site.Lans.size())
            .arg(live.Site.Controllers.size()));
    // The snapshot is kept even when some controllers withheld information, but the exit is Failed
    // because part of it is unknown.
    return live.Incomplete > 0 ? Failed : Ok;
}

int runList(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption json("json", "Print the list as JSON.");
    p.addOption(json);
    Parse(p, args, "Lists the sites of the site book with their snapshots.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    QJsonArray list;
    std::vector<QStringList> rows;
    for (const QString &name : SiteNames()) {
        const std::vector<TSnapshotFile> files = SiteSnapshots(name);
        // The text column shows the time of the last file in the list, in local time to the
        // second; the JSON lists every snapshot's time with milliseconds.
        const QString last = files.back().Time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        QJsonArray times;
        for (const TSnapshotFile &f : files)
            times.append(f.Time.toLocalTime().toString(Qt::ISODateWithMs));
        list.append(QJsonObject{{"site", name}, {"snapshots", times}});
        rows.push_back({name, QString::number(files.size()), last});
    }
    if (p.isSet(json))
        PrintJson(list);
    else
        PrintColumns({QStringLiteral("Объект"), QStringLiteral("Снимков"), QStringLiteral("Последний")}, rows);
    return Ok;
}

int runShow(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption at("at", "The last snapshot taken at or before TIME (yyyy-MM-dd[THH:mm[:ss]]).", "TIME");
    const QCommandLineOption json("json", "Print the snapshot as JSON.");
    p.addOptions({at, json});
    p.addPositionalArgument("NAME", "The site's name.");
    Parse(p, args, "Shows a snapshot of a site, by default its last.");
    if (p.positionalArguments().size() != 1)
        throw UsageError{QStringLiteral("нужно одно имя объекта")};
    const QString name = checkedSiteName(p.positionalArguments().front());
    std::optional<QDateTime> when;
    // --at picks the last snapshot at or before TIME; without it when stays nullopt, which loads
    // the latest.
    if (p.isSet(at)) {
        when = ParseSiteTime(p.value(at));
        if (!when)
            throw UsageError{QStringLiteral("Неправильное время снимка: \"%1\"").arg(p.value(at))};
    }
    QString why;
    const auto s = LoadSnapshot(name, when, &why);
    if (!s) {
        Err(why);
        return Failed;
    }
    // JSON is written straight to stdout, indented, and the tables are skipped.
    if (p.isSet(json)) {
        std::fputs(QJsonDocument(SnapshotJson(*s)).toJson(QJsonDocument::Indented).constData(), stdout);
        std::fflush(stdout);
        return Ok;
    }
    Out(QStringLiteral("Объект %1, снимок %2").arg(s->Site, s->Time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    std::vector<QStringList> lans;
    // A missing MAC, mask or gateway is left as an empty cell.
    for (const TSiteLan &l : s->Lans)
        lans.push_back({l.Ip.Text(), l.Mac ? l.Mac->Text() : QString(), l.Mask ? l.Mask->Text() : QString(),
                        l.Gw ? l.Gw->Text() : QString(), l.Hw, l.Fw, l.Adapter});
    PrintColumns({"IP", "MAC", QStringLiteral("Маска"), QStringLiteral("Шлюз"), "Hw", QStringLiteral("Прошивка"),
                  QStringLiteral("Адаптер")},
                 lans);
    std::vector<QStringList> controllers;
    for (const TSiteController &c : s->Controllers)
        controllers.push_back({c.Target.Text(true), c.Model(), c.Serial ? c.Serial->Text() : QString(), c.TypeAp, c.Fw,
                               c.Keys ? QString::number(*c.Keys) : QString()});
    PrintColumns({QStringLiteral("Контроллер"), QStringLiteral("Модель"), QStringLiteral("Серийный номер"),
                  QStringLiteral("Тип ТД"), QStringLiteral("Прошивка"), QStringLiteral("Ключей")},
                 controllers);
    return Ok;
}

// Compares exactly two sides, and their order decides which one is expected. All usage checks run
// before any server, snapshot or LAN is touched. The exit is Ok only when nothing differs and
// every live controller told its information.
int runDiff(const QStringList &args)
{
    QCommandLineParser p;
    SearchOptions o;
    o.add(p);
    const QCommandLineOption live("live", "The live LAN (a search with the search options).");
    const QCommandLineOption snapshot("snapshot", "A snapshot: NAME (its last) or NAME@TIME; may be given twice.",
                                      "NAME[@TIME]");
    const QCommandLineOption server("server", "The server's list: its address (host, IPv4 address or host:port).",
                                    "TEXT");
    const QCommandLineOption login("login", "User name on the server.", "NAME");
    const QCommandLineOption passwordStdin("password-stdin", "Read the server's password from the first line of stdin.");
    const QCommandLineOption trustCert("trust-cert", "Trust this server certificate (SHA-256) for this run.", "SHA256");
    const QCommandLineOption json("json", "Print the differences as JSON.");
    p.addOptions({live, snapshot, server, login, passwordStdin, trustCert, json});
    Parse(p, args,
          "Compares two of: the server's list, a snapshot, the live LAN (the first of them in this order is what is "
          "expected). Exit 0 when nothing differs, 1 otherwise.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    const QStringList refs = p.values(snapshot);
    // Each --snapshot counts once: "--snapshot A --live" makes 2, "--snapshot A --snapshot B"
    // makes 2, and "--server" with two snapshots makes 3 and is refused.
    const int sides = (p.isSet(server) ? 1 : 0) + static_cast<int>(refs.size()) + (p.isSet(live) ? 1 : 0);
    if (sides != 2)
        throw UsageError{QStringLiteral("нужны две стороны сверки из --server, --snapshot, --live")};
    if (p.isSet(server) && !p.isSet(login))
        throw UsageError{QStringLiteral("--server требует --login")};
    QStringList trusted;
    // Each fingerprint is normalized, and any unreadable one is a usage error before the server is
    // contacted.
    for (const QString &text : p.values(trustCert)) {
        const QString fp = NormalizeFingerprint(text);
        if (fp.isEmpty())
            throw UsageError{QStringLiteral("Неправильный отпечаток сертификата: \"%1\"").arg(text)};
        trusted << fp;
    }
    std::vector<std::pair<QString, std::optional<QDateTime>>> snapshots;
    // References are parsed up front so a bad name or time fails before any server contact or
    // search.
    for (const QString &ref : refs)
        snapshots.push_back(snapshotRef(ref));
    if (p.isSet(live))
        SearchAddresses(p.values(o.ip));  // refused before anything is sent

    // The sides in their order: the server's list, the snapshots, the live LAN.
    std::vector<TSiteSnapshot> side;
    QString siteName;
    if (p.isSet(server)) {
        // Without --password-stdin an empty password is sent.
        const QString password = p.isSet(passwordStdin) ? ReadPasswordLine() : QString();
        auto engine = MakeEngine(p.isSet(o.verbose));
        engine->FTrustedCerts = trusted;
        TControllerDict list;
        bool ran = false;
        // A SOAP fault reports its own text, while a false return reports the connection message;
        // both end the run as Failed.
        try {
            ran = engine->GetDataFromServer_All(p.value(server), p.value(login), password, list);
        } catch (const ESoapError &e) {
            Err(e.Text);
            return Failed;
        }
        if (!ran) {
            Err(QString::fromUtf8(zv::msg::ConnectionFailed));
            return Failed;
        }
        // The server's list has no LAN devices and is named by the server address; siteName is not
        // set here, so it stays empty unless a snapshot follows.
        TSiteSnapshot s = SiteFromRecords({}, list);
        s.Site = p.value(server);
        side.push_back(std::move(s));
    }
    for (const auto &[name, at] : snapshots) {
        QString why;
        auto s = LoadSnapshot(name, at, &why);
        if (!s) {
            Err(why);
            return Failed;
        }
        // With two snapshots, siteName ends as the second one's name.
        siteName = name;
        side.push_back(std::move(*s));
    }
    int incomplete = 0;
    if (p.isSet(live)) {
        // With --live, side holds exactly one element here, the server list or a single snapshot,
        // and that element is what is expected; its LAN devices guide the search, which is named
        // siteName (empty against a server).
        LiveSite found = searchSite(p, o, siteName, side.front());
        if (found.Failed)
            return Failed;
        incomplete = found.Incomplete;
        side.push_back(std::move(found.Site));
    }

    // side[0] is the expected side and side[1] the other one; the check that sides is 2 guarantees
    // both exist.
    const TSiteDiff diff = CompareSites(side[0], side[1]);
    // Live controllers that withheld information make the result differ even when CompareSites
    // finds nothing, since what they hold is unknown.
    const bool same = diff.Same() && incomplete == 0;
    // The journal gets the summary line whichever output form is chosen.
    JournalAppend(QJsonObject{{"op", QLatin1String(DiffOp)},
                              {"site", siteName},
                              {"text", DiffSummaryLine(diff)},
                              {"result", same ? "ok" : "failed"}});
    if (p.isSet(json)) {
        std::fputs(QJsonDocument(DiffJson(diff)).toJson(QJsonDocument::Indented).constData(), stdout);
        std::fflush(stdout);
    } else {
        for (const TSiteDifference &d : diff.Differences)
            Out(DifferenceLine(d));
        Out(DiffSummaryLine(diff));
    }
    return same ? Ok : Failed;
}

// Needs the journal and one site name. Gathers every address named by any of the site's snapshots,
// then lets SiteVisits pick out the journal records that belong to the site.
int runVisits(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption json("json", "Print the visits as JSON.");
    p.addOption(json);
    p.addPositionalArgument("NAME", "The site's name.");
    Parse(p, args, "Lists the visits of a site: the journal's runs of each day that worked on it.");
    if (p.positionalArguments().size() != 1)
        throw UsageError{QStringLiteral("нужно одно имя объекта")};
    const QString name = checkedSiteName(p.positionalArguments().front());
    // Without a journal there is nothing to read, so this is a usage error rather than an empty
    // list.
    if (!Journal().Enabled())
        throw UsageError{QStringLiteral("нет журнала (--journal -)")};
    QList<QJsonObject> records;
    QString error;
    QList<qsizetype> unread;
    // Lines that cannot be read are collected rather than failing the whole read; they are
    // reported after the output and make the exit Failed.
    if (!ReadJournal(Journal().Path, records, &error, &unread)) {
        Err(error);
        return Failed;
    }
    // Every address the site's snapshots name.
    std::set<TIpv4> addresses;
    for (const TSnapshotFile &f : SiteSnapshots(name)) {
        // A snapshot that fails to load is skipped quietly, as no reason is asked for.
        const auto s = LoadSnapshot(name, f.Time, nullptr);
        if (!s)
            continue;
        for (const TSiteLan &l : s->Lans)
            addresses.insert(l.Ip);
        for (const TSiteController &c : s->Controllers)
            addresses.insert(c.Target.Ip);
    }
    const std::vector<TVisit> visits = SiteVisits(records, name, addresses);
    if (p.isSet(json)) {
        PrintJson(VisitsJson(visits));
    } else {
        for (const TVisit &v : visits)
            for (const QString &line : VisitLines(v))
                Out(line);
        Out(QStringLiteral("Визитов: %1").arg(visits.size()));
    }
    for (const qsizetype n : unread)
        Err(QStringLiteral("строка %1 не прочитана").arg(n));
    return unread.isEmpty() ? Ok : Failed;
}

}  // namespace

// The first argument is joined with the subcommand so the sub-parser sees both as its first
// element: for example {A, "save", "X"} becomes {"A save", "X"}. A missing subcommand reads as an
// empty string and ends in the usage error.
int RunSite(const QStringList &args)
{
    const QString sub = args.value(1);
    const QStringList rest = QStringList{args.value(0) + u' ' + sub} + args.mid(2);
    if (sub == QLatin1String("save"))
        return runSave(rest);
    if (sub == QLatin1String("list"))
        return runList(rest);
    if (sub == QLatin1String("show"))
        return runShow(rest);
    if (sub == QLatin1String("diff"))
        return runDiff(rest);
    if (sub == QLatin1String("visits"))
        return runVisits(rest);
    throw UsageError{QStringLiteral("нужна команда: save NAME, list, show NAME [--at TIME], diff, visits NAME")};
}

}  // namespace cli
