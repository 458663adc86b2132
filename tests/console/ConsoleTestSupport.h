// Driving the real window in tests: answering its modal boxes and awaiting conditions.
#pragma once

#include <QString>
#include <functional>

class QDialog;

// What the answered dialog showed.
struct DialogSeen {
    bool seen = false;
    QString title;
    QString message;  // the "Message" label of a message box, the "Prompt" of an input box
};

// Answers the next modal dialog: optionally lets `fill` act on it first, then clicks the
// child button with the given object name. The returned record is filled once answered.
std::shared_ptr<DialogSeen> AnswerNextDialog(const QString &button, std::function<void(QDialog *)> fill = {});

// Runs the event loop until cond holds or timeoutMs passed; returns cond().
bool WaitUntil(const std::function<bool()> &cond, int timeoutMs = 5000);

class TForm1;
// Serves the window until the command it runs has ended (its buttons are back).
bool AwaitCommand(const TForm1 &form, int timeoutMs = 20000);

#include <QString>
#include <ostream>
// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}
