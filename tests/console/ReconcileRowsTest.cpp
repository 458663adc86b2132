// The reconciliation's rows in the grid: every difference lands on a row, a LAN device's
// on its controllers' rows or on a row of its own, and nothing else is marked.
#include "ReconcileRows.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TSiteLan lan(const char *ip, const char *mac, const char *gw = "10.0.0.1")
{
    return TSiteLan{.Mac = TMac::Parse(mac), .Ip = *TIpv4::Parse(ip), .Mask = TIpv4::Parse("255.255.255.0"),
                    .Gw = TIpv4::Parse(gw)};
}

TSiteController controller(const char *target, const char *serial, const char *fw = "2.15")
{
    return TSiteController{.Target = *TTarget::Parse(target), .Serial = TSerial::Parse(serial), .Fw = fw};
}

TControllerDict records(const TSiteSnapshot &s)
{
    TControllerDict d;
    for (const TSiteController &c : s.Controllers) {
        TControllerData rec;
        rec.Ip = c.Target.Ip;
        rec.BusAdr = c.Target.Bus;
        rec.Sid = c.Serial;
        rec.Fw = c.Fw;
        d[c.Target.Text(false)] = rec;
    }
    return d;
}

// "ip=bus" or the LAN device's address for a row without a bus address, to the row's state.
std::map<QString, std::pair<QString, bool>> rowsOf(const TReconRows &r)
{
    std::map<QString, std::pair<QString, bool>> out;
    size_t i = 0;
    for (const auto &[key, rec] : r.Rows) {
        const QString where = rec.IpText() + (rec.BusAdr ? '=' + rec.BusText() : QString());
        out[where] = {r.States.at(i).State, r.States.at(i).Absent};
        ++i;
    }
    return out;
}

}  // namespace

TEST(GridReconcileRows, LanDevicesWithoutControllersGetRowsOfTheirOwn)
{
    TSiteSnapshot expected, found;
    expected.Lans = {lan("10.0.0.2", "00-03-FF-10-00-01"), lan("10.0.0.3", "00-03-FF-10-00-02")};
    expected.Controllers = {controller("10.0.0.2=1", "00-03-FF-20-00-01")};
    found.Lans = {lan("10.0.0.2", "00-03-FF-10-00-01", "10.0.0.254"), lan("10.0.0.4", "00-03-FF-10-00-04")};
    found.Controllers = {controller("10.0.0.2=1", "00-03-FF-20-00-01", "2.16")};
    const TSiteDiff diff = CompareSites(expected, found);
    const TReconRows rows = ReconcileRows(diff, records(found));
    const std::map<QString, std::pair<QString, bool>> want{
        // The controller's own difference and its LAN device's, on its row.
        {"10.0.0.2=1", {"версия 2.15 → 2.16, настройки изменены", false}},
        // A LAN device gone with nothing behind it, and a new one: rows of their own.
        {"10.0.0.3", {"нет на месте", true}},
        {"10.0.0.4", {"новый", false}},
    };
    EXPECT_EQ(rowsOf(rows), want);
    EXPECT_EQ(rows.States.at(0).Kind, TDiffKind::Version);  // the row's colour: its first kind
}

TEST(GridReconcileRows, AMissingLanDeviceSaysSoOnceOnItsMissingControllers)
{
    TSiteSnapshot expected, found;
    expected.Lans = {lan("10.0.0.2", "00-03-FF-10-00-01"), lan("10.0.0.3", "00-03-FF-10-00-02")};
    expected.Controllers = {controller("10.0.0.2=1", "00-03-FF-20-00-01"), controller("10.0.0.3=1", "00-03-FF-20-00-02"),
                            controller("10.0.0.3=2", "00-03-FF-20-00-03")};
    found.Lans = {expected.Lans[0]};
    found.Controllers = {expected.Controllers[0]};
    const TReconRows rows = ReconcileRows(CompareSites(expected, found), records(found));
    const std::map<QString, std::pair<QString, bool>> want{
        {"10.0.0.2=1", {"", false}},
        {"10.0.0.3=1", {"нет на месте", true}},
        {"10.0.0.3=2", {"нет на месте", true}},
    };
    EXPECT_EQ(rowsOf(rows), want);
}

TEST(GridReconcileRows, NothingDiffersNothingMarked)
{
    TSiteSnapshot s;
    s.Lans = {lan("10.0.0.2", "00-03-FF-10-00-01")};
    s.Controllers = {controller("10.0.0.2=1", "00-03-FF-20-00-01"), controller("10.0.0.2=2", "00-03-FF-20-00-02")};
    const TReconRows rows = ReconcileRows(CompareSites(s, s), records(s));
    ASSERT_EQ(rows.Rows.size(), 2u);
    for (const TGridRecon &r : rows.States)
        EXPECT_EQ(r, TGridRecon{});
}
