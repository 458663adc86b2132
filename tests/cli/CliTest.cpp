// zvcli as a script sees it: exit codes, stdout and stderr, against zvsim.
#include "BusTarget.h"
#include "CliRunner.h"
#include "SimFixture.h"
#include "ZvVersion.h"

#include <QJsonArray>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <signal.h>

namespace {

// Runs zvcli with empty stdin, no extra environment and RunZvcli's default timeout; exitCode is -1
// when it crashed or did not finish in time.
CliRun zvcli(const QStringList &args)
{
    return RunZvcli(args);
}

// Each test gets its own simulator site. Tests on the standard site call startSite first; the
// others build their own configuration with sim.start.
class Cli : public ::testing::Test {
protected:
    // Starts one LAN device at a with three controllers listed in bus order 12, 2, 3, so tests can
    // see that output is reordered. The controller on bus 2 has the device's own MAC as its
    // serial, and only that one comes out with IsConv true.
    void startSite()
    {
        QJsonObject keyed = SimController("00-03-FF-00-00-21", 12, 10, 5, "1.3");
        // Only this controller reports keys, so its Nkey is "300" while the others keep "0".
        keyed["keys"] = 300;
        // A failed ASSERT inside this helper returns only from startSite; the calling test goes
        // on, and the failure also shows up in its later checks.
        ASSERT_TRUE(sim.start(QJsonObject{
            {"devices",
             QJsonArray{QJsonObject{{"ip", a},
                                    {"mac", "00-03-FF-1A-2B-3C"},
                                    {"hw", 6},
                                    {"fw", "4.1"},
                                    {"controllers", QJsonArray{keyed, SimController("00-03-FF-1A-2B-3C", 2, 6, 4, "4.1"),
                                                               SimController("00-03-FF-00-00-20", 3, 99, 9, "0.1")}}}}}}));
    }

    SimSiteRunner sim;
    // The fixture's tests address the device at SimAddress(2); netset tests pass the same text
    // after a backslash as --adapter.
    const QString a = SimAddress(2);
};

// Builds one expected search record with every member the JSON output carries. The twelve empty
// members and Nrasp and Nintr at "0" are the same for every controller of these sites, so only the
// ten varying members are parameters.
QJsonObject record(const QString &key, const QString &ip, const QString &bus, const QString &hw, const QString &model,
                   const QString &sid, const QString &typeAp, const QString &fw, bool isConv, const QString &nkey)
{
    QJsonObject o;
    for (const char *empty : {"GW", "MASK", "Port", "IP1", "IP2", "IP3", "IP4", "ContrName", "ContrName_HW", "ConvName",
                              "ConvId", "Adapter"})
        o[empty] = "";
    o["Nrasp"] = "0";
    o["Nintr"] = "0";
    o["Key"] = key;
    o["Ip"] = ip;
    o["BusAdr"] = bus;
    o["Hw"] = hw;
    o["Model"] = model;
    o["Sid"] = sid;
    o["TypeAp"] = typeAp;
    o["Fw"] = fw;
    o["IsConv"] = isConv;
    o["Nkey"] = nkey;
    return o;
}

TEST_F(Cli, SearchWithControllersListsTheSiteExactly)
{
    startSite();
    const CliRun r = zvcli({"search", "--ip", a, "--controllers", "--keys", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The expected order is numeric by bus address (2, 3, 12), not the simulator's 12, 2, 3 and
    // not text order, which would put 12 before 3. Key is the serial's last three bytes without
    // dashes: 00-03-FF-1A-2B-3C gives 1A2B3C. Bus 3 has hardware 99 and type 9, neither named, so
    // its Model is empty and its TypeAp is "Неизв.".
    const QJsonArray want{
        record("1A2B3C", a, "2", "6", "KD-22", "00-03-FF-1A-2B-3C", "Две двери", "4.1", true, "0"),
        record("000020", a, "3", "99", "", "00-03-FF-00-00-20", "Неизв.", "0.1", false, "0"),
        record("000021", a, "12", "10", "KD-12 v2 (STM)", "00-03-FF-00-00-21", "Лифт", "1.3", false, "300"),
    };
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array(), want) << r.out.toStdString();
    // The count goes to stderr; stdout holds only the JSON array that fromJson parses.
    EXPECT_TRUE(r.err.contains("Найдено контроллеров: 3"));
}

// The terminal table's cells, cut at the places where its captions begin.
std::vector<QStringList> tableCells(const QString &out, QStringList &header)
{
    // SkipEmptyParts drops the empty piece after the final newline, so lines.last() is the last
    // printed line.
    QStringList lines = out.split('\n', Qt::SkipEmptyParts);
    // The closing record count is not a table row and would otherwise be read as one more data
    // row.
    if (!lines.isEmpty() && lines.last().startsWith(QStringLiteral("Записей:")))
        lines.removeLast();
    std::vector<qsizetype> starts;
    const QString head = lines.value(0);
    // A column starts at index 0 or at a non-space preceded by two spaces, so a single space
    // inside a caption such as "Серийный номер" does not split it. For a header "Lan  IP" the
    // starts are 0 and 5.
    for (qsizetype i = 0; i < head.size(); ++i)
        if (head[i] != ' ' && (i == 0 || (head[i - 1] == ' ' && i >= 2 && head[i - 2] == ' ')))
            starts.push_back(i);
    std::vector<QStringList> rows;
    for (const QString &line : lines) {
        QStringList cells;
        for (size_t c = 0; c < starts.size(); ++c) {
            // A cell runs from its column's start to the next column's start, and the last cell
            // runs to the end of the line; trimmed() removes the padding. Text that spills past
            // the next start is cut there.
            const qsizetype end = c + 1 < starts.size() ? starts[c + 1] : line.size();
            cells << line.mid(starts[c], end - starts[c]).trimmed();
        }
        rows.push_back(cells);
    }
    // The output must have at least a header line; the header row is returned through header and
    // removed from the data rows.
    header = rows.front();
    rows.erase(rows.begin());
    return rows;
}

// Runs the same search once per output format against one unchanged site, so all three outputs
// must describe the same three controllers.
TEST_F(Cli, TableCsvAndJsonShowTheSameRecordsColumnForColumn)
{
    startSite();
    const QStringList search = {"search", "--ip", a, "--controllers", "--keys"};
    const CliRun json = zvcli(search + QStringList{"--json"});
    const CliRun table = zvcli(search);
    const CliRun csv = zvcli(search + QStringList{"--csv"});
    for (const CliRun *r : {&json, &table, &csv})
        ASSERT_EQ(r->exitCode, 0) << r->err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(json.out.toUtf8()).array();
    ASSERT_EQ(records.size(), 3);

    // The table: one caption per JSON member; a hardware code without a model name shows as its number.
    const std::pair<const char *, const char *> captions[] = {
        {"Lan", "IsConv"}, {"IP", "Ip"}, {"Шина", "BusAdr"}, {"Модель", "Model"}, {"Серийный номер", "Sid"},
        {"Тип ТД", "TypeAp"}, {"Прошивка", "Fw"}, {"Ключей", "Nkey"}, {"Маска", "MASK"}, {"Шлюз", "GW"},
        {"Интерфейс", "Adapter"}};
    QStringList header;
    // Each table column is checked against the JSON member that the caption pairs name, row by row
    // in the JSON's order.
    const std::vector<QStringList> rows = tableCells(table.out, header);
    ASSERT_EQ(header.size(), qsizetype(std::size(captions))) << table.out.toStdString();
    ASSERT_EQ(rows.size(), size_t(records.size()));
    for (qsizetype c = 0; c < header.size(); ++c) {
        EXPECT_EQ(header[c], QString::fromUtf8(captions[c].first));
        const QString key = QString::fromUtf8(captions[c].second);
        for (qsizetype i = 0; i < records.size(); ++i) {
            const QJsonObject rec = records[i].toObject();
            // The LAN flag shows as "+" when true and as an empty cell when false; every other
            // caption shows its member's text as is.
            QString want = key == "IsConv" ? (rec["IsConv"].toBool() ? "+" : "") : rec[key].toString();
            if (key == "Model" && want.isEmpty())
                want = rec["Hw"].toString();
            EXPECT_EQ(rows[size_t(i)][c], want) << key.toStdString() << " row " << i;
        }
    }
    // Row 1 is the controller on bus 3, and column 3 is Модель.
    EXPECT_EQ(rows[1][3], "99");  // hardware code 99 names no model

    // The CSV: columns named as the JSON members, the LAN flag as true/false.
    QStringList lines = csv.out.split("\r\n", Qt::SkipEmptyParts);
    // One header line plus one line per record; SkipEmptyParts drops the piece after the final
    // CRLF.
    ASSERT_EQ(lines.size(), records.size() + 1);
    // A byte order mark at the start of the header would make the first column's name miss its
    // JSON member; remove() leaves a header without one unchanged.
    lines[0].remove(QChar(0xFEFF));
    const QStringList columns = lines[0].split(';');
    for (qsizetype i = 0; i < records.size(); ++i) {
        const QStringList cells = lines[i + 1].split(';');
        ASSERT_EQ(cells.size(), columns.size());
        const QJsonObject rec = records[i].toObject();
        for (qsizetype c = 0; c < columns.size(); ++c) {
            // Members are looked up by column name, so the CSV's column order need not follow the
            // JSON's.
            const QJsonValue v = rec.value(columns[c]);
            // A bool member is printed as true or false here, unlike the table's "+" and empty
            // cell.
            const QString want = v.isBool() ? (v.toBool() ? "true" : "false") : v.toString();
            EXPECT_EQ(cells[c], want) << columns[c].toStdString() << " row " << i;
        }
    }
}

// search --controllers and info keep one rule: a controller that did not tell what was
// asked (its information, with --keys its key counts) fails the command, even when the
// others did.
TEST_F(Cli, SearchAndInfoFailWhenAnyControllerDidNotTellWhatWasAsked)
{
    // Each case restarts the site with two controllers, the one on bus 12 silent to the listed
    // commands. Both search --controllers and info are run with the same expectations. In the last
    // case the controller ignores command 9, but since --keys is not given nothing it was asked
    // goes unanswered, so the exit code is 0.
    const struct {
        const char *what;
        QJsonArray silentCommands;  // of the controller on bus 12; the one on bus 3 answers all
        bool keys;
        int exitCode;
        const char *line;
    } cases[] = {
        {"both told everything", {}, true, 0, nullptr},
        {"one gave no information", {4}, false, 1, "Контроллер %1=12 не ответил"},
        {"one gave no key counts", {9}, true, 1, "Контроллер %1=12 не сообщил число ключей"},
        {"key counts not asked", {9}, false, 0, nullptr},
    };
    for (const auto &c : cases) {
        QJsonObject mute = SimController("00-03-FF-00-00-21", 12);
        mute["silentCommands"] = c.silentCommands;
        // The site is rebuilt for every case because silentCommands is part of the start
        // configuration.
        sim.stop();
        ASSERT_TRUE(sim.start(QJsonObject{
            {"devices", QJsonArray{QJsonObject{{"ip", a},
                                               {"mac", "00-03-FF-1A-2B-3C"},
                                               {"controllers", QJsonArray{SimController("00-03-FF-00-00-20", 3), mute}}}}}}));
        const QStringList keys = c.keys ? QStringList{"--keys"} : QStringList{};
        // info names the same two controllers as IP=bus, so both commands ask the same
        // controllers.
        for (const QStringList &args : {QStringList{"search", "--ip", a, "--controllers"} + keys,
                                        QStringList{"info", a + "=3", a + "=12"} + keys}) {
            const CliRun r = zvcli(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << c.what << ": " << args.join(' ').toStdString() << "\n"
                                              << r.err.toStdString();
            if (c.line) {
                // %1 becomes the device address, so the line names the silent controller as
                // address=12.
                EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.line).arg(a))) << c.what << ": " << r.err.toStdString();
            }
            // Even when the command exits 1, the answering controller's record is still printed on
            // stdout.
            EXPECT_TRUE(r.out.contains("00-03-FF-00-00-20")) << c.what;  // the one that answered is listed
        }
    }
    // Nobody told anything: said once more in so many words.
    QJsonObject mute = SimController("00-03-FF-00-00-21", 12);
    // This time only the silent controller is on the device, so no controller answers at all.
    mute["silentCommands"] = QJsonArray{4};
    sim.stop();
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices", QJsonArray{QJsonObject{{"ip", a}, {"mac", "00-03-FF-1A-2B-3C"}, {"controllers", QJsonArray{mute}}}}}}));
    const CliRun r = zvcli({"search", "--ip", a, "--controllers"});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // The controller is still counted as found, even though it told nothing.
    EXPECT_TRUE(r.err.contains("Найдено контроллеров: 1"));
    EXPECT_TRUE(r.err.contains("Ни один контроллер не сообщил свои данные"));
}

// The simulator duplicates every reply, yet each controller must appear exactly once: two records,
// sorted by bus, the same as without the fault.
TEST_F(Cli, SearchWithControllersUnderDuplicatedRepliesListsTheSiteExactly)
{
    QJsonObject keyed = SimController("00-03-FF-00-00-21", 12, 10, 5, "1.3");
    keyed["keys"] = 300;
    ASSERT_TRUE(sim.start(QJsonObject{
        {"devices", QJsonArray{QJsonObject{{"ip", a},
                                           {"mac", "00-03-FF-1A-2B-3C"},
                                           {"faults", QJsonObject{{"duplicateReplies", true}}},
                                           {"controllers", QJsonArray{keyed, SimController("00-03-FF-00-00-20", 3, 99, 9, "0.1")}}}}}}));
    const CliRun r = zvcli({"search", "--ip", a, "--controllers", "--keys", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray want{
        record("000020", a, "3", "99", "", "00-03-FF-00-00-20", "Неизв.", "0.1", false, "0"),
        record("000021", a, "12", "10", "KD-12 v2 (STM)", "00-03-FF-00-00-21", "Лифт", "1.3", false, "300"),
    };
    EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).array(), want) << r.out.toStdString();
}

// The three --ip values are a CIDR block, a dash range and a single address, searched with four
// workers.
TEST_F(Cli, SearchOverSeveralRangesAsksEveryAddressOnceAndListsWhatAnswered)
{
    startSite();
    // The device's address lies in both ranges; it is asked once.
    const CliRun r = zvcli({"search", "--ip", SimAddress(0) + "/29", "--ip", SimAddress(2) + "-" + SimAddress(20),
                            "--ip", SimAddress(40), "--workers", "4", "--controllers", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray list = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(list.size(), 3) << r.out.toStdString();
    // The simulator logs each request it receives; counting those with this text shows how many
    // times the device was asked.
    int requests = 0;
    for (const QJsonValue &d : sim.device(0).value("received").toArray())
        requests += d.toString().toUpper() == "5A56" ? 1 : 0;  // "ZV"
    EXPECT_EQ(requests, 1);

    // A /19 block spans 2^13 = 8192 addresses, more than the 4096 allowed. A range with no end and
    // zero workers are refused too, each with exit 2 like any bad input.
    for (const QStringList &bad : {QStringList{"--ip", SimAddress(0) + "/19"}, QStringList{"--ip", "127.0.0.1-"},
                                   QStringList{"--ip", SimAddress(2), "--workers", "0"}}) {
        const CliRun refused = zvcli(QStringList{"search"} + bad);
        EXPECT_EQ(refused.exitCode, 2) << bad.join(' ').toStdString();
    }
    // Five addresses where nothing answers: a search that finds nothing exits 1, not 0 and not the
    // 2 of refused input.
    const CliRun silent = zvcli({"search", "--ip", SimAddress(100) + "-" + SimAddress(104)});
    EXPECT_EQ(silent.exitCode, 1);
}

TEST_F(Cli, SearchOfASilentAddressFails)
{
    startSite();
    // A search of one address where no device answers exits 1.
    const CliRun r = zvcli({"search", "--ip", SimAddress(9)});
    EXPECT_EQ(r.exitCode, 1);
}

TEST_F(Cli, InfoKeepsArgumentOrderAndFailsWhenAControllerIsSilent)
{
    startSite();
    // The controllers are given as bus 12, then bus 2, and the JSON keeps that order instead of
    // sorting by bus as search does.
    const CliRun r = zvcli({"info", "--json", a + "=12", a + "=2"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray records = QJsonDocument::fromJson(r.out.toUtf8()).array();
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].toObject()["BusAdr"], "12");
    EXPECT_EQ(records[0].toObject()["Hw"], "10");
    EXPECT_EQ(records[1].toObject()["Sid"], "00-03-FF-1A-2B-3C");

    // Bus 77 has no controller; the one that answers does not make the command succeed.
    const CliRun silent = zvcli({"info", a + "=2", a + "=77"});
    EXPECT_EQ(silent.exitCode, 1);
    EXPECT_TRUE(silent.err.contains("=77 не ответил")) << silent.err.toStdString();
}

// No simulator is started here. Each case must exit 2, name its fault on stderr (compared ignoring
// case) and write nothing to stdout.
TEST(CliRefusals, BadInputIsRefusedWithAClearMessageAndNothingSent)
{
    const QString mac = "00-03-FF-1A-2B-3C";
    // The adapter is given as a backslash plus an address, the same form the search CSV prints in
    // its Adapter column.
    const QString dev = "\\" + SimAddress(2);
    // The cases include an address with a leading zero, a /19 range of 8192 addresses, a range
    // given end first, and bus addresses 0, 256 and 300. Gateway checks cover one outside the
    // subnet (refused unless --force) and one equal to the device's own address (refused even with
    // --force).
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"search", "--ip", "1.2.3"}, "Неправильный формат IP адреса"},
        {{"search", "--ip", "01.2.3.4"}, "Неправильный формат IP адреса"},
        {{"search", "--bogus"}, "bogus"},
        {{"search", "--ip", "127.0.0.0/19"}, "Диапазон больше 4096 адресов: \"127.0.0.0/19\""},
        {{"search", "--ip", "127.0.16.30-127.0.16.1"}, "Начало диапазона больше его конца: \"127.0.16.30-127.0.16.1\""},
        // Addresses that no one device owns are never a target.
        {{"search", "--ip", "255.255.255.255"}, "Неправильный формат IP адреса: \"255.255.255.255\""},
        {{"search", "--ip", "224.0.0.1"}, "Неправильный формат IP адреса: \"224.0.0.1\""},
        {{"info", "255.255.255.255=1"}, "Неправильный формат IP адреса: \"255.255.255.255\""},
        {{"info", "+239.255.255.250=1"}, "Неправильный формат IP адреса: \"239.255.255.250\""},
        {{"info"}, "IP=BUS"},
        {{"info", "1.2.3.4"}, "IP=АДРЕС"},
        {{"info", "1.2.3.4=0"}, "IP=АДРЕС"},
        {{"info", "1.2.3.4=256"}, "IP=АДРЕС"},
        {{"info", "+1.2.3.4=300"}, "IP=АДРЕС"},
        // The one rule and the one message of a bus address at every door.
        {{"info", "1.2.3.4=0"}, BusAddressFault("0")},
        {{"info", "1.2.3.4=+5"}, BusAddressFault("+5")},
        {{"info", "1.2.3.4= 5"}, BusAddressFault(" 5")},
        {{"reboot", "1.2.3.4=256"}, BusAddressFault("256")},
        {{"netset", "--mac", "00-03-FF-1A-2B", "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1"},
         "MAC"},
        {{"netset", "--mac", mac, "--adapter", "127.0.0.2", "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1"},
         "интерфейс"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.256", "--mask", "255.0.0.0", "--gw", "10.0.0.1"},
         "Неправильный формат IP адреса"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.0.0.0"}, "--gw"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1",
          "--ip3", "x"},
         "Неправильный формат IP адреса"},
        {{"frobnicate"}, "unknown command"},
        // Settings that would lock the device out of reach.
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.0.255.0", "--gw", "0.0.0.0"},
         "Настройки для 00-03-FF-1A-2B-3C не отправлены: 255.0.255.0 не является маской подсети"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.255", "--mask", "255.255.255.0", "--gw", "0.0.0.0"},
         "широковещательным"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gw", "10.0.1.1"},
         "шлюз 10.0.1.1 вне подсети 10.0.0.2/255.255.255.0 (--force"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.255.255.0", "--gw", "10.0.0.2",
          "--force"},
         "совпадает с адресом"},
        {{"netset", "--mac", mac, "--adapter", dev, "--ip", "10.0.0.2", "--mask", "255.0.0.0", "--gw", "10.0.0.1",
          "--confirm-timeout", "soon"},
         "soon"},
    };
    for (const auto &[args, message] : cases) {
        const CliRun r = zvcli(args);
        EXPECT_EQ(r.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(message, Qt::CaseInsensitive))
            << args.join(' ').toStdString() << ": " << r.err.toStdString();
        // A refusal writes only to stderr.
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
}

TEST_F(Cli, SearchNamesALanDeviceWhoseBusAnswersWithoutControllers)
{
    const QString empty = SimAddress(3);
    // The device is given no controllers list, so its bus answers but holds no controllers.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{{"ip", empty}, {"mac", "00-03-FF-00-00-03"}}}}}));
    // A finding, not a failed search: its exit code is the search's own.
    const CliRun r = zvcli({"search", "--ip", empty, "--controllers"});
    // The note must appear exactly once; the exit code is not checked here.
    EXPECT_EQ(r.err.count(QStringLiteral("За устройством %1 контроллеры не найдены").arg(empty)), 1)
        << r.err.toStdString();
    // The command counted under this key must reach the device exactly once.
    EXPECT_EQ(sim.device(0).value("cmdCounts").toObject().value("std.3.0").toInt(), 1);
}

TEST_F(Cli, NetsetMovesTheDevice)
{
    startSite();
    const QString moved = SimAddress(5);
    // The MAC is given in lower case yet matches the device's upper-case one, and the result line
    // prints it in upper case.
    const CliRun r = zvcli({"netset", "--mac", "00-03-ff-1a-2b-3c", "--adapter", "\\" + a, "--ip", moved, "--mask",
                         "255.0.0.0", "--gw", "127.0.0.1", "--ip1", "127.0.0.1"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    const QJsonArray taken = sim.device(0).value("settingsTaken").toArray();
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0].toObject()["ip"], moved);
    EXPECT_EQ(taken[0].toObject()["ip1"], "127.0.0.1");
    EXPECT_EQ(taken[0].toObject()["ip2"], "255.255.255.255");
    // outLines() skips empty lines, so last() is the final status: confirmed at the new address.
    EXPECT_EQ(r.outLines().last(), "00-03-FF-1A-2B-3C: Подтверждено");
}

TEST(CliNetset, ExitSaysWhetherTheDeviceWasConfirmedAtItsNewAddress)
{
    SimSiteRunner sim;
    const QString a = SimAddress(2), b = SimAddress(3), c = SimAddress(4);
    // The third device runs with ignoresSettings. It still logs each settings packet in
    // settingsTaken, yet netset hears nothing from it at the new address.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{
        QJsonObject{{"ip", a}, {"mac", "00-03-FF-00-00-01"}},
        QJsonObject{{"ip", b}, {"mac", "00-03-FF-00-00-02"}},
        QJsonObject{{"ip", c}, {"mac", "00-03-FF-00-00-03"}, {"ignoresSettings", true}},
    }}}));
    // All four netset calls append to one journal in a temporary directory that is removed when
    // dir goes out of scope.
    QTemporaryDir dir;
    const QString journal = dir.filePath("journal.jsonl");
    auto netset = [&](const QString &mac, const QString &from, const QString &ip, const QString &mask,
                      const QString &gw, const QStringList &more = {}) {
        return zvcli(QStringList{"netset", "--journal", journal, "--mac", mac, "--adapter", "\\" + from, "--ip", ip,
                                 "--mask", mask, "--gw", gw} + more);
    };

    // Moving device 0 to b, where another device already answers, fails with exit 1 before any
    // settings are sent: device 0 logs none and stdout stays empty.
    const CliRun taken = netset("00-03-FF-00-00-01", a, b, "255.0.0.0", "0.0.0.0");
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_TRUE(taken.err.contains(QStringLiteral("Адрес %1 уже занят устройством 00-03-FF-00-00-02").arg(b)))
        << taken.err.toStdString();
    EXPECT_TRUE(taken.out.isEmpty());
    EXPECT_TRUE(sim.device(0).value("settingsTaken").toArray().isEmpty());

    // The 0.7-second confirm timeout keeps the wait short. The settings are sent but no answer
    // comes from the new address, so the exit code is 1.
    const CliRun ignored = netset("00-03-FF-00-00-03", c, SimAddress(6), "255.0.0.0", "0.0.0.0",
                                  {"--confirm-timeout", "0.7"});
    EXPECT_EQ(ignored.exitCode, 1);
    EXPECT_EQ(ignored.outLines().last(), "00-03-FF-00-00-03: Нет ответа по новому адресу");
    // With neither confirmation nor probe, zvcli only reports the send and exits 0. Device 2 has
    // then taken settings twice, once per attempt.
    const CliRun unconfirmed = netset("00-03-FF-00-00-03", c, SimAddress(6), "255.0.0.0", "0.0.0.0",
                                      {"--no-confirm", "--no-probe"});
    EXPECT_EQ(unconfirmed.exitCode, 0);
    EXPECT_EQ(unconfirmed.outLines().size(), 1);  // sent, nothing more is known
    EXPECT_EQ(sim.device(2).value("settingsTaken").toArray().size(), 2);

    const QString outside = "127.254.254.1";
    // The gateway lies outside the /24 around SimAddress(5), which is refused without --force;
    // with --force it reaches the device unchanged.
    const CliRun forced = netset("00-03-FF-00-00-01", a, SimAddress(5), "255.255.255.0", outside, {"--force"});
    EXPECT_EQ(forced.exitCode, 0) << forced.err.toStdString();
    EXPECT_EQ(forced.outLines().last(), "00-03-FF-00-00-01: Подтверждено");
    EXPECT_EQ(sim.device(0).value("settingsTaken").toArray().at(0).toObject().value("gw").toString(), outside);

    // One journal record per attempt, with what became of it.
    QFile file(journal);
    // The journal holds one JSON object per line, in the order of the attempts.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QList<QJsonObject> records;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            records << QJsonDocument::fromJson(line).object();
    // Four attempts give four lines; the refused attempt is journaled too, with result failed.
    ASSERT_EQ(records.size(), 4);
    // The unconfirmed send counts as ok, the same as a confirmed one.
    const QStringList results{"failed", "no-answer", "ok", "ok"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i].value("op").toString(), "netset") << i;
        EXPECT_EQ(records[i].value("result").toString(), results[i]) << i;
        EXPECT_EQ(records[i].value("tool").toString(), "zvcli") << i;
    }
    EXPECT_EQ(records[0].value("ip").toString(), a);
    EXPECT_EQ(records[0].value("sid").toString(), "00-03-FF-00-00-01");
    // after holds the requested settings in the form ip/mask gateway.
    EXPECT_EQ(records[0].value("after").toString(), b + "/255.0.0.0 0.0.0.0");
    EXPECT_EQ(records[0].value("text").toString(), QStringLiteral("Адрес %1 уже занят устройством 00-03-FF-00-00-02").arg(b));
    EXPECT_EQ(records[3].value("text").toString(), "Подтверждено");
}

TEST(CliInterrupt, CtrlCStopsAFlashLikeTheWindowsStop)
{
    SimSiteRunner sim;
    const QString ip = SimAddress(2);
    // latencyMs 2 delays each reply, which keeps the transfer running long enough to interrupt.
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                                      {"ip", ip},
                                                      {"mac", "00-03-FF-AA-00-02"},
                                                      {"faults", QJsonObject{{"latencyMs", 2}}},
                                                      {"controllers", QJsonArray{SimController("00-03-FF-00-00-02", 1)}},
                                                  }}}}));
    // Long enough (about half a minute at this latency) that only the interrupt ends it.
    const QString file = sim.dir() + "/fw.bin";
    // The firmware file is 100004 bytes of a single repeated byte value, written into the
    // simulator's directory.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(100004, '\x5A'));
    f.close();

    // zvcli is started directly rather than through RunZvcli, because the test must signal it
    // while it is still running.
    QProcess p;
    p.start(BuiltProgram("zvcli"), {"flash", "--firmware", file, ip + "=1"});
    QByteArray out;
    // Reads until the first "0%" progress text appears, waiting at most 10 seconds for each chunk;
    // a timed-out wait ends the loop, and the ASSERT below catches it.
    while (!out.contains("0%") && p.waitForReadyRead(10000))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.contains("0%")) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    // SIGINT must end the process on its own within 15 seconds: a normal exit with exit code 1,
    // not a kill by the signal.
    ASSERT_TRUE(p.waitForFinished(15000));
    out += p.readAllStandardOutput();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 1);
    // Stopped well before the end: the last status is the stop, or the error of the
    // exchange that the stop cut short — never "Завершено".
    const QStringList lines = QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
    // Only the final status line is checked; earlier lines are progress.
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last() == ip + "=1: Операция прервана" || lines.last() == ip + "=1: Завершено c ошибкой")
        << out.toStdString();
}

}  // namespace

TEST_F(Cli, VersionAndTheCsvOfLanDevices)
{
    const CliRun v = zvcli({"--version"});
    EXPECT_EQ(v.exitCode, 0);
    // --version writes the program name and ZV_VERSION as one line on stdout.
    EXPECT_EQ(v.out, "zvcli " ZV_VERSION "\n");
    // --json and --csv cannot be used together: exit 2, like any refused input, checked before any
    // site is running.
    EXPECT_EQ(zvcli({"search", "--json", "--csv"}).exitCode, 2);

    startSite();
    // Without --controllers the search lists LAN devices only: a header, then one row per device,
    // each line ending in CRLF.
    const CliRun r = zvcli({"search", "--ip", a, "--csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err.toStdString();
    // The columns of the window's settings tab, named as the JSON fields.
    EXPECT_EQ(r.out, "Ip;MASK;GW;Model;Sid;Fw;Adapter\r\n" + a + ";255.255.255.0;0.0.0.0;KD-22;00-03-FF-1A-2B-3C;4.1;\\" + a
                         + "\r\n");
}
