// The window's command runner: the worker never waits for the window, and what it
// reports arrives on the window's thread in the order it was made.
#include "CommandRunner.h"
#include "ConsoleTestSupport.h"

#include <QThread>
#include <gtest/gtest.h>

#include <future>
#include <stdexcept>

namespace {

// Reports as they reach the window's thread, in arrival order; done is set by the end callback.
struct Seen {
    QStringList order;  // "log:…", "prg:…", "post:…", "end"
    bool done = false;
    QString error;
};

void watch(TCommandRunner &runner, Seen &seen)
{
    // Connecting with runner as context makes each lambda run on the thread runner belongs to, so
    // signals emitted by the worker are queued there rather than run on the worker.
    QObject::connect(&runner, &TCommandRunner::LogLine, &runner, [&](const QString &l) { seen.order << "log:" + l; });
    QObject::connect(&runner, &TCommandRunner::ProgressChanged, &runner,
                     [&](int cnt, const QString &, int) { seen.order << "prg:" + QString::number(cnt); });
}

std::function<void(std::exception_ptr)> ending(Seen &seen)
{
    // The function holds seen by reference, so seen must outlive the step; the text of a
    // std::exception ends up in seen.error.
    return [&](std::exception_ptr error) {
        seen.done = true;
        seen.order << "end";
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                seen.error = QString::fromUtf8(e.what());
            }
        }
    };
}

}  // namespace

TEST(CommandRunner, TheWorkerEndsWhileTheWindowIsNotServingAndItsReportsFollowInOrder)
{
    TCommandRunner runner;
    Seen seen;
    watch(runner, seen);
    std::promise<void> workerEnded;
    const QThread *window = QThread::currentThread();
    bool appliedOnWindow = true;
    ASSERT_TRUE(runner.Start(
        [&] {
            runner.Log("a");
            for (int i = 1; i <= 500; ++i)
                runner.Progress(i, QString(), 500);  // a burst: only its latest is shown
            runner.Post([&] {
                appliedOnWindow = QThread::currentThread() == window;
                seen.order << "post:grid";
            });
            runner.Log("b");
            runner.Progress(7, QString(), 500);
            workerEnded.set_value();
        },
        ending(seen)));
    EXPECT_TRUE(runner.Running());
    // The window's thread serves nothing meanwhile; a worker that waited for it would hang.
    ASSERT_EQ(workerEnded.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The worker has ended but nothing is recorded yet: its reports wait for the window's thread
    // to process events, which shows the worker never blocked on them.
    EXPECT_TRUE(seen.order.isEmpty());
    ASSERT_TRUE(WaitUntil([&] { return seen.done; }));
    // The 500 progress calls arrive as the single latest one, and the post sits between the log
    // lines in the order the worker made them.
    EXPECT_EQ(seen.order, (QStringList{"log:a", "prg:500", "post:grid", "log:b", "prg:7", "end"}));
    EXPECT_TRUE(appliedOnWindow);
    EXPECT_FALSE(runner.Running());
}

TEST(CommandRunner, OneStepAtATimeAndTheNextMayStartFromTheEndOfTheLast)
{
    TCommandRunner runner;
    Seen first, second;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(runner.Start([released] { released.wait(); }, [&](std::exception_ptr) {
        first.done = true;
        // The end of a step is where a command's next one starts.
        EXPECT_FALSE(runner.Running());
        // Starting from the end callback succeeds because the first step no longer counts as
        // running there.
        EXPECT_TRUE(runner.Start([] {}, ending(second)));
    }));
    // Refused while the first step is held by released; its body must never run.
    EXPECT_FALSE(runner.Start([] { ADD_FAILURE() << "a second step ran beside the first"; }, ending(second)));
    release.set_value();
    ASSERT_TRUE(WaitUntil([&] { return second.done; }));
    EXPECT_TRUE(first.done);
    // second is not watched, so only its end shows.
    EXPECT_EQ(second.order, QStringList{"end"});
}

TEST(CommandRunner, AnAbandonedStepsResultsAreDroppedButItsLogRecordsAndEndArrive)
{
    TCommandRunner runner;
    Seen seen;
    watch(runner, seen);
    std::promise<void> posted, abandoned;
    std::shared_future<void> wasAbandoned = abandoned.get_future().share();
    ASSERT_TRUE(runner.Start(
        [&, wasAbandoned] {
            runner.Post([&] { seen.order << "post:before"; });
            posted.set_value();
            wasAbandoned.wait();
            runner.Post([&] { seen.order << "post:after"; });
            runner.PostAlways([&] { seen.order << "post:record"; });
            runner.Log("stopped");
            throw std::runtime_error("no answer");
        },
        [&](std::exception_ptr error) {
            ending(seen)(error);
            // The command goes on: its next step is abandoned with it.
            runner.Start([&] { runner.Post([&] { seen.order << "post:continued"; }); },
                         [&](std::exception_ptr) { seen.order << "end:continued"; });
        }));
    posted.get_future().wait();
    // Abandon comes after "post:before" was posted but before the window's thread handled it, so
    // that post is dropped as well.
    runner.Abandon();
    abandoned.set_value();
    ASSERT_TRUE(WaitUntil([&] { return seen.order.contains("end:continued"); }));
    // Only the PostAlways record, the log line and the two ends arrive. Both plain posts and the
    // continued step's post are dropped, and the thrown text still reaches the end callback.
    EXPECT_EQ(seen.order, (QStringList{"post:record", "log:stopped", "end", "end:continued"}));
    EXPECT_EQ(seen.error, "no answer");

    // The next command's results count again.
    seen = Seen{};
    // Once the abandoned command has ended, a fresh Start's posts are delivered again.
    ASSERT_TRUE(runner.Start([&] { runner.Post([&] { seen.order << "post:next"; }); }, ending(seen)));
    ASSERT_TRUE(WaitUntil([&] { return seen.done; }));
    EXPECT_EQ(seen.order, (QStringList{"post:next", "end"}));
}
