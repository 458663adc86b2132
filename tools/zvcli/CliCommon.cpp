/*
 * Shared plumbing for the zvcli commands. Parse sets up each command's parser with --help and
 * --journal and opens the run's journal. Journal and JournalAppend use that journal afterwards, so
 * Parse must run first. The argument checkers turn bad operator input into UsageError. Records
 * from a controller dictionary go through Sorted into one stable order. They are then printed
 * either as indented JSON (RecordsToJson, then PrintJson) or as an aligned table (PrintTable, then
 * PrintColumns). Out and Err write one UTF-8 line each and flush at once, so lines on stdout and
 * stderr appear in the order they were written.
 */
#include "CliCommon.h"

#include <iostream>
#include <string>

#include "BusTarget.h"
#include "InventoryFields.h"
#include "IPFunctionLib.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <tuple>
#include <cstdio>

namespace cli {

void Out(const QString &line)
{
    std::fputs(qUtf8Printable(line + u'\n'), stdout);
    std::fflush(stdout);
}

void Err(const QString &line)
{
    std::fputs(qUtf8Printable(line + u'\n'), stderr);
    std::fflush(stderr);
}

std::unique_ptr<TZvControllerBoot> MakeEngine(bool verbose)
{
    auto engine = std::make_unique<TZvControllerBoot>();
    // The engine's log goes through Err, so its lines never mix into stdout output that a script
    // may parse.
    engine->setNeedLog(verbose);
    engine->setLogPrc([](const QString &line) { Err(line); });
    return engine;
}

namespace {
// The journal of the whole run, replaced by Parse; before Parse runs it is a default-constructed
// TJournal.
TJournal journal;
// Set after the first failed append, so a journal that cannot be written is reported once per run,
// not once per record.
bool journalWarned = false;
}  // namespace

const TJournal &Journal()
{
    return journal;
}

void JournalAppend(const QJsonObject &record)
{
    QString error;
    if (!journal.Append(record, &error) && !journalWarned) {
        journalWarned = true;
        Err(zv::msg::JournalNotWritten(journal.Path, error));
    }
}

void Parse(QCommandLineParser &parser, const QStringList &args, const QString &description)
{
    parser.setApplicationDescription(description);
    // Single-dash words are read as long options, so -journal works like --journal instead of as a
    // bundle of short flags.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringList{"h", "help"}, "Show this help.");
    const QCommandLineOption journalFile("journal",
                                         "Journal file of device operations (default: journal.jsonl in the user's "
                                         "data folder); - for none.",
                                         "FILE");
    parser.addOption(help);
    parser.addOption(journalFile);
    // A refused command line throws before any journal is opened. --help still opens one, because
    // the help check comes after this.
    if (!parser.parse(args))
        throw UsageError{parser.errorText()};
    journal = TJournal::Open(parser.isSet(journalFile) ? parser.value(journalFile) : JournalDefaultPath(),
                             QStringLiteral("zvcli"));
    if (parser.isSet(help)) {
        Out(parser.helpText());
        // std::exit ends the process here, so the caller's remaining work never runs.
        std::exit(Ok);
    }
}

int IntOption(const QCommandLineParser &p, const QCommandLineOption &o, int def, int min, int max)
{
    if (!p.isSet(o))
        return def;
    bool ok = false;
    const int v = p.value(o).toInt(&ok);
    // toInt fails on empty, non-numeric or out-of-int-range text, so "", "3x" and too large a
    // number are refused like a value outside min..max. For example, 0 for an option with min 1 is
    // refused.
    if (!ok || v < min || v > max)
        throw UsageError{QStringLiteral("--%1: нужно целое число от %2 до %3, а не \"%4\"")
                             .arg(o.names().first())
                             .arg(min)
                             .arg(max)
                             .arg(p.value(o))};
    return v;
}

QString CheckIp(const QString &text)
{
    // Empty text is refused here directly rather than being left to IsBadIPv4.
    if (text.isEmpty() || IsBadIPv4(text))
        throw UsageError{zv::msg::BadIpFormatOf(text)};
    return text;
}

TIpv4 ParseIp(const QString &text)
{
    const std::optional<TIpv4> ip = TIpv4::Parse(text);
    if (!ip)
        throw UsageError{zv::msg::BadIpFormatOf(text)};
    return *ip;
}

QString CheckTargetIp(const QString &text)
{
    // Only the possible throw matters; the parsed address is discarded and the text is returned
    // unchanged.
    ParseTargetIp(text);
    return text;
}

QStringList SearchAddresses(const QStringList &values)
{
    QStringList addresses;
    QSet<QString> seen;
    for (const QString &text : values) {
        TRangeFault fault = TRangeFault::None;
        // An empty list marks a refused value; fault then tells which refusal RangeFaultText names
        // in the message.
        const QStringList range = ParseAddressRange(text, &fault);
        if (range.isEmpty())
            throw UsageError{RangeFaultText(fault) + QStringLiteral(": \"%1\"").arg(text)};
        // One address typed is a target; in a range or block the search skips what it
        // may not ask.
        if (range.size() == 1 && range.front() == text)
            CheckTargetIp(text);
        // The seen set drops repeats across all values and keeps first-seen order. For example, a
        // range .1-.3 followed by a single .2 yields .1, .2, .3.
        for (const QString &a : range)
            if (!seen.contains(a)) {
                seen.insert(a);
                addresses << a;
            }
    }
    return addresses;
}

TIpv4 ParseTargetIp(const QString &text)
{
    const std::optional<TIpv4> ip = TIpv4::Parse(text);
    if (!ip || !IsTargetIp(*ip))
        throw UsageError{zv::msg::BadIpFormatOf(text)};
    return *ip;
}

TTarget ParseTarget(const QString &text)
{
    TTarget::Fault fault = TTarget::Fault::None;
    const std::optional<TTarget> t = TTarget::Parse(text, &fault);
    if (fault == TTarget::Fault::Ip)
        CheckTargetIp(text.section(u'=', 0, 0).mid(text.startsWith(u'+') ? 1 : 0));
    if (!t) {
        QString why = QStringLiteral("Неправильная цель \"%1\": нужна форма [+]IP=АДРЕС (адрес на шине 1..255)").arg(text);
        // A bus part that is not a bus address is named in the words every door uses.
        const qsizetype eq = text.indexOf(u'=');
        // eq is -1 when there is no '=', and then only the general form is named.
        if (eq >= 0 && !ParseBusAddress(text.mid(eq + 1)))
            why += QStringLiteral("; ") + BusAddressFault(text.mid(eq + 1));
        throw UsageError{why};
    }
    return *t;
}

// Records in the order scripts rely on: Ip, then numeric BusAdr, then Sid.
RecordList Sorted(const TControllerDict &records)
{
    // A record without a bus address (a LAN device) sorts first among its address's.
    // The address and serial by their texts, as the order always was; the texts are made
    // once per record, not per comparison (a site has thousands).
    using TKey = std::tuple<QString, uint8_t, QString>;
    // Each key is built once and paired with an iterator into records, so the sort moves small
    // pairs and each record is copied only once, at the end.
    std::vector<std::pair<TKey, TControllerDict::const_iterator>> keyed;
    keyed.reserve(records.size());
    for (auto it = records.begin(); it != records.end(); ++it)
        keyed.emplace_back(TKey{it->second.IpText(), it->second.BusAdr, it->second.SidText()}, it);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    RecordList v;
    v.reserve(keyed.size());
    for (const auto &[key, it] : keyed)
        v.emplace_back(*it);
    return v;
}

QJsonObject RecordToJson(const QString &key, const TControllerData &r)
{
    QJsonObject o = InventoryJson(r);
    // insert replaces, so Key is the given key even if InventoryJson put a Key of its own there.
    o.insert(QStringLiteral("Key"), key);
    return o;
}

QJsonArray RecordsToJson(const TControllerDict &records)
{
    QJsonArray out;
    for (const auto &[key, rec] : Sorted(records))
        out.append(RecordToJson(key, rec));
    return out;
}

void PrintJson(const QJsonArray &array)
{
    std::fputs(QJsonDocument(array).toJson(QJsonDocument::Indented).constData(), stdout);
    std::fflush(stdout);
}

void PrintRecords(const TControllerDict &records, bool json)
{
    if (json)
        PrintJson(RecordsToJson(records));
    else
        PrintTable(Sorted(records));
}

void PrintColumns(const QStringList &header, const std::vector<QStringList> &rows)
{
    // Each column is as wide as the longest of its header and its cells. Every cell is then padded
    // to that width plus two spaces, so column widths 3 and 5 start the second column at offset 5.
    std::vector<qsizetype> width(header.size());
    for (int c = 0; c < header.size(); ++c) {
        width[c] = header[c].size();
        for (const QStringList &row : rows)
            width[c] = std::max(width[c], row[c].size());
    }
    auto line = [&](const QStringList &cells) {
        QString s;
        for (int c = 0; c < cells.size(); ++c)
            s += cells[c].leftJustified(width[c] + 2);
        // Only the padding of the last cell remains at the end; cutting it leaves no trailing
        // spaces on the line.
        while (s.endsWith(u' '))
            s.chop(1);
        Out(s);
    };
    line(header);
    for (const QStringList &row : rows)
        line(row);
    Out(QStringLiteral("Записей: %1").arg(rows.size()));
}

void PrintTable(const RecordList &records)
{
    QStringList header;
    std::vector<const TInventoryField *> fields;
    for (const char *key : InventoryTableKeys()) {
        // Fields are looked up once by key rather than per row; the header shows each field's
        // short name.
        fields.push_back(InventoryField(QLatin1String(key)));
        header << QString::fromUtf8(fields.back()->Short);
    }
    std::vector<QStringList> rows;
    for (const auto &[key, r] : records) {
        QStringList row;
        for (const TInventoryField *f : fields) {
            // A hardware code without a model name is shown as its number.
            const QString text = f->Shown(r);
            // Only the Model column falls back to r.Hw when empty; other empty cells stay empty.
            row << (text.isEmpty() && QLatin1String(f->Key) == QLatin1String("Model") ? r.Hw : text);
        }
        rows.push_back(row);
    }
    PrintColumns(header, rows);
}

QString ReadPasswordLine()
{
    std::string line;
    std::getline(std::cin, line);
    // A trailing CR from a CRLF line is dropped so it does not become part of the password. At end
    // of input the line stays empty and an empty password is returned.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

}  // namespace cli
