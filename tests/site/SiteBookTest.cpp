// Snapshots of a site in their files, the names they may have, and the visits the
// journal holds.
#include "Folders.h"
#include "SiteSnapshot.h"
#include "SiteVisits.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <latch>
#include <set>
#include <thread>

namespace {

// Builds a snapshot with one LAN device and two controllers: the first controller has every field
// set, and the second names only its target at bus 4. Round trips therefore cover both filled and
// empty optional fields.
TSiteSnapshot sample(const QString &site, const QDateTime &time)
{
    TSiteSnapshot s;
    s.Site = site;
    s.Time = time;
    s.Lans = {TSiteLan{.Mac = TMac::Parse("00-03-FF-10-00-02"),
                       .Ip = *TIpv4::Parse("127.0.0.2"),
                       .Mask = TIpv4::Parse("255.255.255.0"),
                       .Gw = TIpv4::Parse("127.0.0.1"),
                       .Hw = "1",
                       .Fw = "3.2",
                       .Adapter = "\\127.0.0.2"}};
    // The second controller has no serial, versions or counts, which is the form a controller
    // takes when only its address and bus are known.
    s.Controllers = {TSiteController{.Target = TTarget{*TIpv4::Parse("127.0.0.2"), 3, true},
                                     .Serial = TSerial::Parse("00-03-FF-00-10-03"),
                                     .Hw = "6",
                                     .TypeAp = "Турникет",
                                     .Fw = "2.15",
                                     .Keys = 1520,
                                     .Nrasp = 3,
                                     .Nintr = 1},
                     TSiteController{.Target = TTarget{*TIpv4::Parse("127.0.0.2"), 4}}};
    return s;
}

// Returns empty bytes when the file cannot be opened. A missing file then shows up as a failed
// comparison rather than a crash.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// SiteNameFault returns a reason for a refused name and an empty string for an accepted one. The
// refused set covers empty and blank names, parent references, path separators, absolute and drive
// forms, leading dots and spaces, a trailing dot, control characters, characters reserved in file
// names, and '@', which the command line uses to join a site to a time.
TEST(SiteName, NamesThatCouldLeadOutOfTheSiteBookOrHideAreRefused)
{
    for (const char *bad : {"", "   ", "..", "../etc", "a/../../b", "a/b", "a\\b", "/abs", ".hidden", "trailing.",
                            " lead", "tab\there", "new\nline", "bell\x07", "del\x7f", "c:", "a*b", "a?b", "a|b",
                            "a<b>", "q\"uote", "at@time"})
        EXPECT_FALSE(SiteNameFault(QString::fromUtf8(bad)).isEmpty()) << bad;
    // A name of 101 characters is refused, so the length limit lies below that.
    EXPECT_FALSE(SiteNameFault(QString(101, u'x')).isEmpty());
    // U+202E reverses how the rest of the name is displayed, so a name could show differently from
    // what it holds.
    EXPECT_FALSE(SiteNameFault(QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b")).isEmpty()) << "a direction override";
    // Cyrillic letters, an inner space, a hyphen, an inner dot, an underscore, the number sign and
    // a single character are all accepted.
    for (const char *good : {"Склад 3", "office-2.b", "Объект_№7", "x"})
        EXPECT_TRUE(SiteNameFault(QString::fromUtf8(good)).isEmpty()) << good;
}

// The time carries milliseconds and an offset, so both comparisons also check that these survive.
// The snapshot goes first through JSON alone, then through a file.
TEST(SiteSnapshotFile, ASnapshotReadsBackAsItWasWritten)
{
    const TSiteSnapshot s = sample("Склад 3", QDateTime::fromString("2026-12-13T10:15:30.250+03:00", Qt::ISODateWithMs));
    const auto back = SnapshotFromJson(SnapshotJson(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
    // SaveSnapshot returns the written path on success, so the test can check that the file lands
    // in the site's own folder.
    const auto path = SaveSnapshot(s);
    ASSERT_TRUE(path);
    EXPECT_TRUE(path->startsWith(SiteBookFolder() + "/Склад 3/")) << path->toStdString();
    // std::nullopt asks for the latest snapshot of the site.
    const auto loaded = LoadSnapshot("Склад 3", std::nullopt);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, s);
}

TEST(SiteSnapshotFile, ALanDeviceWithoutAGatewayReadsBackWithItsZeroGateway)
{
    // A device without a gateway reports 0.0.0.0: no address an operator may type, but a value.
    TSiteSnapshot s = sample("Склад 3", QDateTime::fromString("2026-12-13T10:15:30.250+03:00", Qt::ISODateWithMs));
    // Gw is optional, and here it is set to a present zero address. The round trip must keep it
    // present and zero rather than read it back as absent.
    s.Lans[0].Gw = TIpv4{};
    const auto back = SnapshotFromJson(SnapshotJson(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
}

// a and b share one time, and b differs from a by having one controller fewer. later is thirty
// days on and has no LAN devices, so each load can be told apart by its counts.
TEST(SiteSnapshotFile, ASnapshotIsNeverWrittenOverAndEachIsFoundByItsTime)
{
    const QDateTime first = QDateTime::fromString("2026-11-01T09:00:00.000", Qt::ISODateWithMs);
    TSiteSnapshot a = sample("Объект", first);
    TSiteSnapshot b = a;
    b.Controllers.pop_back();
    TSiteSnapshot later = sample("Объект", first.addDays(30));
    later.Lans.clear();
    const auto pa = SaveSnapshot(a);
    const QByteArray bytes = readAll(*pa);
    // The same time again must give a new path and must leave a's file byte for byte as it was.
    const auto pb = SaveSnapshot(b);  // the same millisecond
    const auto pl = SaveSnapshot(later);
    ASSERT_TRUE(pa && pb && pl);
    EXPECT_NE(*pa, *pb);
    EXPECT_EQ(readAll(*pa), bytes);
    EXPECT_EQ(SiteSnapshots("Объект").size(), 3u);
    EXPECT_TRUE(SiteNames().contains("Объект"));

    // Without a time the latest snapshot is loaded: later, with zero LAN devices.
    EXPECT_EQ(LoadSnapshot("Объект", std::nullopt)->Lans.size(), 0u);
    // A day between the two times resolves to its last millisecond, and that picks the same-time
    // pair. Of the pair, b was saved second and wins, which is why one controller is expected.
    EXPECT_EQ(LoadSnapshot("Объект", ParseSiteTime("2026-11-15"))->Controllers.size(), 1u) << "the later of one time";
    EXPECT_EQ(LoadSnapshot("Объект", ParseSiteTime("2026-12-01T09:00"))->Lans.size(), 0u);
    QString why;
    // A moment before every snapshot loads nothing and reports why.
    EXPECT_FALSE(LoadSnapshot("Объект", ParseSiteTime("2026-10-31"), &why));
    EXPECT_TRUE(why.contains("Нет снимка")) << why.toStdString();
    // An unknown site and a refused name both fail to load.
    EXPECT_FALSE(LoadSnapshot("Другой", std::nullopt, &why));
    EXPECT_FALSE(LoadSnapshot("../Объект", std::nullopt, &why));
}

TEST(SiteSnapshotFile, SnapshotsOfOneMillisecondSavedAtOnceEachKeepTheirOwnWholeFile)
{
    // Two windows or a window and zvcli saving the same site in the same millisecond: no
    // check of a name before writing can keep one from replacing the other.
    constexpr int Savers = 16;
    // All sixteen snapshots carry this one time, so their file names would collide if the time
    // alone decided them.
    const QDateTime at = QDateTime::fromString("2026-11-02T09:00:00.000", Qt::ISODateWithMs);
    std::vector<TSiteSnapshot> saved;
    for (int i = 0; i < Savers; ++i) {
        saved.push_back(sample("Одновременно", at));
        // Buses 10 to 25 fit in uint8_t and give each saver's snapshot a mark of its own.
        saved.back().Controllers.back().Target.Bus = static_cast<uint8_t>(10 + i);  // which saver wrote it
    }
    std::vector<std::optional<QString>> paths(Savers);
    // The latch releases every thread only once all sixteen have arrived, so the saves overlap as
    // closely as the scheduler allows.
    std::latch start(Savers);
    std::vector<std::thread> savers;
    for (int i = 0; i < Savers; ++i)
        savers.emplace_back([&, i] {
            start.arrive_and_wait();
            paths[i] = SaveSnapshot(saved[i]);
        });
    for (std::thread &t : savers)
        t.join();

    std::set<QString> distinct;
    for (int i = 0; i < Savers; ++i) {
        // Every save must succeed, return its own path, and leave a file holding exactly the
        // snapshot that saver passed in.
        ASSERT_TRUE(paths[i]) << i;
        distinct.insert(*paths[i]);
        const auto back = SnapshotFromJson(QJsonDocument::fromJson(readAll(*paths[i])).object());
        ASSERT_TRUE(back) << paths[i]->toStdString();
        // The bus address says which saver wrote what the file holds.
        EXPECT_EQ(back->Controllers.back().Target.Bus, saved[i].Controllers.back().Target.Bus) << paths[i]->toStdString();
        EXPECT_TRUE(*back == saved[i]) << paths[i]->toStdString();
    }
    EXPECT_EQ(distinct.size(), size_t(Savers));
    // Only the snapshots are left in the folder: no temporary file stays behind.
    EXPECT_EQ(QDir(SiteBookFolder() + "/Одновременно").entryList(QDir::Files | QDir::Hidden).size(), Savers);
    EXPECT_EQ(SiteSnapshots("Одновременно").size(), size_t(Savers));
}

TEST(SiteSnapshotFile, ARefusedNameWritesNothingAndALinkedSiteFolderIsNotFollowed)
{
    QString why;
    // A refused name fails with a reason, and nothing appears where "../outside" would have led.
    EXPECT_FALSE(SaveSnapshot(sample("../outside", QDateTime::currentDateTime()), &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(DataFolder() + "/outside"));

    // A site folder that is a link to elsewhere is neither written nor read.
    const QString elsewhere = DataFolder() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(SiteBookFolder()));
    // On Unix QFile::link makes a symbolic link, so the site folder "linked" points outside the
    // site book. Saving to it must fail and leave the target empty.
    ASSERT_TRUE(QFile::link(elsewhere, SiteBookFolder() + "/linked"));
    EXPECT_FALSE(SaveSnapshot(sample("linked", QDateTime::currentDateTime())));
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
}

// Each case changes one field of one entry in an otherwise valid snapshot. The read must then fail
// and give a reason.
TEST(SiteSnapshotFile, AFileOfAnotherFormIsRefusedNamingWhat)
{
    const QJsonObject good = SnapshotJson(sample("x", QDateTime::currentDateTime()));
    struct Case {
        const char *what;
        const char *member;
        int index;
        const char *field;
        QJsonValue value;
    };
    // The bad values are a MAC that is too short, an octet above 255, a mask that is not an
    // address, a bus of 256 (out of byte range), a serial that is too short, a negative key count,
    // and a key count given as text.
    const Case cases[] = {
        {"MAC", "lanDevices", 0, "mac", "00-03-FF-10-00"},
        {"address", "lanDevices", 0, "ip", "300.1.1.1"},
        {"mask", "lanDevices", 0, "mask", "nonsense"},
        {"bus", "controllers", 0, "bus", 256},
        {"serial", "controllers", 0, "serial", "00-03"},
        {"keys", "controllers", 0, "keys", -1},
        {"keys text", "controllers", 0, "keys", "12"},
    };
    for (const Case &c : cases) {
        // QJsonObject and QJsonArray hold nested values as copies. Each level is therefore edited
        // and then written back outward: the entry into the list, the list into the object.
        QJsonObject o = good;
        QJsonArray list = o.value(c.member).toArray();
        QJsonObject entry = list.at(c.index).toObject();
        entry[c.field] = c.value;
        list[c.index] = entry;
        o[c.member] = list;
        QString why;
        EXPECT_FALSE(SnapshotFromJson(o, &why)) << c.what;
        EXPECT_FALSE(why.isEmpty()) << c.what;
    }
    QJsonObject noTime = good;
    noTime.remove("time");
    // A snapshot without its time is refused as well.
    EXPECT_FALSE(SnapshotFromJson(noTime));
}

TEST(SiteSnapshotRecords, TheSearchsRecordsBecomeTypedDevicesAndTheListsControllersBringTheirLanDevices)
{
    TControllerDict lans;
    TControllerData lan;
    lan.Ip = TIpv4::Parse("127.0.0.2");
    lan.Sid = TSerial::Parse("00-03-FF-10-00-02");
    lan.Lan->MASK = TIpv4::Parse("255.255.255.0");
    lan.Lan->GW = TIpv4::Parse("127.0.0.1");
    lan.Lan->Adapter = TAdapter{"", "127.0.0.2"};
    lan.Hw = "1";
    lan.Fw = "3.2";
    lan.IsConv = true;
    lans["100002"] = lan;
    TControllerDict controllers;
    TControllerData c;
    c.Ip = TIpv4::Parse("127.0.0.2");
    c.BusAdr = 3;
    c.Sid = TSerial::Parse("00-03-FF-00-10-03");
    c.Hw = "6";
    c.Fw = "2.15";
    c.IsConv = true;
    c.Nkey = 1520;
    controllers["001003"] = c;
    TControllerData listed;  // as the server names one: an address and a bus address
    listed.Ip = TIpv4::Parse("127.0.0.9");
    listed.BusAdr = 1;
    controllers["ctl-9"] = listed;

    // SiteFromRecords turns the search's LAN records into typed devices. A controller known only
    // by address and bus also adds a LAN device at that address, which is why two LAN devices are
    // expected from one LAN record.
    const TSiteSnapshot s = SiteFromRecords(lans, controllers);
    ASSERT_EQ(s.Lans.size(), 2u);
    EXPECT_EQ(s.Lans[0].Mac, TMac::Parse("00-03-FF-10-00-02"));
    EXPECT_EQ(s.Lans[0].Mask, TIpv4::Parse("255.255.255.0"));
    EXPECT_EQ(s.Lans[0].Adapter, "\\127.0.0.2");
    // The listed controller's device carries only its address, with no MAC, mask or versions.
    EXPECT_EQ(s.Lans[1], TSiteLan{.Ip = *TIpv4::Parse("127.0.0.9")});
    ASSERT_EQ(s.Controllers.size(), 2u);
    EXPECT_EQ(s.Controllers[0].Target, (TTarget{*TIpv4::Parse("127.0.0.2"), 3, true}));
    EXPECT_EQ(s.Controllers[0].Serial, TSerial::Parse("00-03-FF-00-10-03"));
    EXPECT_EQ(s.Controllers[0].Keys, 1520u);
    EXPECT_EQ(s.Controllers[1].Target.Bus, 1);
    // The listed controller keeps bus 1 and has no serial, since none was given.
    EXPECT_FALSE(s.Controllers[1].Serial);
}

// ParseSiteTime rounds a partial moment up to the end of what was given. A day alone becomes
// 23:59:59.999 of that day, 10:15 becomes 10:15:59.999, and 10:15:30 becomes 10:15:30.999. Both
// 'T' and a space are accepted between date and time.
TEST(SiteTime, TheOperatorsMomentIncludesTheWholeDayMinuteOrSecond)
{
    const QDate d(2026, 12, 13);
    EXPECT_EQ(ParseSiteTime("2026-12-13"), QDateTime(d, QTime(23, 59, 59, 999)));
    EXPECT_EQ(ParseSiteTime("2026-12-13T10:15"), QDateTime(d, QTime(10, 15, 59, 999)));
    EXPECT_EQ(ParseSiteTime("2026-12-13 10:15:30"), QDateTime(d, QTime(10, 15, 30, 999)));
    // Refused inputs: empty text, a day-first date, month 13, hour 25, and a word.
    for (const char *bad : {"", "13.12.2026", "2026-13-01", "2026-12-13T25:00", "yesterday"})
        EXPECT_FALSE(ParseSiteTime(QString::fromLatin1(bad))) << bad;
}

// Builds a journal record with a fixed tool and user. The extra fields are merged in, and an extra
// key replaces a base key of the same name.
QJsonObject rec(const char *time, const char *run, const char *op, const QJsonObject &more = {})
{
    QJsonObject o{{"time", time}, {"run", run}, {"op", op}, {"tool", "zvcli"}, {"user", "ivanov"}};
    for (auto it = more.begin(); it != more.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

TEST(SiteVisitsOfJournal, RunsAtTheSiteAreListedByDayWithWhatTheyDid)
{
    // r1 belongs to the site by name, while r2 and r4 belong to it by addresses in the set. r3 is
    // at an address outside the set and r5 names another site, so neither may appear.
    const QList<QJsonObject> journal = {
        rec("2026-12-01T09:00:00.000+03:00", "r1", "search", {{"site", "Склад"}, {"result", "ok"}}),
        rec("2026-12-01T09:05:00.000+03:00", "r2", "flash", {{"ip", "127.0.0.2"}, {"result", "started"}}),
        rec("2026-12-01T09:06:00.000+03:00", "r2", "flash", {{"ip", "127.0.0.2"}, {"result", "ok"}}),
        rec("2026-12-01T09:06:01.000+03:00", "r2", "flash", {{"ip", "127.0.0.2"}, {"result", "failed"}}),
        rec("2026-12-01T09:06:02.000+03:00", "r2", "summary", {{"of", "flash"}}),
        // Another site's run on the same day.
        rec("2026-12-01T11:00:00.000+03:00", "r3", "netset", {{"ip", "10.9.9.9"}, {"result", "ok"}}),
        rec("2026-12-05T14:00:00.000+03:00", "r4", "netset", {{"ip", "127.0.0.3"}, {"result", "ok"}}),
        rec("2026-12-05T14:01:00.000+03:00", "r4", "netset", {{"ip", "127.0.0.2"}, {"result", "ok"}}),
        rec("2026-12-06T08:00:00.000+03:00", "r5", "search", {{"site", "Другой"}}),
    };
    // These addresses tie records that carry no site name, such as flashing or network settings,
    // to the site.
    const std::set<TIpv4> addresses{*TIpv4::Parse("127.0.0.2"), *TIpv4::Parse("127.0.0.3")};
    const std::vector<TVisit> visits = SiteVisits(journal, "Склад", addresses);
    ASSERT_EQ(visits.size(), 2u);
    QStringList shown;
    for (const TVisit &v : visits)
        shown += VisitLines(v);
    // Runs are grouped by day, with runs and records counted per group. r2 shows three of its five
    // records but counts only its two finished flash records; its started and summary records are
    // left out, and its time is that of the first finished record. A breakdown by result appears
    // only for r2, whose results differ.
    EXPECT_EQ(shown, (QStringList{"Визит 2026-12-01: запусков 2", "  09:00:00  ivanov  zvcli  поиск 1",
                                  "  09:06:00  ivanov  zvcli  прошивка 2 (failed 1, ok 1)",
                                  "Визит 2026-12-05: запусков 1", "  14:00:00  ivanov  zvcli  настройки 2"}));
}

}  // namespace
