#include "FlashOutcome.h"

#include "FirmwareStatus.h"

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
    }
    return QStringLiteral("failed");
}

TFlashVerdict ControllerVerdict(bool accepted, bool stopped, bool verify, bool answered, const QString &before,
                                const QString &after, const QString &expected, bool stopDuringWait)
{
    using namespace zv;
    using S = TFlashEvent::State;
    const TFlashVerdict stoppedVerdict{TFlashResult::Stopped, S::Stopped, QString::fromUtf8(status::Stopped)};
    if (!accepted)
        return stopped ? stoppedVerdict : TFlashVerdict{TFlashResult::Failed, S::Failed, QString::fromUtf8(status::Failed)};
    if (!verify)
        return {TFlashResult::Ok, S::Done, QString::fromUtf8(status::Done)};
    if (!answered)
        return stopDuringWait ? stoppedVerdict
                              : TFlashVerdict{TFlashResult::NoAnswer, S::NoAnswer, QString::fromUtf8(status::NoAnswerAfterFlash)};
    if (!expected.isEmpty() && after != expected)
        return {TFlashResult::Failed, S::Failed, QString::fromUtf8(status::VersionInstead).arg(after, expected)};
    QString text = QString::fromUtf8(status::Verified) + QString::fromUtf8(status::VersionOf) + after;
    if (!before.isEmpty() && before == after)
        text += QString::fromUtf8(status::VersionUnchanged);
    return {TFlashResult::Ok, S::Verified, text};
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
    }
}

QString RunSummaryText(const TRunTally &t, qint64 elapsedMs)
{
    const qint64 seconds = elapsedMs / 1000;
    return QStringLiteral("Итог: успешно %1, с ошибкой %2, без ответа %3, прервано %4, время %5:%6")
        .arg(t.Ok)
        .arg(t.Failed)
        .arg(t.NoAnswer)
        .arg(t.Stopped)
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
