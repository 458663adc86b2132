// The window's "Сверка" at site scale, against its own search: 50 LAN devices with 30
// controllers each (the site of site_diff_bench), the last visit saved by the window from
// the unchanged site, then five differences planted and the server's list with three. The
// window (offscreen) is driven as an operator drives it: its broadcast search, then "Сверка"
// with the last visit and with the server's list, each timed from the press to the end of
// the command and checked to show exactly the planted differences in its state column.
// Prints the ratios reconciliation / search (goal: under 2) and the longest gap of a 10 ms
// timer of the event loop during each reconciliation. The search broadcasts, so the
// benchmark moves into a private network namespace and the site lives in a second one.
#include "CertPinStore.h"
#include "ConsoleTestSupport.h"
#include "NetnsLab.h"
#include "ReconcileSite.h"
#include "SimFixture.h"
#include "SoapServerFixture.h"
#include "Unit1.h"
#include "ZvControllerBoot.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

using namespace reconcile_site;

const char SiteName[] = "bench";
constexpr int CommandTimeoutMs = 600000;

// The devices' network: the window's side is .1.
const AddressOf Private = [](int n) { return QStringLiteral("10.79.1.%1").arg(n + 1); };

// One command of the window, timed from the operator's press to its end, with the
// longest gap between two ticks of a 10 ms timer meanwhile.
struct Timed {
    qint64 ms = 0;
    qint64 longestGap = 0;
    bool ended = false;
};

Timed timed(TForm1 &form, const std::function<void()> &press)
{
    QElapsedTimer pulse;
    QElapsedTimer clock;
    Timed t;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { t.longestGap = std::max(t.longestGap, pulse.restart()); });
    clock.start();
    pulse.start();
    tick.start(10);
    press();
    t.ended = AwaitCommand(form, CommandTimeoutMs);
    t.ms = clock.elapsed();
    return t;
}

// Triggers one of "Сверка"'s choices, answering the site's name when it is asked.
void choose(TForm1 &form, const char *action, bool asksName)
{
    if (asksName)
        AnswerNextDialog("OK", [](QDialog *d) { d->findChild<QLineEdit *>("Edit")->setText(SiteName); });
    form.findChild<QAction *>(action)->trigger();
}

// The rows whose state column says something, by target ("ip=bus").
std::map<QString, QString> differing(const TForm1 &form)
{
    std::map<QString, QString> out;
    const int col = form.GridModel()->Cols().Recon;
    if (col < 0)
        return out;
    for (int row = 1; row < form.RowCount(); ++row)
        if (const QString state = form.Cell(col, row); !state.isEmpty())
            out[form.Cell(form.GridCols.IpConv, row) + '=' + form.Cell(form.GridCols.BusAdrContr, row)] = state;
    return out;
}

bool check(const char *what, const std::map<QString, QString> &shown, const std::map<QString, QString> &planted)
{
    if (shown == planted)
        return true;
    std::fprintf(stderr, "%s: the state column shows %zu differences, planted %zu:\n", what, shown.size(), planted.size());
    for (const auto &[target, state] : shown)
        std::fprintf(stderr, "  shown   %s: %s\n", qPrintable(target), qPrintable(state));
    for (const auto &[target, state] : planted)
        std::fprintf(stderr, "  planted %s: %s\n", qPrintable(target), qPrintable(state));
    return false;
}

QJsonObject broadcastSite(bool planted)
{
    QJsonObject site = Site(planted, Private);
    site.insert("broadcast", true);
    return site;
}

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!NetnsLab::EnterPrivateNamespace()) {
        std::printf("window_site_diff_bench: skipped: no private network namespace can be made here (it needs root), "
                    "and the window's search broadcasts\n");
        return 0;
    }
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.filePath("config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.filePath("data")));
    QApplication app(argc, argv);

    NetnsLab lab;
    QStringList addresses;
    for (int n = 1; n <= LanDevices; ++n)
        addresses << Private(n) + "/24";
    if (!lab.start() || !lab.addLink("h1", "10.79.1.1/24", "d1", addresses)) {
        std::fprintf(stderr, "window_site_diff_bench: %s\n", qPrintable(lab.error()));
        return 1;
    }
    SimSiteRunner sim;
    if (!sim.start(broadcastSite(false), lab.launcher())) {
        std::fprintf(stderr, "window_site_diff_bench: zvsim: %s\n", qPrintable(sim.error()));
        return 1;
    }

    TForm1 form;
    form.show();
    form.FJournalPath = dir.filePath("journal.jsonl");
    form.FMemoLog.Folder = dir.filePath("logs");
    form.FProgramDir = dir.path();
    form.FOpenReport = [](const QString &) { return true; };
    form.findChild<QTabBar *>("RzTabControl1")->setCurrentIndex(1);
    auto *memo = form.findChild<QPlainTextEdit *>("Memo1");
    auto *searchButton = form.findChild<QPushButton *>("RzBitBtn4");

    // The last visit: the unchanged site, searched and saved by the window.
    const Timed first = timed(form, [&] { searchButton->click(); });
    choose(form, "ActSaveSnapshot", true);
    if (!first.ended || !memo->toPlainText().contains(QStringLiteral("Снимок объекта bench сохранён"))) {
        std::fprintf(stderr, "window_site_diff_bench: the last visit was not saved:\n%s\n", qPrintable(memo->toPlainText()));
        return 1;
    }
    sim.stop();
    if (!sim.start(broadcastSite(true), lab.launcher())) {
        std::fprintf(stderr, "window_site_diff_bench: zvsim: %s\n", qPrintable(sim.error()));
        return 1;
    }

    const Timed search = timed(form, [&] { searchButton->click(); });
    const int found = form.RowCount() - 1;

    const Timed visit = timed(form, [&] { choose(form, "ActReconcileVisit", true); });
    const QStringList visitMemo = memo->toPlainText().split('\n', Qt::SkipEmptyParts);
    const bool visitRight = visit.ended && check("last visit", differing(form), PlantedSinceLastVisit(Private))
                            && visitMemo.value(visitMemo.size() - 1) == LastVisitSummary();
    if (!visitRight)
        std::fprintf(stderr, "%s\n", qPrintable(memo->toPlainText()));
    const QString visitSummary = visitMemo.value(visitMemo.size() - 1);

    SoapServerRunner server;
    if (!server.start(ImportScenario(ServerDrivers(Private)))
        || !TCertPinStore(form.Boot->FCertPinFile).Pin(server.address(), SoapServerRunner::fingerprint())) {
        std::fprintf(stderr, "window_site_diff_bench: zvsoapd did not start\n");
        return 1;
    }
    form.findChild<QLineEdit *>("Edit3")->setText(server.address());
    form.findChild<QLineEdit *>("Edit4")->setText("admin");
    const Timed listed = timed(form, [&] { choose(form, "ActReconcileServer", false); });
    const QStringList listMemo = memo->toPlainText().split('\n', Qt::SkipEmptyParts);
    const bool serverRight = listed.ended && check("server's list", differing(form), PlantedInServerList(Private));
    if (!serverRight)
        std::fprintf(stderr, "%s\n", qPrintable(memo->toPlainText()));

    std::printf("window, %d LAN devices x %d controllers (broadcast in a private network namespace)\n", LanDevices,
                Controllers);
    std::printf("  search (\"Поиск широковещательный\")  %7lld ms, %d rows, longest event-loop gap %lld ms\n",
                static_cast<long long>(search.ms), found, static_cast<long long>(search.longestGap));
    std::printf("  \"Сверка\" with the last visit       %7lld ms, longest event-loop gap %lld ms\n",
                static_cast<long long>(visit.ms), static_cast<long long>(visit.longestGap));
    std::printf("    %s\n", qPrintable(visitSummary));
    std::printf("  \"Сверка\" with the server's list    %7lld ms, longest event-loop gap %lld ms\n",
                static_cast<long long>(listed.ms), static_cast<long long>(listed.longestGap));
    std::printf("    %s\n", qPrintable(listMemo.value(listMemo.size() - 1)));
    std::printf("ratio window \"Сверка\" with the last visit / search: %.3f (goal: under 2)\n",
                static_cast<double>(visit.ms) / static_cast<double>(search.ms));
    std::printf("ratio window \"Сверка\" with the server's list / search: %.3f (goal: under 2)\n",
                static_cast<double>(listed.ms) / static_cast<double>(search.ms));
    std::printf("ratio longest event-loop gap during \"Сверка\" / 100 ms: %.3f (%lld ms; goal: at most 1)\n",
                static_cast<double>(std::max(visit.longestGap, listed.longestGap)) / 100.0,
                static_cast<long long>(std::max(visit.longestGap, listed.longestGap)));
    std::printf("differences: %s from the last visit, %s from the server's list\n",
                visitRight ? "exactly the five" : "NOT the five planted",
                serverRight ? "exactly the three" : "NOT the three planted");
    return visitRight && serverRight ? 0 : 1;
}
