/*
 * Runs one step at a time on a worker thread. Anything the step reports goes through push into a
 * locked queue. A single queued drain call then delivers the whole queue on the object's thread:
 * it emits the signals, applies posted results whose round is still current, and on the end item
 * joins the worker and calls done. Abandon moves the round on, and a step started inside done
 * keeps the round of its command.
 */
#include "CommandRunner.h"

#include <QMetaObject>
#include <QMutexLocker>

TCommandRunner::TCommandRunner(QObject *parent) : QObject(parent) {}

TCommandRunner::~TCommandRunner()
{
    if (FWorker.joinable())
        FWorker.join();
}

bool TCommandRunner::Start(std::function<void()> work, std::function<void(std::exception_ptr)> done)
{
    if (FRunning)
        return false;
    // Assigning to a std::thread that is still joinable terminates the program, so a finished
    // worker is joined first.
    if (FWorker.joinable())
        FWorker.join();
    FRunning = true;
    FDone = std::move(done);
    // A step started from the end of the last one continues its command, and goes with it
    // when the command is abandoned.
    if (!FEnding) {
        QMutexLocker lock(&FLock);
        FStepRound = FRound;
    }
    FWorker = std::thread([this, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        // The end is pushed last, so it reaches the queue after everything the work reported.
        push(TEnd{error});
    });
    return true;
}

void TCommandRunner::Log(const QString &line)
{
    push(line);
}

void TCommandRunner::Progress(int cnt, const QString &text, int total)
{
    push(TProgress{cnt, text, total});
}

void TCommandRunner::Post(std::function<void()> apply)
{
    QMutexLocker lock(&FLock);
    const unsigned round = FStepRound;
    lock.unlock();
    push(TApply{std::move(apply), round, false});
}

void TCommandRunner::PostAlways(std::function<void()> apply)
{
    push(TApply{std::move(apply), 0, true});
}

void TCommandRunner::Abandon()
{
    QMutexLocker lock(&FLock);
    ++FRound;
}

unsigned TCommandRunner::currentRound()
{
    QMutexLocker lock(&FLock);
    return FRound;
}

void TCommandRunner::push(TItem item)
{
    QMutexLocker lock(&FLock);
    // A progress that nobody has seen yet is replaced by the newer one.
    if (std::holds_alternative<TProgress>(item) && !FQueue.empty() && std::holds_alternative<TProgress>(FQueue.back()))
        FQueue.back() = std::move(item);
    else
        FQueue.push_back(std::move(item));
    if (FDrainPosted)
        return;
    FDrainPosted = true;
    lock.unlock();
    QMetaObject::invokeMethod(this, &TCommandRunner::drain, Qt::QueuedConnection);
}

void TCommandRunner::drain()
{
    std::vector<TItem> items;
    {
        QMutexLocker lock(&FLock);
        // Swapping lets the lock be released before signals and callbacks run, since these may
        // push again.
        items.swap(FQueue);
        FDrainPosted = false;
    }
    for (TItem &item : items) {
        if (auto *line = std::get_if<QString>(&item)) {
            emit LogLine(*line);
        } else if (auto *p = std::get_if<TProgress>(&item)) {
            emit ProgressChanged(p->Cnt, p->Text, p->Total);
        } else if (auto *apply = std::get_if<TApply>(&item)) {
            // The round is compared at delivery, so an Abandon that comes after Post but before
            // drain still drops the result.
            if (apply->Always || apply->Round == currentRound())
                apply->Fn();
        } else if (auto *end = std::get_if<TEnd>(&item)) {
            FWorker.join();
            FRunning = false;
            // The step ends here: done may start the next one.
            auto done = std::move(FDone);
            FDone = nullptr;
            FEnding = true;
            if (done)
                done(end->Error);
            FEnding = false;
        }
    }
}
