// The journal file: whole lines under concurrent writers, the run summary text.
#include "FlashOutcome.h"
#include "FlashRun.h"
#include "Journal.h"

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Journal, WritersAppendingAtOnceLeaveOnlyWholeLines)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("journal.jsonl");
    constexpr int Writers = 4, Lines = 300;
    // Lines longer than a stdio buffer, so that a split write would show.
    const QString filler(9000, u'ж');
    std::vector<std::thread> threads;
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&, w] {
            const TJournal j = TJournal::Open(path, w % 2 ? "zvcli" : "zvconfig");
            for (int i = 0; i < Lines; ++i)
                ASSERT_TRUE(j.Append(QJsonObject{{"op", "flash"}, {"writer", w}, {"i", i}, {"text", filler}}));
        });
    for (std::thread &t : threads)
        t.join();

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
        {E::Accepted, true, true, "2.6", "2.6", "2.6", false, TFlashResult::Ok, "Проверено: версия 2.6 (не изменилась)"},
        {E::Accepted, true, true, "2.5", "2.5", "2.6", false, TFlashResult::Failed, "Версия 2.5 вместо 2.6"},
        {E::Accepted, true, false, "2.5", "", "", false, TFlashResult::NoAnswer, "Нет ответа после прошивки"},
        {E::Accepted, true, false, "2.5", "", "", true, TFlashResult::Stopped, "Операция прервана"},
        {E::Accepted, false, false, "", "", "", false, TFlashResult::Ok, "Завершено"},
        {E::Failed, true, false, "2.5", "", "", false, TFlashResult::Failed, "Завершено c ошибкой"},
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
