// The progress line of a flashing run on stderr ("Прошивка: K из N, P %, осталось ~MM:SS"):
// on a terminal one line rewritten in place, at most five times a second; otherwise a new
// line each time another tenth of the run's bytes went through, so logs stay short, and
// one where the run ended.
#pragma once

#include "FlashRun.h"

#include <QString>

namespace cli {

class TProgressLine {
public:
    // terminal: stderr is a terminal (the line is rewritten there).
    explicit TProgressLine(bool terminal) : FTerminal(terminal) {}
    // Whether stderr is a terminal.
    static bool StderrIsTerminal();

    // Shows where the run stands (called at most five times a second).
    void Show(const TRunProgress &p);
    // Around any other output: the rewritten line is taken away first and drawn again after.
    void Hide();
    void Restore();
    // The run ended: the last line stays on the terminal, with its line end; elsewhere it
    // is printed unless it was the last one printed.
    void Finish(const TRunProgress &p);

private:
    bool FTerminal;
    QString FShown;     // the line on the terminal now (empty: none)
    int FTenths = 0;    // tenths of the bytes already printed (not on a terminal)
    QString FPrinted;   // the last line printed (not on a terminal)
};

}  // namespace cli
