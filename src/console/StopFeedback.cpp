/*
 * Shows a busy cursor and a status message after a delay while a requested stop is still running.
 * Both are removed once the running predicate turns false.
 */
#include "StopFeedback.h"

#include <QApplication>
#include <QMainWindow>
#include <QStatusBar>
#include <QTimer>


TStopFeedback::TStopFeedback(QMainWindow *window, std::function<bool()> running)
    : QObject(window), FWindow(window), FRunning(std::move(running)), FTimer(new QTimer(this))
{
    FTimer->setSingleShot(true);
    connect(FTimer, &QTimer::timeout, this, &TStopFeedback::show);
}

void TStopFeedback::Begin(int delayMs)
{
    // When nothing runs, nothing is marked pending and no timer starts.
    if (!FRunning())
        return;
    FPending = true;
    if (!FShown && !FTimer->isActive())
        FTimer->start(delayMs);
}

void TStopFeedback::show()
{
    if (!FPending || FShown)
        return;
    FShown = true;
    QApplication::setOverrideCursor(Qt::BusyCursor);
    FWindow->statusBar()->showMessage(QStringLiteral("Останавливаем…"));
}

void TStopFeedback::Settle()
{
    // While anything still runs, the feedback stays shown and a later Settle ends it.
    if (!FPending || FRunning())
        return;
    FPending = false;
    FTimer->stop();
    if (FShown) {
        FShown = false;
        QApplication::restoreOverrideCursor();
        FWindow->statusBar()->clearMessage();
    }
}
