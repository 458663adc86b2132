// The journal file: whole lines under concurrent writers and on a full disk, its listing
// by zvcli journal, the run summary text.
#include "CliRunner.h"
#include "FlashOutcome.h"
#include "FlashRun.h"
#include "Journal.h"
#include "SimFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "FileLimits.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

TEST(Journal, WritersAppendingAtOnceLeaveOnlyWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    // Two other programs and two threads of this one.
    constexpr int Processes = 2, Threads = 2, Writers = Processes + Threads, Lines = 300;
    // Lines longer than a stdio buffer, so that a split write would show.
    const QString filler(9000, u'ж');
    auto write = [&](int w) {
        const TJournal j = TJournal::Open(path, w % 2 ? "zvcli" : "zvconfig");
        for (int i = 0; i < Lines; ++i)
            if (!j.Append(QJsonObject{{"op", "flash"}, {"writer", w}, {"i", i}, {"text", filler}}))
                return false;
        return true;
    };
    std::vector<pid_t> children;
    for (int w = 0; w < Processes; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
            ::_exit(write(w) ? 0 : 1);
        children.push_back(pid);
    }
    std::vector<std::thread> threads;
    for (int w = Processes; w < Writers; ++w)
        threads.emplace_back([&, w] { EXPECT_TRUE(write(w)); });
    for (std::thread &t : threads)
        t.join();
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    int count = 0;
    std::vector<int> next(Writers, 0);
    for (const QByteArray &line : f.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject r = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(r.isEmpty()) << "a torn line";
        const int w = r.value("writer").toInt();
        EXPECT_EQ(r.value("i").toInt(), next[w]++);  // each writer's lines in its own order
        EXPECT_EQ(r.value("text").toString(), filler);
        ++count;
    }
    EXPECT_EQ(count, Writers * Lines);
}

TEST(Journal, ALineCutShortIsTakenBackSoTheNextRecordStaysALineOfItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    const TJournal j = TJournal::Open(path, "zvcli");
    ASSERT_TRUE(j.Append(QJsonObject{{"op", "reboot"}, {"i", 1}}));
    const QByteArray first = FileContents(path);
    {
        // Room for a few bytes of the next line only.
        const FileSizeLimit limit(static_cast<rlim_t>(first.size() + 10));
        QString error;
        EXPECT_FALSE(j.Append(QJsonObject{{"op", "reboot"}, {"i", 2}, {"text", QString(200, u'x')}}, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(FileContents(path), first);
    }
    ASSERT_TRUE(j.Append(QJsonObject{{"op", "reboot"}, {"i", 3}}));
    QList<QJsonObject> records;
    QList<qsizetype> unread;
    ASSERT_TRUE(ReadJournal(path, records, nullptr, &unread));
    EXPECT_TRUE(unread.isEmpty());
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[1].value("i"), 3);
}

TEST(Journal, AFileEndingInsideALineGetsItEndedAndTheReaderNamesTheLineItCannotRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    const TJournal j = TJournal::Open(path, "zvcli");
    ASSERT_TRUE(j.Append(QJsonObject{{"op", "flash"}, {"i", 1}}));
    {
        // What an older program or a power loss may have left.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(R"({"op":"flash","i":2,"te)");
    }
    ASSERT_TRUE(j.Append(QJsonObject{{"op", "flash"}, {"i", 3}}));
    QList<QJsonObject> records;
    QList<qsizetype> unread;
    ASSERT_TRUE(ReadJournal(path, records, nullptr, &unread));
    ASSERT_EQ(records.size(), 2);
    EXPECT_EQ(records[0].value("i"), 1);
    EXPECT_EQ(records[1].value("i"), 3);
    EXPECT_EQ(unread, QList<qsizetype>{2});
}

TEST(Journal, OffJournalWritesNothingAndAnUnwritableOneSaysWhy)
{
    QTemporaryDir dir;
    EXPECT_FALSE(TJournal::Open("-", "zvcli").Enabled());
    EXPECT_TRUE(TJournal::Open("-", "zvcli").Append(QJsonObject{{"op", "reboot"}}));
    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    QString error;
    EXPECT_FALSE(TJournal::Open(dir.filePath("file/journal.jsonl"), "zvcli").Append(QJsonObject{{"op", "reboot"}}, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(Journal, RunSummaryCountsEveryStateAndShowsMinutesAndSeconds)
{
    TRunTally t;
    for (TFlashResult r : {TFlashResult::Ok, TFlashResult::Ok, TFlashResult::Failed, TFlashResult::NoAnswer,
                           TFlashResult::Stopped, TFlashResult::Stopped, TFlashResult::Stopped})
        t.add(r);
    EXPECT_EQ(RunSummaryText(t, 125'999), "Итог: успешно 2, с ошибкой 1, без ответа 1, прервано 3, время 02:05");
    EXPECT_EQ(RunSummaryText(TRunTally{}, 0), "Итог: успешно 0, с ошибкой 0, без ответа 0, прервано 0, время 00:00");
    // Skipped targets (channels without a reader) are named only when there are some.
    t.add(TFlashResult::Skipped);
    t.add(TFlashResult::Skipped);
    EXPECT_EQ(RunSummaryText(t, 6'000'000),
              "Итог: успешно 2, с ошибкой 1, без ответа 1, прервано 3, время 100:00, пропущено 2");
    EXPECT_EQ(FlashResultName(TFlashResult::Skipped), "skipped");
}

TEST(Journal, VerdictOfAControllerFlash)
{
    using E = TTransferEnd;
    const struct {
        TTransferEnd transfer;
        bool verify, answered;
        const char *before, *after, *expected;
        bool stopInWait;
        TFlashResult result;
        const char *text;
    } cases[] = {
        {E::Accepted, true, true, "2.5", "2.6", "", false, TFlashResult::Ok, "Проверено: версия 2.6"},
        {E::Accepted, true, true, "", "2.6", "", false, TFlashResult::Ok, "Проверено: версия 2.6"},
        // Having the version before is no failure, but no update either.
        {E::Accepted, true, true, "2.6", "2.6", "2.6", false, TFlashResult::Unchanged, "Проверено: версия 2.6 (не изменилась)"},
        {E::Accepted, true, true, "2.5", "2.5", "", false, TFlashResult::Unchanged, "Проверено: версия 2.5 (не изменилась)"},
        {E::Accepted, true, true, "2.5", "2.5", "2.6", false, TFlashResult::Failed, "Версия 2.5 вместо 2.6"},
        {E::Accepted, true, false, "2.5", "", "", false, TFlashResult::NoAnswer, "Нет ответа после прошивки"},
        {E::Accepted, true, false, "2.5", "", "", true, TFlashResult::Stopped, "Операция прервана"},
        {E::Accepted, false, false, "", "", "", false, TFlashResult::Ok, "Завершено"},
        {E::Failed, true, false, "2.5", "", "", false, TFlashResult::Failed, "Завершено c ошибкой"},
        {E::Refused, true, false, "2.5", "", "", false, TFlashResult::Failed, "Завершено c ошибкой"},
        {E::Stopped, true, false, "2.5", "", "", true, TFlashResult::Stopped, "Операция прервана"},
        // Nothing of the transfer answered: no controller there, or a silent one.
        {E::NoAnswer, true, false, "", "", "", false, TFlashResult::NoAnswer, "Нет ответа"},
        {E::NoAnswer, false, false, "", "", "2.6", false, TFlashResult::NoAnswer, "Нет ответа"},
    };
    for (const auto &c : cases) {
        const TFlashVerdict v = ControllerVerdict(c.transfer, c.verify, c.answered, c.before, c.after, c.expected,
                                                  c.stopInWait);
        EXPECT_EQ(v.Result, c.result) << c.text;
        EXPECT_EQ(v.Text, QString::fromUtf8(c.text));
    }
}

namespace {

// A journal file made of the given records, one a line.
QString writeJournal(const QString &path, const QList<QJsonObject> &records, const QByteArray &extraAfterFirst = {})
{
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    for (qsizetype i = 0; i < records.size(); ++i) {
        f.write(QJsonDocument(records[i]).toJson(QJsonDocument::Compact) + '\n');
        if (i == 0)
            f.write(extraAfterFirst);
    }
    return path;
}

QJsonObject flashRecord(const QString &run, const QString &ip, int bus, const char *result, bool lan = false)
{
    return QJsonObject{{"time", "2026-01-01T10:00:00.000+03:00"}, {"run", run}, {"tool", "zvcli"}, {"op", "flash"},
                       {"ip", ip}, {"bus", bus}, {"lan", lan}, {"result", result}, {"text", result}};
}

// Two runs of flashing: A ended with its summary; B was killed with three transfers begun
// (one of them a reader channel) after one controller was done.
QList<QJsonObject> killedRunJournal()
{
    QJsonObject readerStart = flashRecord("B", "127.0.0.9", 3, "started", true);
    readerStart["op"] = "reader-flash";
    readerStart["chan"] = 0;
    return {flashRecord("A", "127.0.0.8", 1, "started"),
            flashRecord("A", "127.0.0.8", 1, "ok"),
            flashRecord("A", "127.0.0.8", 2, "started"),
            flashRecord("A", "127.0.0.8", 2, "failed"),
            QJsonObject{{"run", "A"}, {"tool", "zvcli"}, {"op", "summary"}, {"of", "flash"}, {"text", "Итог: ..."}},
            flashRecord("B", "127.0.0.8", 1, "started"),
            flashRecord("B", "127.0.0.8", 1, "ok"),
            flashRecord("B", "127.0.0.9", 3, "started", true),
            flashRecord("B", "127.0.0.8", 2, "started"),
            readerStart};
}

}  // namespace

TEST(JournalListing, TransfersThatNeverEndedAreUnfinishedAndTheirRunSaysSo)
{
    QTemporaryDir dir;
    const QString path = writeJournal(dir.filePath("j.jsonl"), killedRunJournal());

    // Only controller flashes, in journal order: never the done one, the reader channel
    // or the failure of the run before.
    const CliRun targets = RunZvcli({"journal", "--journal", path, "--last", "--failed", "--targets"});
    EXPECT_EQ(targets.exitCode, 0) << targets.err.toStdString();
    EXPECT_EQ(targets.outLines(), (QStringList{"+127.0.0.9=3", "127.0.0.8=2"}));

    const CliRun table = RunZvcli({"journal", "--journal", path, "--last"});
    EXPECT_EQ(table.exitCode, 0);
    EXPECT_EQ(table.out.count("не завершено"), 3) << table.out.toStdString();
    EXPECT_TRUE(table.outLines().at(table.outLines().size() - 2).endsWith("run B не завершён")) << table.out.toStdString();
    EXPECT_EQ(table.out.count("127.0.0.8=1"), 1);  // the done controller once, not its start

    const CliRun failed = RunZvcli({"journal", "--journal", path, "--failed"});
    EXPECT_FALSE(failed.out.contains("run A не завершён"));
    EXPECT_TRUE(failed.out.contains("run B не завершён"));
    EXPECT_TRUE(failed.out.contains("127.0.0.8=2")) << failed.out.toStdString();

    // JSON: the records as written, the starts that an end followed left out.
    const QJsonArray json = QJsonDocument::fromJson(RunZvcli({"journal", "--journal", path, "--json"}).out.toUtf8()).array();
    ASSERT_EQ(json.size(), 7);
    int started = 0;
    for (const QJsonValue &r : json)
        started += r.toObject().value("result") == "started" ? 1 : 0;
    EXPECT_EQ(started, 3);
}

TEST(JournalListing, ALineThatCannotBeReadIsNamedAndTheListingFails)
{
    QTemporaryDir dir;
    const QString path = writeJournal(dir.filePath("j.jsonl"), killedRunJournal(), R"({"op":"flash","ip":"127.0.0.7)" "\n");
    for (const QStringList &args : {QStringList{}, QStringList{"--json"}, QStringList{"--last", "--failed", "--targets"}}) {
        const CliRun r = RunZvcli(QStringList{"journal", "--journal", path} + args);
        EXPECT_EQ(r.exitCode, 1) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("строка 2 не прочитана")) << r.err.toStdString();
        EXPECT_FALSE(r.out.isEmpty());  // the rest is listed all the same
    }
}

// On a full disk the record that does not fit is reported and taken back; once space is
// freed the next one is a whole line that zvcli journal lists.
TEST(JournalListing, AFullDiskCostsTheRecordNeverTheNextOne)
{
    if (QStandardPaths::findExecutable("unshare").isEmpty())
        GTEST_SKIP() << "unshare is not installed";
    SimSiteRunner sim;
    const QString ip = SimAddress(2);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", ip}, {"mac", "00-03-FF-00-00-02"},
                                          {"controllers", QJsonArray{SimController("00-03-FF-00-02-01", 1)}}}}}}));
    QTemporaryDir dir;
    // A journal just short of a memory page of its own, so the next record starts in it
    // and needs a page more than the file system has.
    QJsonObject seed = flashRecord("seed", ip, 1, "ok");
    const qsizetype plain = QJsonDocument(seed).toJson(QJsonDocument::Compact).size() + 1;
    seed["text"] = QString(4096 - 60 - plain + 2, u'x');
    writeJournal(dir.filePath("seed.jsonl"), {seed});
    ASSERT_EQ(QFileInfo(dir.filePath("seed.jsonl")).size(), 4096 - 60);
    QDir().mkpath(dir.filePath("small"));

    // In a mount namespace of its own: a 64 KiB file system, filled up, then freed.
    const QString script = R"(
mount -t tmpfs -o size=64k zvtest "$1/small" || exit 77
cp "$1/seed.jsonl" "$1/small/j.jsonl"
head -c 1000000 /dev/zero > "$1/small/fill" 2>/dev/null
"$2" reboot --journal "$1/small/j.jsonl" "$3" > /dev/null 2> "$1/full.err"
rm "$1/small/fill"
"$2" reboot --journal "$1/small/j.jsonl" "$3" > /dev/null 2> "$1/freed.err"
cp "$1/small/j.jsonl" "$1/j.jsonl"
)";
    QProcess p;
    p.start("unshare", {"-m", "sh", "-c", script, "sh", dir.path(), BuiltProgram("zvcli"), ip + "=1"});
    ASSERT_TRUE(p.waitForFinished(120000));
    if (p.exitCode() == 77 || (p.exitCode() != 0 && !QFile::exists(dir.filePath("full.err"))))
        GTEST_SKIP() << "no private mount namespace with a tmpfs: " << p.readAllStandardError().toStdString();
    EXPECT_TRUE(FileContents(dir.filePath("full.err")).contains("Журнал не записан")) << FileContents(dir.filePath("full.err")).toStdString();
    EXPECT_FALSE(FileContents(dir.filePath("freed.err")).contains("Журнал не записан"));

    const QByteArray journal = FileContents(dir.filePath("j.jsonl"));
    ASSERT_TRUE(journal.startsWith(FileContents(dir.filePath("seed.jsonl"))));
    const QList<QByteArray> added = journal.mid(4096 - 60).split('\n');
    ASSERT_EQ(added.size(), 2);  // one record and the empty piece after its newline
    EXPECT_EQ(QJsonDocument::fromJson(added[0]).object().value("op"), "reboot");
    const CliRun listing = RunZvcli({"journal", "--journal", dir.filePath("j.jsonl"), "--json"});
    EXPECT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(listing.out.toUtf8()).array().size(), 2);
}

// A file size limit (ulimit -f) that the journal reaches costs its record and a line, never
// the program in the middle of its work.
TEST(JournalListing, AFileSizeLimitCostsTheRecordNotTheProgram)
{
    SimSiteRunner sim;
    const QString ip = SimAddress(3);
    ASSERT_TRUE(sim.start(QJsonObject{{"devices", QJsonArray{QJsonObject{
                                          {"ip", ip}, {"mac", "00-03-FF-00-00-03"},
                                          {"controllers", QJsonArray{SimController("00-03-FF-00-03-01", 1)}}}}}}));
    QTemporaryDir dir;
    QJsonObject seed = flashRecord("seed", ip, 1, "ok");
    seed["text"] = QString(16000, u'x');  // beyond the limit below in any shell's units
    const QString path = writeJournal(dir.filePath("j.jsonl"), {seed});
    const QByteArray before = FileContents(path);
    QProcess p;
    p.start("sh", {"-c", "ulimit -f 8 && exec \"$0\" \"$@\"", BuiltProgram("zvcli"), "reboot", "--journal", path,
                   ip + "=1"});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << err.toStdString();
    EXPECT_TRUE(err.contains("Журнал не записан")) << err.toStdString();
    EXPECT_EQ(FileContents(path), before);
    EXPECT_EQ(sim.device(0).value("controllers").toArray().at(0).toObject().value("reboots").toArray().size(), 1);
}

TEST(Journal, RunProgressLineEstimatesFromTheBytesAcknowledgedSoFar)
{
    const struct {
        TRunProgress p;
        const char *text;
    } cases[] = {
        // Nothing acknowledged yet: no pace to go by.
        {{.Ended = 0, .Targets = 4, .Acked = 0, .Total = 1000, .Unsent = 0, .ElapsedMs = 5000},
         "Прошивка: 0 из 4, 0 %, осталось ~--:--"},
        {{.Ended = 1, .Targets = 4, .Acked = 250, .Total = 1000, .Unsent = 0, .ElapsedMs = 60000},
         "Прошивка: 1 из 4, 25 %, осталось ~03:00"},
        // Two targets ended short: their bytes are no longer ahead.
        {{.Ended = 2, .Targets = 4, .Acked = 250, .Total = 1000, .Unsent = 500, .ElapsedMs = 60000},
         "Прошивка: 2 из 4, 25 %, осталось ~01:00"},
        {{.Ended = 4, .Targets = 4, .Acked = 600, .Total = 1000, .Unsent = 400, .ElapsedMs = 99000},
         "Прошивка: 4 из 4, 60 %, осталось ~00:00"},
        {{.Ended = 0, .Targets = 1, .Acked = 1, .Total = 24000, .Unsent = 0, .ElapsedMs = 1000},
         "Прошивка: 0 из 1, 0 %, осталось ~399:59"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(RunProgressText(c.p), QString::fromUtf8(c.text));

    // Runs side by side make one line: counts add up, the longest time counts.
    TRunProgress both = cases[1].p;
    both += cases[0].p;
    EXPECT_EQ(RunProgressText(both), "Прошивка: 1 из 8, 12 %, осталось ~07:00");
}
