/*
 * These helpers let a test drive the real window without a person. AnswerNextDialog polls every 5
 * ms for the active modal dialog, records its title and text, lets an optional callback act on it
 * and clicks the named button. WaitUntil and AwaitCommand spin the event loop until a condition
 * holds, the latter until the window is no longer busy. A test arms AnswerNextDialog before the
 * action that opens the dialog, because that action blocks inside the dialog's own event loop,
 * where the timer still fires.
 */
#include "ConsoleTestSupport.h"

#include "Unit1.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <memory>

std::shared_ptr<DialogSeen> AnswerNextDialog(const QString &button, std::function<void(QDialog *)> fill)
{
    auto seen = std::make_shared<DialogSeen>();
    auto *timer = new QTimer(qApp);
    // After 10 s with no dialog the timer deletes itself and the record stays unseen.
    auto deadline = std::make_shared<QDeadlineTimer>(10000);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, seen, button, fill, deadline] {
        auto *dlg = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        if (!dlg) {
            if (deadline->hasExpired())
                timer->deleteLater();
            return;
        }
        timer->stop();
        timer->deleteLater();
        seen->seen = true;
        seen->title = dlg->windowTitle();
        // The message box's Message label is read first; if it is absent, the input box's Prompt
        // label is read.
        if (auto *label = dlg->findChild<QLabel *>(QStringLiteral("Message")))
            seen->message = label->text();
        else if (auto *prompt = dlg->findChild<QLabel *>(QStringLiteral("Prompt")))
            seen->message = prompt->text();
        if (fill)
            fill(dlg);
        if (auto *b = dlg->findChild<QPushButton *>(button))
            b->click();
        else if (dlg->isVisible())
            dlg->done(-1);
    });
    timer->start(5);
    return seen;
}

bool WaitUntil(const std::function<bool()> &cond, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!cond()) {
        if (deadline.hasExpired())
            return false;
        // Events are handled for at most 10 ms per pass, so the condition is checked again at
        // least that often.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

bool AwaitCommand(const TForm1 &form, int timeoutMs)
{
    return WaitUntil([&] { return !form.Busy(); }, timeoutMs);
}
