// Snapshots of a site: typed records, their JSON form and their files.
#include "SiteSnapshot.h"

#include "Folders.h"
#include "Names.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTimeZone>

#include <algorithm>
#include <cerrno>
#include <set>

#include <unistd.h>

namespace {

constexpr char SitesFolderName[] = "sites";
// The stem this format gives is 18 characters long: 8 date digits, the 'T', 6 time digits and 3
// digits of milliseconds, which is what FileTimeLength counts.
constexpr char FileTimeFormat[] = "yyyyMMdd'T'HHmmsszzz";
constexpr qsizetype FileTimeLength = 18;
// Numbers a snapshot file of one millisecond may take after the first.
constexpr int MaxSnapshotsPerMs = 1000;
// Counted in QString units by SiteNameFault, not in bytes of the folder name.
constexpr int SiteNameMaxLength = 100;

// Orders by address, then by MAC; a device with no MAC sorts before any device of the same address
// that has one.
bool lanBefore(const TSiteLan &a, const TSiteLan &b)
{
    return a.Ip != b.Ip ? a.Ip < b.Ip : a.Mac < b.Mac;
}

// Orders by address, bus address and serial in turn, so an unknown serial comes first among
// controllers of one target.
bool controllerBefore(const TSiteController &a, const TSiteController &b)
{
    if (a.Target.Ip != b.Target.Ip)
        return a.Target.Ip < b.Target.Ip;
    if (a.Target.Bus != b.Target.Bus)
        return a.Target.Bus < b.Target.Bus;
    return a.Serial < b.Serial;
}

}  // namespace

QString TSiteLan::Label() const
{
    return Mac ? Ip.Text() + QStringLiteral(" (") + Mac->Text() + u')' : Ip.Text();
}

QString TSiteController::Model() const
{
    return HwToModel(Hw);
}

QString TSiteController::Label() const
{
    // A bus address of 0 means the list gave none, so the label is then built here from the
    // address alone, with "+" in front when the controller is on the LAN side.
    const QString target = Target.Bus != 0 ? Target.Text(true) : (Target.LanSide ? u"+"_qs : QString()) + Target.Ip.Text();
    return Serial ? target + QStringLiteral(" (") + Serial->Text() + u')' : target;
}

// lanAddresses holds every address already among the LAN devices, so each controller's address
// adds a bare LAN device at most once.
TSiteSnapshot SiteFromRecords(const TControllerDict &lanDevices, const TControllerDict &controllers)
{
    TSiteSnapshot s;
    std::set<TIpv4> lanAddresses;
    for (const auto &[key, rec] : lanDevices) {
        TSiteLan lan;
        if (rec.Sid) {
            // The record's six-byte id is copied into the MAC through their shared TSixBytes base.
            lan.Mac = TMac{};
            static_cast<TSixBytes &>(*lan.Mac) = *rec.Sid;
        }
        lan.Ip = rec.Ip.value_or(TIpv4{});
        // A record in lanDevices must carry its Lan part; it is read here without a check.
        lan.Mask = rec.Lan->MASK;
        lan.Gw = rec.Lan->GW;
        lan.Hw = rec.Hw;
        lan.Fw = rec.Fw;
        lan.Adapter = rec.Lan->Adapter.Text();
        lanAddresses.insert(lan.Ip);
        s.Lans.push_back(std::move(lan));
    }
    for (const auto &[key, rec] : controllers) {
        TSiteController c;
        c.Target.Ip = rec.Ip.value_or(TIpv4{});
        c.Target.Bus = rec.BusAdr;
        c.Target.LanSide = rec.IsConv;
        c.Serial = rec.Sid;
        c.Hw = rec.Hw;
        c.TypeAp = rec.TypeAp;
        c.Fw = rec.Fw;
        c.Keys = rec.Nkey;
        c.Nrasp = rec.Nrasp;
        c.Nintr = rec.Nintr;
        // Two controllers behind one converter that lanDevices does not name share a single
        // address-only LAN device, because the second insert returns false; an address of value 0
        // adds none.
        if (c.Target.Ip.Value != 0 && lanAddresses.insert(c.Target.Ip).second)
            s.Lans.push_back(TSiteLan{.Ip = c.Target.Ip});
        s.Controllers.push_back(std::move(c));
    }
    // Sorting gives the order TSiteSnapshot promises, so two snapshots of the same devices compare
    // equal and write the same JSON whatever order the dictionaries held.
    std::sort(s.Lans.begin(), s.Lans.end(), lanBefore);
    std::sort(s.Controllers.begin(), s.Controllers.end(), controllerBefore);
    return s;
}

// Every unknown optional field is written as JSON null, which SnapshotFromJson reads back as
// unknown, so a snapshot survives a round trip through its file.
QJsonObject SnapshotJson(const TSiteSnapshot &s)
{
    QJsonArray lans;
    for (const TSiteLan &l : s.Lans) {
        QJsonObject o{{"ip", l.Ip.Text()}, {"hw", l.Hw}, {"fw", l.Fw}, {"adapter", l.Adapter}};
        o["mac"] = l.Mac ? QJsonValue(l.Mac->Text()) : QJsonValue();
        o["mask"] = l.Mask ? QJsonValue(l.Mask->Text()) : QJsonValue();
        o["gw"] = l.Gw ? QJsonValue(l.Gw->Text()) : QJsonValue();
        lans.append(o);
    }
    QJsonArray controllers;
    for (const TSiteController &c : s.Controllers) {
        QJsonObject o{{"ip", c.Target.Ip.Text()}, {"bus", c.Target.Bus},  {"lanSide", c.Target.LanSide},
                      {"hw", c.Hw},               {"model", c.Model()},   {"typeAp", c.TypeAp},
                      {"fw", c.Fw}};
        o["serial"] = c.Serial ? QJsonValue(c.Serial->Text()) : QJsonValue();
        // The key count is widened to qint64 so values above the int range keep their value.
        o["keys"] = c.Keys ? QJsonValue(static_cast<qint64>(*c.Keys)) : QJsonValue();
        o["nrasp"] = c.Nrasp ? QJsonValue(*c.Nrasp) : QJsonValue();
        o["nintr"] = c.Nintr ? QJsonValue(*c.Nintr) : QJsonValue();
        controllers.append(o);
    }
    return QJsonObject{{"site", s.Site},
                       {"time", s.Time.toOffsetFromUtc(s.Time.offsetFromUtc()).toString(Qt::ISODateWithMs)},
                       {"lanDevices", lans},
                       {"controllers", controllers}};
}

namespace {

// A member that is absent or null gives nothing; one of another form fails.
bool optionalIpMember(const QJsonObject &o, const char *name, std::optional<TIpv4> &out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    // A device without a gateway reports 0.0.0.0, which no operator may type as an address.
    const QString text = v.toString();
    // Any other text that TIpv4::Parse rejects leaves out empty, and the member fails; an absent
    // member leaves out untouched.
    out = text == QLatin1String("0.0.0.0") ? std::optional<TIpv4>(TIpv4{}) : TIpv4::Parse(text);
    return out.has_value();
}

// Accepts only a JSON number that is whole and within 0..max: for max 255, the values 3.5, -1, 256
// and the string "5" all fail. The range check runs before the qint64 cast, so the cast only sees
// values that fit.
template <typename T>
bool optionalNumber(const QJsonObject &o, const char *name, qint64 max, std::optional<T> &out)
{
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    if (d < 0 || d > static_cast<double>(max) || d != static_cast<double>(static_cast<qint64>(d)))
        return false;
    out = static_cast<T>(d);
    return true;
}

}  // namespace

// Stops at the first bad device and names it by its 1-based place in its list, so a broken file
// gives no partial snapshot. Missing lists read as empty, missing text fields as empty strings,
// and the devices keep the file's order without being sorted again.
std::optional<TSiteSnapshot> SnapshotFromJson(const QJsonObject &o, QString *why)
{
    const auto fail = [why](const QString &text) -> std::optional<TSiteSnapshot> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    TSiteSnapshot s;
    s.Site = o.value("site").toString();
    s.Time = QDateTime::fromString(o.value("time").toString(), Qt::ISODateWithMs);
    if (s.Site.isEmpty() || !s.Time.isValid())
        return fail(QStringLiteral("нет имени объекта или времени снимка"));
    const QJsonArray lans = o.value("lanDevices").toArray();
    for (qsizetype i = 0; i < lans.size(); ++i) {
        const QJsonObject l = lans.at(i).toObject();
        TSiteLan lan;
        const auto ip = TIpv4::Parse(l.value("ip").toString());
        const QJsonValue mac = l.value("mac");
        // Only null or absent means an unknown MAC; any other value, even a non-string, must
        // parse.
        if (!mac.isNull() && !mac.isUndefined()) {
            const auto m = TMac::Parse(mac.toString());
            if (!m)
                return fail(QStringLiteral("LAN-устройство %1: неправильный MAC").arg(i + 1));
            lan.Mac = *m;
        }
        if (!ip || !optionalIpMember(l, "mask", lan.Mask) || !optionalIpMember(l, "gw", lan.Gw))
            return fail(QStringLiteral("LAN-устройство %1: неправильный адрес").arg(i + 1));
        lan.Ip = *ip;
        lan.Hw = l.value("hw").toString();
        lan.Fw = l.value("fw").toString();
        lan.Adapter = l.value("adapter").toString();
        s.Lans.push_back(std::move(lan));
    }
    const QJsonArray controllers = o.value("controllers").toArray();
    for (qsizetype i = 0; i < controllers.size(); ++i) {
        const QJsonObject c = controllers.at(i).toObject();
        TSiteController ctl;
        const auto ip = TIpv4::Parse(c.value("ip").toString());
        // An absent or non-numeric bus reads as -1 and fails, and the range check keeps the value
        // within uint8_t.
        const int bus = c.value("bus").toInt(-1);
        if (!ip || bus < 0 || bus > 255)
            return fail(QStringLiteral("контроллер %1: неправильный адрес").arg(i + 1));
        // An absent lanSide reads as false.
        ctl.Target = TTarget{*ip, static_cast<uint8_t>(bus), c.value("lanSide").toBool()};
        const QJsonValue serial = c.value("serial");
        if (!serial.isNull() && !serial.isUndefined()) {
            const auto sn = TSerial::Parse(serial.toString());
            if (!sn)
                return fail(QStringLiteral("контроллер %1: неправильный серийный номер").arg(i + 1));
            ctl.Serial = *sn;
        }
        // A bad value in any of the three members gives the same key-count message.
        if (!optionalNumber(c, "keys", 0xFFFFFFFFLL, ctl.Keys) || !optionalNumber(c, "nrasp", 255, ctl.Nrasp)
            || !optionalNumber(c, "nintr", 255, ctl.Nintr))
            return fail(QStringLiteral("контроллер %1: неправильное число ключей").arg(i + 1));
        ctl.Hw = c.value("hw").toString();
        ctl.TypeAp = c.value("typeAp").toString();
        ctl.Fw = c.value("fw").toString();
        s.Controllers.push_back(std::move(ctl));
    }
    return s;
}

// The checks run in order and the first refusal's text is returned. Whitespace alone counts as
// empty, and the dot rules also refuse "." and "..".
QString SiteNameFault(const QString &name)
{
    if (name.trimmed().isEmpty())
        return QStringLiteral("Имя объекта не может быть пустым");
    if (name.size() > SiteNameMaxLength)
        return QStringLiteral("Имя объекта длиннее %1 знаков").arg(SiteNameMaxLength);
    if (name.contains(u"..") || name.startsWith(u'.') || name.endsWith(u'.') || name.endsWith(u' ')
        || name.startsWith(u' '))
        return QStringLiteral("Имя объекта не может начинаться или кончаться точкой или пробелом и содержать \"..\"");
    for (const QChar ch : name) {
        const QChar::Category cat = ch.category();
        // Refuses line and paragraph separators, control and format characters, unpaired surrogate
        // halves and unassigned code points.
        if (cat == QChar::Other_Control || cat == QChar::Other_Format || cat == QChar::Other_Surrogate
            || cat == QChar::Other_NotAssigned || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph)
            return QStringLiteral("Имя объекта содержит управляющий знак");
        // "@" separates a snapshot's time from its site's name on the command line.
        if (QStringView(u"/\\:*?\"<>|@").contains(ch))
            return QStringLiteral("Имя объекта не может содержать знаки / \\ : * ? \" < > | @");
    }
    return {};
}

QString SiteBookFolder()
{
    return DataFolder() + u'/' + QLatin1String(SitesFolderName);
}

namespace {

// The site's folder, only for a name SiteNameFault accepts, and only when it is a folder of
// its own under the site book (not a link to elsewhere).
std::optional<QString> siteFolder(const QString &name)
{
    if (!SiteNameFault(name).isEmpty())
        return std::nullopt;
    const QString book = QDir::cleanPath(SiteBookFolder());
    const QString path = QDir::cleanPath(book + u'/' + name);
    // The cleaned path's parent must be the book itself, so a name can never resolve into another
    // or a deeper folder.
    if (QFileInfo(path).dir().absolutePath() != QFileInfo(book).absoluteFilePath())
        return std::nullopt;
    // Only an existing link is refused; a folder that does not exist yet passes, which
    // SaveSnapshot needs before it creates it.
    if (QFileInfo(path).isSymLink())
        return std::nullopt;
    return path;
}

QDateTime fileTime(const QString &fileName)
{
    const QDateTime t = QDateTime::fromString(fileName.left(FileTimeLength), QLatin1String(FileTimeFormat));
    // The stem is read as UTC, as SaveSnapshot writes it; a name that does not start with a stem
    // gives an invalid time and is skipped.
    return t.isValid() ? QDateTime(t.date(), t.time(), Qt::UTC) : t;
}

}  // namespace

std::vector<TSnapshotFile> SiteSnapshots(const QString &name)
{
    std::vector<TSnapshotFile> files;
    const auto folder = siteFolder(name);
    if (!folder)
        return files;
    // Of one millisecond, the file without a number came first, then -1, -2, ...
    std::vector<std::pair<int, TSnapshotFile>> numbered;
    const QDir dir(*folder);
    // Temporary ".snapshot-" files carry no ".json" suffix, so a save in progress is never listed.
    for (const QFileInfo &f : dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files)) {
        const QDateTime t = fileTime(f.fileName());
        if (!t.isValid())
            continue;
        const QString rest = f.completeBaseName().mid(FileTimeLength);
        // After the stem, an empty rest gives 0 and "-3" gives 3.
        const int n = rest.startsWith(u'-') ? rest.mid(1).toInt() : 0;
        numbered.push_back({n, TSnapshotFile{f.absoluteFilePath(), t}});
    }
    // The numbers compare as integers, so stem-10.json comes after stem-9.json, which a sort by
    // name would not give.
    std::sort(numbered.begin(), numbered.end(), [](const auto &a, const auto &b) {
        return a.second.Time != b.second.Time ? a.second.Time < b.second.Time : a.first < b.first;
    });
    for (auto &[n, f] : numbered)
        files.push_back(std::move(f));
    return files;
}

QStringList SiteNames()
{
    QStringList names;
    const QDir book(SiteBookFolder());
    // Folders whose names SiteNameFault refuses, or that are links, give no snapshots and so are
    // left out.
    for (const QString &name : book.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!SiteSnapshots(name).empty())
            names << name;
    return names;
}

std::optional<QString> SaveSnapshot(const TSiteSnapshot &s, QString *why)
{
    const auto fail = [why](const QString &text) -> std::optional<QString> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (const QString fault = SiteNameFault(s.Site); !fault.isEmpty())
        return fail(fault);
    const auto folder = siteFolder(s.Site);
    // mkpath also creates the book folder the first time.
    if (!folder || !QDir().mkpath(*folder))
        return fail(QStringLiteral("Папка объекта не создана: %1").arg(folder.value_or(s.Site)));
    // The stem is taken in UTC so file names do not depend on the local time zone and fileTime
    // reads them back as the same moment.
    const QString stem = s.Time.toUTC().toString(QLatin1String(FileTimeFormat));
    // The whole file goes under a temporary name in the site's folder first and is then
    // linked under its own: link() never replaces a name that exists, so of two snapshots
    // of the same millisecond (two programs, or two windows) each keeps its file, the later
    // taking the next number, and no reader ever sees half a file.
    QTemporaryFile file(*folder + QStringLiteral("/.snapshot-XXXXXX"));
    const QByteArray bytes = QJsonDocument(SnapshotJson(s)).toJson(QJsonDocument::Indented);
    // fsync runs before the link, so the data is on disk before any reader can find the file under
    // its own name.
    if (!file.open() || file.write(bytes) != bytes.size() || !file.flush() || ::fsync(file.handle()) != 0)
        return fail(QStringLiteral("Снимок не записан: %1: %2").arg(*folder, file.errorString()));
    const QByteArray written = QFile::encodeName(file.fileName());
    // n = 0 tries stem.json, then stem-1.json up to stem-999.json; a name that exists moves on to
    // the next, and any other error ends the save.
    for (int n = 0; n < MaxSnapshotsPerMs; ++n) {
        const QString path = *folder + u'/' + stem + (n == 0 ? QString() : u'-' + QString::number(n))
                             + QStringLiteral(".json");
        if (::link(written.constData(), QFile::encodeName(path).constData()) == 0)
            return path;  // the temporary name goes with `file`
        if (const int error = errno; error != EEXIST)
            return fail(QStringLiteral("Снимок не записан: %1: %2").arg(path, qt_error_string(error)));
    }
    // Reached only when all 1000 names of that millisecond are taken.
    return fail(QStringLiteral("Снимок не записан: в папке %1 слишком много снимков одного времени").arg(*folder));
}

std::optional<TSiteSnapshot> LoadSnapshot(const QString &name, const std::optional<QDateTime> &at, QString *why)
{
    const auto fail = [why](const QString &text) -> std::optional<TSiteSnapshot> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    if (const QString fault = SiteNameFault(name); !fault.isEmpty())
        return fail(fault);
    const std::vector<TSnapshotFile> files = SiteSnapshots(name);
    const TSnapshotFile *chosen = nullptr;
    // The files come oldest first, so the last one not after `at` wins: with files at 10:00 and
    // 12:00 and `at` at 11:00, the 10:00 file is read. Of two files of one millisecond, the higher
    // number wins.
    for (const TSnapshotFile &f : files)
        if (!at || f.Time <= *at)
            chosen = &f;
    if (!chosen)
        return fail(at ? QStringLiteral("Нет снимка объекта %1 на %2").arg(name, at->toString(Qt::ISODate))
                       : QStringLiteral("Нет снимков объекта %1").arg(name));
    QFile file(chosen->Path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Снимок не прочитан: %1: %2").arg(chosen->Path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    QString reason;
    if (!doc.isObject())
        return fail(QStringLiteral("Снимок не прочитан: %1: %2").arg(chosen->Path, error.errorString()));
    // The site and time come from the file's contents, not from its folder or its name.
    auto s = SnapshotFromJson(doc.object(), &reason);
    if (!s)
        return fail(QStringLiteral("Снимок не прочитан: %1: %2").arg(chosen->Path, reason));
    return s;
}

std::optional<QDateTime> ParseSiteTime(const QString &text)
{
    // Accepts a space in place of the "T".
    const QString t = QString(text).replace(u' ', u'T');
    // The size check keeps this case to a bare date, which then stands for the last millisecond of
    // that day.
    if (const QDate d = QDate::fromString(t, Qt::ISODate); d.isValid() && t.size() == 10)
        return QDateTime(d, QTime(23, 59, 59, 999));
    // A moment to the minute or second includes the whole of it.
    struct Form {
        const char *Format;
        qint64 LastMs;
    };
    // fromString must match the whole text, so the minute form never takes text with seconds. The
    // minute form adds 59999 ms, making HH:mm stand for HH:mm:59.999; the second form adds 999.
    // The result is in local time.
    for (const Form f : {Form{"yyyy-MM-dd'T'HH:mm", 59999}, Form{"yyyy-MM-dd'T'HH:mm:ss", 999}}) {
        const QDateTime dt = QDateTime::fromString(t, QLatin1String(f.Format));
        if (dt.isValid())
            return dt.addMSecs(f.LastMs);
    }
    return std::nullopt;
}
