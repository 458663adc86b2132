/*
 * Turns flashing results into names, and decides a controller's verdict (result, event state and
 * text) from how its transfer ended and what verification read back. It also decides which
 * outcomes may be retried, counts results into a tally, and formats a run's summary line with the
 * elapsed time.
 */
#include "FlashOutcome.h"

#include "FirmwareStatus.h"
#include "Journal.h"

#include <algorithm>

QString FlashResultName(TFlashResult r)
{
    switch (r) {
    case TFlashResult::Ok:
        return QStringLiteral("ok");
    case TFlashResult::Failed:
        return QStringLiteral("failed");
    case TFlashResult::NoAnswer:
        return QStringLiteral("no-answer");
    case TFlashResult::Stopped:
        return QStringLiteral("stopped");
    case TFlashResult::Skipped:
        return QLatin1String(zv::journal::ResultSkipped);
    case TFlashResult::Unchanged:
        return QLatin1String(zv::journal::ResultUnchanged);
    }
    // A value outside the switch is named "failed".
    return QStringLiteral("failed");
}

TFlashVerdict ControllerVerdict(TTransferEnd transfer, bool verify, bool answered, const QString &before,
                                const QString &after, const QString &expected, bool stopDuringWait)
{
    using namespace zv;
    using S = TFlashEvent::State;
    const TFlashVerdict stoppedVerdict{TFlashResult::Stopped, S::Stopped, QString::fromUtf8(status::Stopped)};
    // The transfer end is decided first; only an accepted transfer goes on to verification.
    switch (transfer) {
    case TTransferEnd::Accepted:
        break;
    case TTransferEnd::Stopped:
        return stoppedVerdict;
    case TTransferEnd::NoAnswer:
        return {TFlashResult::NoAnswer, S::NoAnswer, QString::fromUtf8(status::NoAnswer)};
    case TTransferEnd::Failed:
    case TTransferEnd::Refused:
        return {TFlashResult::Failed, S::Failed, QString::fromUtf8(status::Failed)};
    }
    // Without verification, an accepted transfer counts as Ok with the Done state.
    if (!verify)
        return {TFlashResult::Ok, S::Done, QString::fromUtf8(status::Done)};
    // No answer after flashing counts as stopped if a stop came during the wait, and as no answer
    // otherwise.
    if (!answered)
        return stopDuringWait ? stoppedVerdict
                              : TFlashVerdict{TFlashResult::NoAnswer, S::NoAnswer, QString::fromUtf8(status::NoAnswerAfterFlash)};
    // An expected version that differs from the one read back fails the target, even though the
    // transfer was accepted.
    if (!expected.isEmpty() && after != expected)
        return {TFlashResult::Failed, S::Failed, QString::fromUtf8(status::VersionInstead).arg(after, expected)};
    QString text = QString::fromUtf8(status::Verified) + QString::fromUtf8(status::VersionOf) + after;
    // Unchanged still shows the Verified state. An empty earlier version never counts as
    // unchanged: before "2.0" and after "2.0" gives Unchanged, while before "" and after "2.0"
    // gives Ok.
    if (!before.isEmpty() && before == after)
        return {TFlashResult::Unchanged, S::Verified, text + QString::fromUtf8(status::VersionUnchanged)};
    return {TFlashResult::Ok, S::Verified, text};
}

bool FlashRetryable(const TFlashOutcome &o)
{
    if (o.Result == TFlashResult::NoAnswer)
        return true;
    // Any target without an answer may be retried, but a failure only when it is a controller
    // whose transfer itself failed; a refusal or a wrong version is not retried.
    return o.Chan < 0 && o.Result == TFlashResult::Failed && o.Transfer == TTransferEnd::Failed;
}

void TRunTally::add(TFlashResult r)
{
    switch (r) {
    case TFlashResult::Ok:
        ++Ok;
        break;
    case TFlashResult::Failed:
        ++Failed;
        break;
    case TFlashResult::NoAnswer:
        ++NoAnswer;
        break;
    case TFlashResult::Stopped:
        ++Stopped;
        break;
    case TFlashResult::Skipped:
        ++Skipped;
        break;
    case TFlashResult::Unchanged:
        ++Unchanged;
        break;
    }
}

QString MinutesSeconds(qint64 ms)
{
    // Negative times count as 0 and minutes have no upper limit: 125000 ms gives "02:05", and
    // 6000000 ms gives "100:00".
    const qint64 seconds = std::max<qint64>(ms, 0) / 1000;
    return QStringLiteral("%1:%2").arg(seconds / 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString RunSummaryText(const TRunTally &t, qint64 elapsedMs)
{
    QString text = QStringLiteral("Итог: успешно %1, с ошибкой %2, без ответа %3, прервано %4, время %5")
                       .arg(t.Ok)
                       .arg(t.Failed)
                       .arg(t.NoAnswer)
                       .arg(t.Stopped)
                       .arg(MinutesSeconds(elapsedMs));
    // The skipped and unchanged counts are only added when they are nonzero.
    if (t.Skipped > 0)
        text += QStringLiteral(", пропущено %1").arg(t.Skipped);
    if (t.Unchanged > 0)
        text += QStringLiteral(", без изменений %1").arg(t.Unchanged);
    return text;
}
