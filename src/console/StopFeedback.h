// Feedback while a stop takes its time: after a delay the status bar says "Останавливаем…"
// under a busy cursor, until nothing that was asked to stop runs any more.
#pragma once

#include <QObject>

#include <functional>

class QMainWindow;
class QTimer;

class TStopFeedback : public QObject {
public:
    // running: whether a worker or command is still going.
    TStopFeedback(QMainWindow *window, std::function<bool()> running);

    // A stop was asked for: the feedback shows after delayMs unless everything ended by then.
    void Begin(int delayMs);
    // Ends the feedback once nothing runs any more.
    void Settle();

private:
    void show();

    QMainWindow *FWindow;
    std::function<bool()> FRunning;
    QTimer *FTimer;
    bool FPending = false;
    bool FShown = false;
};
