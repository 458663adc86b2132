// The reconciliation of two sides of a site.
#include "SiteDiff.h"

#include <QJsonArray>

#include <algorithm>
#include <map>
#include <set>

namespace {

// An unknown key count renders as an empty string.
QString keysText(const std::optional<uint32_t> &k)
{
    return k ? QString::number(*k) : QString();
}

// What differs in a LAN device's settings, each side as "адрес A, маска M, шлюз G" of the
// parts that differ.
std::pair<QString, QString> settingsChange(const TSiteLan &e, const TSiteLan &f)
{
    // The address is always compared; the mask and the gateway only when both sides know them, so
    // an unknown value never reads as a change. Example: two addresses A and B with equal masks
    // give "адрес A" and "адрес B".
    QStringList was, now;
    if (e.Ip != f.Ip) {
        was << QStringLiteral("адрес ") + e.Ip.Text();
        now << QStringLiteral("адрес ") + f.Ip.Text();
    }
    if (e.Mask && f.Mask && e.Mask != f.Mask) {
        was << QStringLiteral("маска ") + e.Mask->Text();
        now << QStringLiteral("маска ") + f.Mask->Text();
    }
    if (e.Gw && f.Gw && e.Gw != f.Gw) {
        was << QStringLiteral("шлюз ") + e.Gw->Text();
        now << QStringLiteral("шлюз ") + f.Gw->Text();
    }
    // Both texts are empty when nothing differs; CompareSites tests only the first.
    return {was.join(QStringLiteral(", ")), now.join(QStringLiteral(", "))};
}

bool sameLocation(const TTarget &a, const TTarget &b)
{
    // Location is the address plus the bus; serial and firmware play no part.
    return a.Ip == b.Ip && a.Bus == b.Bus;
}

}  // namespace

TSiteDiff CompareSites(const TSiteSnapshot &expected, const TSiteSnapshot &found)
{
    TSiteDiff diff;
    // The totals count LAN devices and controllers together.
    diff.Expected = static_cast<int>(expected.Lans.size() + expected.Controllers.size());
    diff.Found = static_cast<int>(found.Lans.size() + found.Controllers.size());
    std::vector<TSiteDifference> &out = diff.Differences;

    // LAN devices: by MAC where both sides know it, then by address.
    std::vector<bool> lanTaken(found.Lans.size(), false);
    // lanTaken marks found devices already paired, so a found device pairs with at most one
    // expected device; lanMatch holds the found index for each expected device.
    std::vector<std::optional<size_t>> lanMatch(expected.Lans.size());
    // First pass: pairs by MAC alone, taking the first unpaired found device with an equal MAC, so
    // a device keeps its identity at another address.
    for (size_t i = 0; i < expected.Lans.size(); ++i) {
        const TSiteLan &e = expected.Lans[i];
        if (!e.Mac)
            continue;
        for (size_t j = 0; j < found.Lans.size(); ++j)
            if (!lanTaken[j] && found.Lans[j].Mac == e.Mac) {
                lanMatch[i] = j;
                lanTaken[j] = true;
                break;
            }
    }
    for (size_t i = 0; i < expected.Lans.size(); ++i) {
        const TSiteLan &e = expected.Lans[i];
        if (lanMatch[i])
            continue;
        // Second pass: pairs by address, but only where one side lacks a MAC, so two devices at
        // one address with different known MACs stay unpaired, one Missing and one New.
        for (size_t j = 0; j < found.Lans.size(); ++j)
            if (!lanTaken[j] && found.Lans[j].Ip == e.Ip && (!e.Mac || !found.Lans[j].Mac)) {
                lanMatch[i] = j;
                lanTaken[j] = true;
                break;
            }
    }
    // Where a LAN device went: its controllers are counted at its new address.
    std::map<TIpv4, TIpv4> movedLan;
    std::set<size_t> changedLans;  // found LAN devices with a change
    for (size_t i = 0; i < expected.Lans.size(); ++i) {
        const TSiteLan &e = expected.Lans[i];
        if (!lanMatch[i]) {
            out.push_back({.Kind = TDiffKind::Missing, .ExpectedLan = e});
            continue;
        }
        const TSiteLan &f = found.Lans[*lanMatch[i]];
        // The move is recorded so that the expected controllers behind the old address are looked
        // for at the new one.
        if (e.Ip != f.Ip)
            movedLan[e.Ip] = f.Ip;
        const auto [was, now] = settingsChange(e, f);
        if (!was.isEmpty()) {
            out.push_back({.Kind = TDiffKind::Settings, .ExpectedLan = e, .FoundLan = f, .Was = was, .Now = now});
            // changedLans is a set, so a device with both a settings and a version change counts
            // once in Changed.
            changedLans.insert(*lanMatch[i]);
        }
        // Firmware is compared only when both sides know it.
        if (!e.Fw.isEmpty() && !f.Fw.isEmpty() && e.Fw != f.Fw) {
            out.push_back({.Kind = TDiffKind::Version, .ExpectedLan = e, .FoundLan = f, .Was = e.Fw, .Now = f.Fw});
            changedLans.insert(*lanMatch[i]);
        }
    }
    // Found devices left unpaired after both passes are new.
    for (size_t j = 0; j < found.Lans.size(); ++j)
        if (!lanTaken[j])
            out.push_back({.Kind = TDiffKind::New, .FoundLan = found.Lans[j]});

    // Controllers: by serial, then by target.
    const auto whereNow = [&movedLan](TTarget t) {
        if (const auto it = movedLan.find(t.Ip); it != movedLan.end())
            t.Ip = it->second;
        return t;
    };
    std::vector<bool> taken(found.Controllers.size(), false);
    std::vector<std::optional<size_t>> match(expected.Controllers.size());
    // Serial pass, like the LAN devices' MAC pass: the first unpaired found controller with an
    // equal serial.
    for (size_t i = 0; i < expected.Controllers.size(); ++i) {
        const TSiteController &e = expected.Controllers[i];
        if (!e.Serial)
            continue;
        for (size_t j = 0; j < found.Controllers.size(); ++j)
            if (!taken[j] && found.Controllers[j].Serial == e.Serial) {
                match[i] = j;
                taken[j] = true;
                break;
            }
    }
    std::set<size_t> changed;  // found controllers with a change
    // Location pass for the controllers still unpaired, at the expected target shifted by its LAN
    // device's move. A found controller at that location is taken either way: when both serials
    // are known it is recorded as Replaced, otherwise it is paired as the same controller.
    for (size_t i = 0; i < expected.Controllers.size(); ++i) {
        if (match[i])
            continue;
        const TSiteController &e = expected.Controllers[i];
        const TTarget at = whereNow(e.Target);
        bool replaced = false;
        for (size_t j = 0; j < found.Controllers.size(); ++j) {
            const TSiteController &f = found.Controllers[j];
            if (taken[j] || !sameLocation(at, f.Target))
                continue;
            taken[j] = true;
            if (e.Serial && f.Serial) {
                // Both serials known and different: another controller took its place.
                out.push_back({.Kind = TDiffKind::Replaced, .Expected = e, .Found = f, .Was = e.Serial->Text(),
                               .Now = f.Serial->Text()});
                changed.insert(j);
                replaced = true;
            } else {
                match[i] = j;
            }
            break;
        }
        // A replaced controller is not also Missing, and its replacement is not New, because it
        // was taken.
        if (!match[i] && !replaced)
            out.push_back({.Kind = TDiffKind::Missing, .Expected = e});
    }
    // Each pair is checked for a move against the expected location shifted by the LAN move, so a
    // controller that only followed its LAN device is not Moved.
    for (size_t i = 0; i < expected.Controllers.size(); ++i) {
        if (!match[i])
            continue;
        const TSiteController &e = expected.Controllers[i];
        const TSiteController &f = found.Controllers[*match[i]];
        if (!sameLocation(whereNow(e.Target), f.Target)) {
            out.push_back({.Kind = TDiffKind::Moved, .Expected = e, .Found = f, .Was = e.Target.Text(),
                           .Now = f.Target.Text()});
            changed.insert(*match[i]);
        }
        if (!e.Fw.isEmpty() && !f.Fw.isEmpty() && e.Fw != f.Fw) {
            out.push_back({.Kind = TDiffKind::Version, .Expected = e, .Found = f, .Was = e.Fw, .Now = f.Fw});
            changed.insert(*match[i]);
        }
        // Key counts are compared only when both sides read them.
        if (e.Keys && f.Keys && e.Keys != f.Keys) {
            out.push_back({.Kind = TDiffKind::Keys, .Expected = e, .Found = f, .Was = keysText(e.Keys),
                           .Now = keysText(f.Keys)});
            changed.insert(*match[i]);
        }
    }
    for (size_t j = 0; j < found.Controllers.size(); ++j)
        if (!taken[j])
            out.push_back({.Kind = TDiffKind::New, .Found = found.Controllers[j]});

    // Missing and New are counted from the list, while Changed counts distinct found devices: a
    // controller with a new version and a new key count adds one, and a replacement adds one too.
    for (const TSiteDifference &d : out) {
        if (d.Kind == TDiffKind::Missing)
            ++diff.Missing;
        else if (d.Kind == TDiffKind::New)
            ++diff.New;
    }
    diff.Changed = static_cast<int>(changed.size() + changedLans.size());

    // In the order of the site: LAN devices first, each side's device by its address.
    const auto place = [](const TSiteDifference &d) {
        // Sort key: LAN devices (0) before controllers (1), then address value, bus and the kind's
        // enum order, taken from the found side when it is set; stable_sort keeps ties in the
        // order they were produced.
        if (d.IsLan()) {
            const TSiteLan &l = d.FoundLan ? *d.FoundLan : *d.ExpectedLan;
            return std::tuple(0, l.Ip.Value, 0, static_cast<int>(d.Kind));
        }
        const TSiteController &c = d.Found ? *d.Found : *d.Expected;
        return std::tuple(1, c.Target.Ip.Value, static_cast<int>(c.Target.Bus), static_cast<int>(d.Kind));
    };
    std::stable_sort(out.begin(), out.end(),
                     [&place](const TSiteDifference &a, const TSiteDifference &b) { return place(a) < place(b); });
    return diff;
}

QString DifferenceKindText(const TSiteDifference &d)
{
    // Only Version and Keys put Was and Now into the text; the other kinds are fixed words.
    switch (d.Kind) {
    case TDiffKind::Missing:
        return QStringLiteral("нет на месте");
    case TDiffKind::New:
        return QStringLiteral("новый");
    case TDiffKind::Moved:
        return QStringLiteral("перемещён");
    case TDiffKind::Replaced:
        return QStringLiteral("заменён");
    case TDiffKind::Version:
        return QStringLiteral("версия %1 → %2").arg(d.Was, d.Now);
    case TDiffKind::Settings:
        return QStringLiteral("настройки изменены");
    case TDiffKind::Keys:
        return QStringLiteral("ключей %1 → %2").arg(d.Was, d.Now);
    }
    // Reached only for a value outside the enumerators.
    return {};
}

namespace {

// The JSON's names for the kinds; "" for a value outside the enumerators.
const char *kindKey(TDiffKind k)
{
    switch (k) {
    case TDiffKind::Missing:
        return "missing";
    case TDiffKind::New:
        return "new";
    case TDiffKind::Moved:
        return "moved";
    case TDiffKind::Replaced:
        return "replaced";
    case TDiffKind::Version:
        return "version";
    case TDiffKind::Settings:
        return "settings";
    case TDiffKind::Keys:
        return "keys";
    }
    return "";
}

QString label(const TSiteDifference &d)
{
    // The found side names the device when it is set, otherwise the expected side.
    if (d.IsLan())
        return QStringLiteral("LAN-устройство ") + (d.FoundLan ? *d.FoundLan : *d.ExpectedLan).Label();
    return QStringLiteral("контроллер ") + (d.Found ? *d.Found : *d.Expected).Label();
}

QJsonObject lanJson(const TSiteLan &l)
{
    QJsonObject o{{"ip", l.Ip.Text()}, {"fw", l.Fw}};
    // Unknown values become JSON null rather than being left out, so every LAN object has the same
    // members.
    o["mac"] = l.Mac ? QJsonValue(l.Mac->Text()) : QJsonValue();
    o["mask"] = l.Mask ? QJsonValue(l.Mask->Text()) : QJsonValue();
    o["gw"] = l.Gw ? QJsonValue(l.Gw->Text()) : QJsonValue();
    return o;
}

QJsonObject controllerJson(const TSiteController &c)
{
    QJsonObject o{{"target", c.Target.Text(true)}, {"model", c.Model()}, {"fw", c.Fw}};
    o["serial"] = c.Serial ? QJsonValue(c.Serial->Text()) : QJsonValue();
    // The key count goes out as qint64, so the whole uint32_t range fits.
    o["keys"] = c.Keys ? QJsonValue(static_cast<qint64>(*c.Keys)) : QJsonValue();
    return o;
}

}  // namespace

QString DifferenceLine(const TSiteDifference &d)
{
    // Moved and Replaced add the earlier target or serial, and Settings adds both sides; Version
    // and Keys already carry theirs in the kind text.
    QString line = label(d) + QStringLiteral(": ") + DifferenceKindText(d);
    switch (d.Kind) {
    case TDiffKind::Moved:
        line += QStringLiteral(" (был %1)").arg(d.Was);
        break;
    case TDiffKind::Replaced:
        line += QStringLiteral(" (был %1)").arg(d.Was);
        break;
    case TDiffKind::Settings:
        line += QStringLiteral(" (%1 → %2)").arg(d.Was, d.Now);
        break;
    default:
        break;
    }
    return line;
}

QJsonObject DifferenceJson(const TSiteDifference &d)
{
    QJsonObject o{{"kind", QLatin1String(kindKey(d.Kind))},
                  {"device", d.IsLan() ? QStringLiteral("lan") : QStringLiteral("controller")},
                  {"text", DifferenceKindText(d)},
                  {"line", DifferenceLine(d)}};
    // was and now appear only when one of them holds text; Missing and New leave both empty, so
    // they lack these members.
    if (!d.Was.isEmpty() || !d.Now.isEmpty()) {
        o["was"] = d.Was;
        o["now"] = d.Now;
    }
    // A LAN difference fills the LAN sides and a controller difference the controller sides, so
    // expected and found come from whichever are set.
    if (d.ExpectedLan)
        o["expected"] = lanJson(*d.ExpectedLan);
    if (d.FoundLan)
        o["found"] = lanJson(*d.FoundLan);
    if (d.Expected)
        o["expected"] = controllerJson(*d.Expected);
    if (d.Found)
        o["found"] = controllerJson(*d.Found);
    return o;
}

QString DiffSummaryLine(const TSiteDiff &diff)
{
    // Example: 10 expected, 9 found, one missing, none new and two changed give "Сверка: ожидалось
    // 10, найдено 9, нет на месте 1, новых 0, изменено 2".
    return QStringLiteral("Сверка: ожидалось %1, найдено %2, нет на месте %3, новых %4, изменено %5")
        .arg(diff.Expected)
        .arg(diff.Found)
        .arg(diff.Missing)
        .arg(diff.New)
        .arg(diff.Changed);
}

QJsonObject DiffJson(const TSiteDiff &diff)
{
    QJsonArray list;
    for (const TSiteDifference &d : diff.Differences)
        list.append(DifferenceJson(d));
    // Differences keep CompareSites' site order; the summary carries both the counts and
    // DiffSummaryLine's text.
    return QJsonObject{{"differences", list},
                       {"summary",
                        QJsonObject{{"expected", diff.Expected},
                                    {"found", diff.Found},
                                    {"missing", diff.Missing},
                                    {"new", diff.New},
                                    {"changed", diff.Changed},
                                    {"text", DiffSummaryLine(diff)}}}};
}
