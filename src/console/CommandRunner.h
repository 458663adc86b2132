// Runs the window's engine work on a worker thread. The worker never waits for the
// window: its log lines, progress and results go into one ordered queue that the window's
// thread drains when its event loop comes round; bursts of progress collapse into the
// latest. One step runs at a time.
#pragma once

#include "Journal.h"

#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QString>

#include <exception>
#include <functional>
#include <thread>
#include <variant>
#include <vector>

class TCommandRunner : public QObject {
    Q_OBJECT
public:
    explicit TCommandRunner(QObject *parent = nullptr);
    // Waits for a step still running: it reports into objects that go with the owner.
    ~TCommandRunner() override;

    // True from Start until the step's end has been delivered.
    bool Running() const { return FRunning; }

    // Runs work on a worker thread; once it has returned (or thrown) and everything it
    // reported before has been delivered, done gets what it threw (null when nothing) on
    // this object's thread. Refused (false) while a step runs.
    bool Start(std::function<void()> work, std::function<void(std::exception_ptr)> done);

    // From any thread: a line for the log, the progress, a result to apply on this
    // object's thread (dropped once abandoned), something to do there in any case (a
    // journal record). Each arrives in the order it was given.
    void Log(const QString &line);
    void Progress(int cnt, const QString &text, int total);
    void Post(std::function<void()> apply);
    void PostAlways(std::function<void()> apply);

    // The results of the running step, and of every step started from its end, are no
    // longer applied (the window dropped what they refer to); their log, progress and end
    // still arrive.
    void Abandon();

signals:
    void LogLine(const QString &line);
    void ProgressChanged(int cnt, const QString &text, int total);

private:
    struct TProgress {
        int Cnt;
        QString Text;
        int Total;
    };
    struct TApply {
        std::function<void()> Fn;
        unsigned Round;
        bool Always;
    };
    struct TEnd {
        std::exception_ptr Error;
    };
    using TItem = std::variant<QString, TProgress, TApply, TEnd>;

    void push(TItem item);
    void drain();
    unsigned currentRound();

    QMutex FLock;
    std::vector<TItem> FQueue;  // guarded by FLock
    bool FDrainPosted = false;  // guarded by FLock
    unsigned FRound = 0;      // guarded by FLock; advances on Abandon
    unsigned FStepRound = 0;  // guarded by FLock; the round of the running step's command
    bool FEnding = false;     // within a step's done
    bool FRunning = false;
    std::thread FWorker;
    std::function<void(std::exception_ptr)> FDone;
};

class TGridModel;
class TZvControllerBoot;

// What the window lends its presenters.
class TCommandHost {
public:
    virtual ~TCommandHost() = default;
    virtual TZvControllerBoot &Engine() = 0;
    virtual TCommandRunner &Runner() = 0;
    virtual TGridModel &Grid() = 0;
    // A new command (refused while one runs), and the next step of the running one.
    virtual void RunCommand(std::function<void()> work, std::function<void()> done) = 0;
    virtual void NextStep(std::function<void()> work, std::function<void()> done) = 0;
    virtual void Record(const TJournal &journal, const QJsonObject &record) = 0;
    virtual void Say(const QString &line) = 0;
};
