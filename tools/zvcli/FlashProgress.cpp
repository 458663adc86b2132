#include "FlashProgress.h"

#include <cstdio>
#include <unistd.h>

namespace cli {

namespace {

// Back to the line's start, and the rest of the line wiped.
constexpr char WipeLine[] = "\r\x1b[K";

void write(const QString &text)
{
    std::fputs(qUtf8Printable(text), stderr);
    std::fflush(stderr);
}

}  // namespace

bool TProgressLine::StderrIsTerminal()
{
    return isatty(fileno(stderr)) == 1;
}

void TProgressLine::Show(const TRunProgress &p)
{
    const QString line = RunProgressText(p);
    if (FTerminal) {
        if (line != FShown)
            write(QLatin1String(WipeLine) + line);
        FShown = line;
        return;
    }
    const int tenths = p.Percent() / 10;
    if (tenths <= FTenths)
        return;
    FTenths = tenths;
    FPrinted = line;
    write(line + u'\n');
}

void TProgressLine::Hide()
{
    if (FTerminal && !FShown.isEmpty())
        write(QLatin1String(WipeLine));
}

void TProgressLine::Restore()
{
    if (FTerminal && !FShown.isEmpty())
        write(FShown);
}

void TProgressLine::Finish(const TRunProgress &p)
{
    Show(p);
    if (FTerminal && !FShown.isEmpty())
        write(QStringLiteral("\n"));
    FShown.clear();
    // Where the run ended, also short of the next tenth.
    const QString line = RunProgressText(p);
    if (!FTerminal && line != FPrinted)
        write(line + u'\n');
    FPrinted = line;
}

}  // namespace cli
