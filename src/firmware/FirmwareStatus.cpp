/*
 * Builds the flash events of firmware transfers and sends them on. FlashEvent sets each state's
 * standard text, or the caller's text where the state takes one. ReportFlash gives each event to
 * the engine's callback, or writes it to the log as a status line when no callback is set.
 */
#include "FirmwareStatus.h"

#include "FirmwareEngine.h"

using namespace zv;

QString PercentText(int percent)
{
    return QString::number(percent) + u'%';
}

TFlashEvent FlashEvent(const TTarget &target, int chan, TFlashEvent::State state, const QString &text)
{
    using S = TFlashEvent::State;
    TFlashEvent e{.Target = target, .Chan = chan, .Status = state};
    switch (state) {
    case S::Waiting:
        e.Text = QString::fromUtf8(status::Waiting);
        break;
    case S::Boot:
        e.Text = QString::fromUtf8(status::Boot);
        break;
    case S::Progress:
        e.Text = text;
        break;
    case S::Done:
        e.Text = QString::fromUtf8(status::Done);
        break;
    case S::Failed:
        // A failure may carry its own reason; without one it gets the standard text.
        e.Text = text.isEmpty() ? QString::fromUtf8(status::Failed) : text;
        break;
    case S::BootFailed:
        e.Text = QString::fromUtf8(status::BootFailed);
        break;
    case S::Stopped:
        e.Text = QString::fromUtf8(status::Stopped);
        break;
    case S::Verified:
        // The caller's text follows the standard prefix, as in "Проверено: " plus the reader text.
        e.Text = QString::fromUtf8(status::Verified) + text;
        break;
    case S::NoAnswer:
        e.Text = text.isEmpty() ? QString::fromUtf8(status::NoAnswerAfterFlash) : text;
        break;
    case S::Info:
        e.Text = text;
        break;
    case S::Skipped:
        e.Text = QString::fromUtf8(status::NoReader);
        break;
    case S::NotStarted:
        e.Text = QString::fromUtf8(status::NotStarted);
        break;
    }
    return e;
}

TFlashEvent ProgressEvent(const TTarget &target, int chan, int percent)
{
    TFlashEvent e = FlashEvent(target, chan, TFlashEvent::State::Progress, PercentText(percent));
    e.Percent = percent;
    return e;
}

QString StatusLine(const TFlashEvent &e)
{
    const QString text = e.Chan < 0 ? e.Text : u'_' + QString::number(e.Chan) + e.Text;
    return u'&' + e.Target.Ip.Text() + u'&' + QString::number(e.Target.Bus) + u'&' + text;
}

void ReportFlash(const TZvFirmwareEngine &engine, const TFlashEvent &e)
{
    // The callback and the log are alternatives: an event goes to one of them, never both.
    if (engine.flashEventProc())
        engine.flashEventProc()(e);
    else
        engine.WriteLog(StatusLine(e));
}
