// The server import's peak memory against the size of the reply it reads. zvsoapd answers
// the driver list with a reply as large as the client's limit allows, in several shapes;
// each import runs in a process of its own, which reports its peak resident memory.
// Prints peak / reply size per shape (goal: peak below 4 × reply + 64 MB).
#include "LNetworkService.h"
#include "SoapServerFixture.h"
#include "ZvControllerBoot.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Bytes per mebibyte, used to print sizes and to build the 64 MB allowance of the goal.
constexpr double MB = 1024.0 * 1024.0;

// A field of /proc/self/status in kB ("VmHWM", "VmRSS").
qint64 statusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qstrlen(field) + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The child: one import from the server at `address`; prints its peak and starting memory.
int importOnce(const QString &address, const QString &fingerprint)
{
    // The pin file sits in a temporary directory, so each child starts with no pins from an
    // earlier run and leaves none behind.
    QTemporaryDir dir;
    TZvControllerBoot engine;
    engine.FCertPinFile = dir.filePath(QStringLiteral("pins.json"));
    // The parent passes the test server's fingerprint on the command line, so the child trusts
    // that certificate.
    engine.FTrustedCerts = {fingerprint};
    engine.FSoapReceiveTimeOut = 120000;
    // Taken before the import, so the parent can print the memory the process held before reading
    // any reply.
    const qint64 startKb = statusKb("VmRSS");
    TControllerDict data;
    QString outcome = QStringLiteral("ok");
    try {
        if (!engine.GetDataFromServer_All(address, QStringLiteral("bench"), QString(), data))
            outcome = QStringLiteral("not imported");
    } catch (const ESoapError &e) {
        outcome = QStringLiteral("raised: ") + e.Text.left(60);
    }
    // The four space-separated fields are peak kB, starting kB, record count and outcome, in the
    // order main parses them; the outcome may hold spaces, which main rejoins. The child returns 0
    // even when the import fails, so the parent reads the outcome instead of reporting that the
    // import did not end.
    std::printf("%lld %lld %zu %s\n", static_cast<long long>(statusKb("VmHWM")), static_cast<long long>(startKb),
                data.size(), qPrintable(outcome));
    return 0;
}

struct Shape {
    const char *name;
    // "{n}" in the template is replaced by the item's number, counted from 0.
    QString item;  // "{n}": the item's number
};

// How many items fill a reply to just under the limit, leaving room for the envelope.
qint64 itemsThatFit(const QString &item, qint64 &bytes)
{
    // Sizes are counted in UTF-8 bytes, so each Cyrillic letter of an item counts as two.
    const QByteArray utf8 = item.toUtf8();
    const qsizetype number = utf8.indexOf("{n}");
    const qint64 room = lns::MaxReplyBytes - 4096;
    qint64 count = 0;
    bytes = 0;
    for (;;) {
        // With "{n}" the number's digits replace its three characters: for "A{n}", item 7 takes 2
        // bytes and item 12 takes 3. Without "{n}" every item has the same size, so "<x/>" fits
        // room / 4 times.
        const qint64 size = number < 0 ? utf8.size() : utf8.size() - 3 + QByteArray::number(count).size();
        // Stops before the first item that would pass the room, so bytes is the exact sum of the
        // count items, not counting the envelope.
        if (bytes + size > room)
            return count;
        bytes += size;
        ++count;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Child mode: argument 2 is the server address and argument 3 the certificate fingerprint.
    if (args.value(1) == QLatin1String("--one"))
        return importOnce(args.value(2), args.value(3));

    const QString realController = QStringLiteral(
        "<a:LDriverFullInfo><a:DeviceServerId>22222222-0000-0000-0000-00000000000b</a:DeviceServerId>"
        "<a:DriverType>Brenmoor.Zorvan.Driver.Acs.CanController2Driver, Zorvan.Driver.Acs, Version=1.0.0.0, "
        "Culture=neutral, PublicKeyToken=null</a:DriverType><a:FilterTagIds/>"
        "<a:Id>c0000000-0000-0000-0000-{n}</a:Id><a:IsActive>true</a:IsActive><a:IsUnknownID>false</a:IsUnknownID>"
        "<a:Name>Контроллер {n}</a:Name><a:ParentId>conv-1</a:ParentId><a:ParentPropertyName i:nil=\"true\"/>"
        "<a:Properties><a:LResourcePropertyValue><a:LastUpdated>2026-01-01T00:00:00</a:LastUpdated>"
        "<a:PropertyName>HardwareName</a:PropertyName><a:Value>KD-12</a:Value></a:LResourcePropertyValue>"
        "<a:LResourcePropertyValue><a:LastUpdated>2026-01-01T00:00:00</a:LastUpdated>"
        "<a:PropertyName>BusAddress</a:PropertyName><a:Value>1</a:Value></a:LResourcePropertyValue></a:Properties>"
        "<a:State>Normal</a:State><a:States/></a:LDriverFullInfo>");
    // The shapes run from the smallest possible item to a controller as the server describes it,
    // so the peak can be compared at different counts for one reply size.
    const Shape shapes[] = {
        {"empty elements <x/>", QStringLiteral("<x/>")},
        {"empty driver items", QStringLiteral("<a:LDriverFullInfo/>")},
        {"controllers as the server describes them", realController},
        {"controllers with an Id and a type alone",
         QStringLiteral("<a:LDriverFullInfo><a:DriverType>CanController</a:DriverType><a:Id>{n}</a:Id></a:LDriverFullInfo>")},
    };
    for (const Shape &shape : shapes) {
        qint64 bytes = 0;
        const qint64 count = itemsThatFit(shape.item, bytes);
        QJsonObject scenario = ImportScenario({});
        // The driver list stays empty, and the fill asks zvsoapd for count copies of the item,
        // which makes the reply about bytes long.
        scenario.insert("GetServerDriversFullInfo",
                        QJsonObject{{"drivers", QJsonArray{}},
                                    {"fill", QJsonObject{{"item", shape.item}, {"count", double(count)}}}});
        SoapServerRunner server;
        if (!server.start(scenario)) {
            std::fprintf(stderr, "import_bench: zvsoapd did not start\n");
            return 1;
        }
        QProcess child;
        // The same program is run in child mode, so the peak resident memory it reports belongs to
        // this one import and not to earlier shapes.
        child.start(QCoreApplication::applicationFilePath(),
                    {"--one", server.address(), SoapServerRunner::fingerprint()});
        // Waits up to 300000 ms. A timeout or a nonzero exit ends the whole benchmark with 1.
        if (!child.waitForFinished(300000) || child.exitCode() != 0) {
            std::fprintf(stderr, "import_bench: the import of \"%s\" did not end\n", shape.name);
            return 1;
        }
        const QList<QByteArray> out = child.readAllStandardOutput().trimmed().split(' ');
        // The child reports kB; multiplying by 1024 gives bytes, the unit of reply.
        const double peak = out.value(0).toDouble() * 1024.0;
        const double start = out.value(1).toDouble() * 1024.0;
        const double reply = static_cast<double>(bytes);
        // For example, a 10 MB reply gives a goal of 4 × 10 + 64 = 104 MB.
        const double goal = 4.0 * reply + 64.0 * MB;
        const bool met = peak < goal;
        std::printf("%s: %lld items, reply %.1f MB, %s records, %s\n", shape.name, static_cast<long long>(count),
                    reply / MB, out.value(2).constData(), out.mid(3).join(' ').constData());
        std::printf("  peak %.1f MB (%.1f MB at the start), peak / reply %.2f, goal below %.0f MB: %s\n", peak / MB,
                    start / MB, peak / reply, goal / MB, met ? "met" : "NOT MET");
    }
    return 0;
}
