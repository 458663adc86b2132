// The reconciliation of two sides of a site as a function of values: every kind of
// difference, and nothing reported that did not change.
#include "SiteDiff.h"

#include <QJsonArray>

#include <functional>

#include <gtest/gtest.h>

namespace {

// Dereferences the parse result directly, so each caller passes literal text that parses as a
// dotted IPv4 address.
TIpv4 ip(const char *text)
{
    return *TIpv4::Parse(QString::fromLatin1(text));
}

// Every LAN device gets the same mask, gateway, hardware and firmware text, so two devices built
// here differ only in address and MAC unless a case edits more.
TSiteLan lan(const char *address, const char *mac)
{
    return TSiteLan{.Mac = *TMac::Parse(QString::fromLatin1(mac)),
                    .Ip = ip(address),
                    .Mask = ip("255.255.255.0"),
                    .Gw = ip("10.0.0.1"),
                    .Hw = "1",
                    .Fw = "3.2"};
}

// The target is the LAN device's address plus a bus number. The defaults Fw "2.15" and Keys 100
// are the "before" values that the version and key-count cases expect to see on the left of the
// arrow.
TSiteController controller(const char *address, uint8_t bus, const char *serial, const char *fw = "2.15",
                           std::optional<uint32_t> keys = 100)
{
    return TSiteController{.Target = TTarget{ip(address), bus},
                           .Serial = *TSerial::Parse(QString::fromLatin1(serial)),
                           .Hw = "6",
                           .Fw = fw,
                           .Keys = keys};
}

// Two LAN devices with two controllers each.
TSiteSnapshot site()
{
    // Two LAN devices plus four controllers make the six devices that every unchanged summary
    // starts from.
    TSiteSnapshot s;
    s.Lans = {lan("10.0.0.2", "00-03-FF-10-00-02"), lan("10.0.0.3", "00-03-FF-10-00-03")};
    s.Controllers = {controller("10.0.0.2", 1, "00-03-FF-00-00-01"), controller("10.0.0.2", 2, "00-03-FF-00-00-02"),
                     controller("10.0.0.3", 1, "00-03-FF-00-00-03"), controller("10.0.0.3", 2, "00-03-FF-00-00-04")};
    return s;
}

// Returns a reference so that a case's lambda edits the snapshot in place. It throws when no
// controller carries the serial, so a mistyped serial in a case fails the test instead of silently
// changing nothing.
TSiteController &at(TSiteSnapshot &s, const char *serial)
{
    for (TSiteController &c : s.Controllers)
        if (c.Serial == TSerial::Parse(QString::fromLatin1(serial)))
            return c;
    throw std::logic_error("no such controller");
}

// Keeps the order in which CompareSites produced the differences, so each case's expected list
// also fixes that order.
QStringList lines(const TSiteDiff &d)
{
    QStringList out;
    for (const TSiteDifference &x : d.Differences)
        out << DifferenceLine(x);
    return out;
}

// `name` becomes the test-name suffix. `change` edits either or both snapshots after both start as
// site(). `lines` and `summary` are the exact expected output.
struct DiffCase {
    const char *name;
    std::function<void(TSiteSnapshot &expected, TSiteSnapshot &found)> change;
    QStringList lines;
    const char *summary;
};

class SiteDiffCases : public ::testing::TestWithParam<DiffCase> {};

TEST_P(SiteDiffCases, EachChangeIsReportedOnceAndNothingElse)
{
    TSiteSnapshot expected = site();
    TSiteSnapshot found = site();
    // Both sides start identical, so any difference can only come from what the case's change did.
    GetParam().change(expected, found);
    const TSiteDiff diff = CompareSites(expected, found);
    EXPECT_EQ(lines(diff), GetParam().lines);
    EXPECT_EQ(DiffSummaryLine(diff), QString::fromUtf8(GetParam().summary));
    // Same() must be true exactly when no line is reported.
    EXPECT_EQ(diff.Same(), GetParam().lines.isEmpty());
}

const DiffCase Cases[] = {
    {"Unchanged", [](TSiteSnapshot &, TSiteSnapshot &) {}, {},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 0"},
    {"ControllerRemoved",
     [](TSiteSnapshot &, TSiteSnapshot &f) { f.Controllers.erase(f.Controllers.begin() + 1); },
     {"контроллер 10.0.0.2=2 (00-03-FF-00-00-02): нет на месте"},
     "Сверка: ожидалось 6, найдено 5, нет на месте 1, новых 0, изменено 0"},
    {"ControllerAdded",
     [](TSiteSnapshot &, TSiteSnapshot &f) { f.Controllers.push_back(controller("10.0.0.3", 9, "00-03-FF-00-00-09")); },
     {"контроллер 10.0.0.3=9 (00-03-FF-00-00-09): новый"},
     "Сверка: ожидалось 6, найдено 7, нет на месте 0, новых 1, изменено 0"},
    {"ControllerSwappedAtItsBusAddress",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         // The same bus address now holds another serial. This is reported as one replacement
         // naming the old serial, not as one missing and one new controller.
         at(f, "00-03-FF-00-00-02").Serial = TSerial::Parse("00-03-FF-00-00-99");
     },
     {"контроллер 10.0.0.2=2 (00-03-FF-00-00-99): заменён (был 00-03-FF-00-00-02)"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"ControllerMovedToAnotherLanDevice",
     [](TSiteSnapshot &, TSiteSnapshot &f) { at(f, "00-03-FF-00-00-01").Target = TTarget{ip("10.0.0.3"), 7}; },
     {"контроллер 10.0.0.3=7 (00-03-FF-00-00-01): перемещён (был 10.0.0.2=1)"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"NewVersion",
     [](TSiteSnapshot &, TSiteSnapshot &f) { at(f, "00-03-FF-00-00-04").Fw = "2.16"; },
     {"контроллер 10.0.0.3=2 (00-03-FF-00-00-04): версия 2.15 → 2.16"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"KeyCount",
     [](TSiteSnapshot &, TSiteSnapshot &f) { at(f, "00-03-FF-00-00-03").Keys = 120; },
     {"контроллер 10.0.0.3=1 (00-03-FF-00-00-03): ключей 100 → 120"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"VersionAndKeysOfOneControllerCountOnce",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         // Two fields of one controller change, which gives two lines, but the summary's changed
         // count is 1: it counts devices, not lines.
         at(f, "00-03-FF-00-00-03").Keys = 120;
         at(f, "00-03-FF-00-00-03").Fw = "2.16";
     },
     {"контроллер 10.0.0.3=1 (00-03-FF-00-00-03): версия 2.15 → 2.16",
      "контроллер 10.0.0.3=1 (00-03-FF-00-00-03): ключей 100 → 120"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"LanDeviceMaskAndGateway",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         // Lans[1] is 10.0.0.3. Mask and gateway land in one settings line that shows both before
         // and after.
         f.Lans[1].Mask = ip("255.255.0.0");
         f.Lans[1].Gw = ip("10.0.0.254");
     },
     {"LAN-устройство 10.0.0.3 (00-03-FF-10-00-03): настройки изменены (маска 255.255.255.0, шлюз 10.0.0.1 → "
      "маска 255.255.0.0, шлюз 10.0.0.254)"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"LanDeviceAddressTakesItsControllersAlong",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         // The device's address changes and its two controllers follow it. Only the LAN line is
         // expected, so the controllers' new targets must not be reported as moves.
         f.Lans[0].Ip = ip("10.0.0.20");
         for (TSiteController &c : f.Controllers)
             if (c.Target.Ip == ip("10.0.0.2"))
                 c.Target.Ip = ip("10.0.0.20");
     },
     {"LAN-устройство 10.0.0.20 (00-03-FF-10-00-02): настройки изменены (адрес 10.0.0.2 → адрес 10.0.0.20)"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"LanDeviceVersion", [](TSiteSnapshot &, TSiteSnapshot &f) { f.Lans[0].Fw = "3.3"; },
     {"LAN-устройство 10.0.0.2 (00-03-FF-10-00-02): версия 3.2 → 3.3"},
     "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 1"},
    {"LanDeviceGoneWithItsControllers",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         f.Lans.erase(f.Lans.begin() + 1);
         f.Controllers.resize(2);
     },
     {"LAN-устройство 10.0.0.3 (00-03-FF-10-00-03): нет на месте",
      "контроллер 10.0.0.3=1 (00-03-FF-00-00-03): нет на месте",
      "контроллер 10.0.0.3=2 (00-03-FF-00-00-04): нет на месте"},
     "Сверка: ожидалось 6, найдено 3, нет на месте 3, новых 0, изменено 0"},
    {"NewLanDevice", [](TSiteSnapshot &, TSiteSnapshot &f) { f.Lans.push_back(lan("10.0.0.4", "00-03-FF-10-00-04")); },
     {"LAN-устройство 10.0.0.4 (00-03-FF-10-00-04): новый"},
     "Сверка: ожидалось 6, найдено 7, нет на месте 0, новых 1, изменено 0"},
    // The server's list: devices by address, without serial, MAC, version or key counts.
    {"ListWithoutSerialsMatchesByTarget",
     [](TSiteSnapshot &e, TSiteSnapshot &) {
         // With only addresses and targets on the expected side, matching falls back to target. No
         // field is compared because the expected side knows none of them.
         for (TSiteLan &l : e.Lans)
             l = TSiteLan{.Ip = l.Ip};
         for (TSiteController &c : e.Controllers)
             c = TSiteController{.Target = c.Target};
     },
     {}, "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 0"},
    {"ListWithoutSerialsStillSeesMissingAndNew",
     [](TSiteSnapshot &e, TSiteSnapshot &f) {
         for (TSiteController &c : e.Controllers)
             c = TSiteController{.Target = c.Target};
         e.Controllers.push_back(TSiteController{.Target = TTarget{ip("10.0.0.2"), 5}});
         f.Controllers.push_back(controller("10.0.0.3", 6, "00-03-FF-00-00-06"));
     },
     {"контроллер 10.0.0.2=5: нет на месте", "контроллер 10.0.0.3=6 (00-03-FF-00-00-06): новый"},
     "Сверка: ожидалось 7, найдено 7, нет на месте 1, новых 1, изменено 0"},
    {"KeyCountsAndVersionsKnownOnOneSideOnlyAreNotCompared",
     [](TSiteSnapshot &e, TSiteSnapshot &f) {
         // Keys unset on one side, Fw emptied on the other and a mask unset: a value missing on
         // either side is skipped, so nothing is reported.
         at(e, "00-03-FF-00-00-01").Keys.reset();
         at(f, "00-03-FF-00-00-02").Fw.clear();
         f.Lans[0].Mask.reset();
     },
     {}, "Сверка: ожидалось 6, найдено 6, нет на месте 0, новых 0, изменено 0"},
    {"SwapAndMoveTogether",
     [](TSiteSnapshot &, TSiteSnapshot &f) {
         // 01 moved into 04's place, 04 gone.
         f.Controllers.erase(f.Controllers.begin() + 3);
         at(f, "00-03-FF-00-00-01").Target = TTarget{ip("10.0.0.3"), 2};
     },
     {"контроллер 10.0.0.3=2 (00-03-FF-00-00-04): нет на месте",
      "контроллер 10.0.0.3=2 (00-03-FF-00-00-01): перемещён (был 10.0.0.2=1)"},
     "Сверка: ожидалось 6, найдено 5, нет на месте 1, новых 0, изменено 1"},
};

// Test names come from each case's name, which is why the names are single identifiers without
// spaces.
INSTANTIATE_TEST_SUITE_P(Site, SiteDiffCases, ::testing::ValuesIn(Cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(SiteDiffJson, EveryDifferenceIsAnObjectWithItsKindAndBothSides)
{
    TSiteSnapshot expected = site();
    TSiteSnapshot found = site();
    at(found, "00-03-FF-00-00-04").Fw = "2.16";
    found.Controllers.erase(found.Controllers.begin());
    const QJsonObject json = DiffJson(CompareSites(expected, found));
    const QJsonArray list = json.value("differences").toArray();
    ASSERT_EQ(list.size(), 2);
    const QJsonObject version = list.at(1).toObject();
    EXPECT_EQ(version.value("kind"), "version");
    EXPECT_EQ(version.value("text"), "версия 2.15 → 2.16");
    EXPECT_EQ(version.value("expected").toObject().value("fw"), "2.15");
    EXPECT_EQ(version.value("found").toObject().value("target"), "10.0.0.3=2");
    const QJsonObject missing = list.at(0).toObject();
    EXPECT_EQ(missing.value("kind"), "missing");
    // A missing device has no found side, so the key is absent rather than null.
    EXPECT_TRUE(missing.value("found").isUndefined());
    EXPECT_EQ(json.value("summary").toObject().value("missing"), 1);
    EXPECT_EQ(json.value("summary").toObject().value("changed"), 1);
}

}  // namespace
