/*
 * Turns a site comparison and the search's found controller records into grid rows with their
 * difference texts. Every found record starts as a row. Each controller difference then joins the
 * found row at its target or adds a row, and a missing controller always gets an absent row of its
 * own. Each LAN difference then marks every row with its address and the same absence, or gets a
 * row when none matches. Rows are stably sorted by address, bus address and absence, then keyed by
 * zero-padded indexes so the dictionary keeps that order beside a parallel States vector.
 */
#include "ReconcileRows.h"

#include <QStringList>

#include <algorithm>
#include <tuple>

namespace {

// A row under construction. Absent marks an expected controller or device that was not found; Kind
// stays empty on found rows with no difference.
struct TPending {
    TControllerData Rec;
    QStringList Texts;
    std::optional<TDiffKind> Kind;
    bool Absent = false;

    // Each text is kept once per row. Kind keeps the lowest enum value seen, so a difference whose
    // kind comes earlier in the enum outranks later ones.
    void add(const TSiteDifference &d)
    {
        const QString text = DifferenceKindText(d);
        if (!Texts.contains(text))
            Texts << text;
        // The kind that says most colours the row: the enum's order.
        if (!Kind || static_cast<int>(d.Kind) < static_cast<int>(*Kind))
            Kind = d.Kind;
    }
};

// The address is set only when its value is nonzero, so a controller known by bus address alone
// gets a record with no address.
TControllerData recordOf(const TSiteController &c)
{
    TControllerData rec;
    if (c.Target.Ip.Value != 0)
        rec.Ip = c.Target.Ip;
    rec.BusAdr = c.Target.Bus;
    rec.IsConv = c.Target.LanSide;
    rec.Sid = c.Serial;
    rec.Hw = c.Hw;
    rec.TypeAp = c.TypeAp;
    rec.Fw = c.Fw;
    rec.Nkey = c.Keys;
    rec.Nrasp = c.Nrasp;
    rec.Nintr = c.Nintr;
    return rec;
}

// A LAN device's MAC fills the six-byte part of the record's serial, so the row shows it where a
// controller's serial would go.
TControllerData recordOf(const TSiteLan &l)
{
    TControllerData rec;
    rec.Ip = l.Ip;
    if (l.Mac) {
        rec.Sid = TSerial{};
        static_cast<TSixBytes &>(*rec.Sid) = *l.Mac;
    }
    if (l.Mask)
        rec.Lan->MASK = l.Mask;
    if (l.Gw)
        rec.Lan->GW = l.Gw;
    if (!l.Adapter.isEmpty())
        rec.Lan->Adapter = TAdapter::FromText(l.Adapter);
    rec.Fw = l.Fw;
    return rec;
}

// A record with no address compares as a default TIpv4, so it matches targets whose address equals
// that default and whose bus address is the same.
bool sameTarget(const TControllerData &rec, const TTarget &t)
{
    return rec.Ip.value_or(TIpv4{}) == t.Ip && rec.BusAdr == t.Bus;
}

}  // namespace

TReconRows ReconcileRows(const TSiteDiff &diff, const TControllerDict &found)
{
    std::vector<TPending> rows;
    rows.reserve(found.size());
    // Rows start as the found records, none absent and with no difference.
    for (const auto &[key, rec] : found)
        rows.push_back({rec, {}, std::nullopt, false});

    // Controllers first, so that a LAN device's difference finds the rows of its controllers.
    for (const TSiteDifference &d : diff.Differences) {
        if (d.IsLan())
            continue;
        // A missing controller is never merged into a found row, even one at the same target.
        if (d.Kind == TDiffKind::Missing) {
            TPending p{recordOf(*d.Expected), {}, std::nullopt, true};
            p.add(d);
            rows.push_back(std::move(p));
            continue;
        }
        // The found side's target is preferred; the expected side is used only when nothing was
        // found.
        const TSiteController &c = d.Found ? *d.Found : *d.Expected;
        // Only the first found row at that target takes the difference.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const TPending &p) { return !p.Absent && sameTarget(p.Rec, c.Target); });
        if (row != rows.end()) {
            row->add(d);
        } else {
            TPending p{recordOf(c), {}, std::nullopt, false};
            p.add(d);
            rows.push_back(std::move(p));
        }
    }
    for (const TSiteDifference &d : diff.Differences) {
        if (!d.IsLan())
            continue;
        const bool absent = d.Kind == TDiffKind::Missing;
        const TSiteLan &lan = d.FoundLan ? *d.FoundLan : *d.ExpectedLan;
        bool shown = false;
        for (TPending &p : rows) {
            // A missing device matches absent rows and any other difference matches found rows, so
            // one device can mark several rows, one for each of its controllers at that address.
            if (p.Absent != absent || p.Rec.Ip != lan.Ip)
                continue;
            shown = true;
            // A missing or new device's controllers already say so.
            if (d.Kind == TDiffKind::Missing || d.Kind == TDiffKind::New) {
                if (!p.Kind || *p.Kind != d.Kind)
                    p.add(d);
            } else {
                p.add(d);
            }
        }
        if (!shown) {
            TPending p{recordOf(lan), {}, std::nullopt, absent};
            p.add(d);
            rows.push_back(std::move(p));
        }
    }

    // A stable sort keeps rows with equal keys in the order they were added: found records first,
    // then rows from the controller pass, then LAN rows.
    std::stable_sort(rows.begin(), rows.end(), [](const TPending &a, const TPending &b) {
        return std::tuple(a.Rec.Ip.value_or(TIpv4{}).Value, a.Rec.BusAdr, a.Absent)
               < std::tuple(b.Rec.Ip.value_or(TIpv4{}).Value, b.Rec.BusAdr, b.Absent);
    });
    TReconRows out;
    out.States.reserve(rows.size());
    // With 12 rows the width is 2 and the keys run "00" to "11", so the keys' string order matches
    // the sorted order.
    const int width = static_cast<int>(QString::number(rows.size()).size());
    for (size_t i = 0; i < rows.size(); ++i) {
        out.Rows[QStringLiteral("%1").arg(i, width, 10, QLatin1Char('0'))] = rows[i].Rec;
        out.States.push_back({rows[i].Texts.join(QStringLiteral(", ")), rows[i].Kind, rows[i].Absent});
    }
    return out;
}
