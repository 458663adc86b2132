#include "FlashRun.h"

#include "FirmwareStatus.h"
#include "ZvControllerBootCntrThreads.h"
#include "ZvProtocol.h"

#include <algorithm>

namespace {

QString keyText(const TTarget &t, int chan)
{
    return t.Ip + u'\n' + QString::number(t.Bus) + u'\n' + QString::number(chan);
}

}  // namespace

TRunProgress &TRunProgress::operator+=(const TRunProgress &o)
{
    Ended += o.Ended;
    Targets += o.Targets;
    Acked += o.Acked;
    Total += o.Total;
    Unsent += o.Unsent;
    ElapsedMs = std::max(ElapsedMs, o.ElapsedMs);
    return *this;
}

int TRunProgress::Percent() const
{
    if (Total <= 0)
        return 0;
    return static_cast<int>(std::clamp<qint64>(Acked * 100 / Total, 0, 100));
}

std::optional<qint64> TRunProgress::RemainingMs() const
{
    const qint64 left = std::max<qint64>(Total - Acked - Unsent, 0);
    if (left == 0 || Ended >= Targets)
        return 0;
    if (Acked <= 0)
        return std::nullopt;
    // The pace so far: the bytes still to go take as long per byte as those acknowledged.
    return static_cast<qint64>(static_cast<double>(ElapsedMs) * static_cast<double>(left) / static_cast<double>(Acked));
}

QString RunProgressText(const TRunProgress &p)
{
    const std::optional<qint64> left = p.RemainingMs();
    return QStringLiteral("Прошивка: %1 из %2, %3 %, осталось ~%4")
        .arg(p.Ended)
        .arg(p.Targets)
        .arg(p.Percent())
        .arg(left ? MinutesSeconds(*left) : QStringLiteral("--:--"));
}

TFlashRun::TFlashRun(const QList<TTarget> &targets, const TBootJob &job)
{
    FClock.start();
    for (const TTarget &t : targets) {
        if (!job.Readers) {
            FKeys << TFlashKey{t, -1};
            continue;
        }
        for (int c = 0; c < zv::rbus::Channels; ++c)
            if (job.RbChan[c])
                FKeys << TFlashKey{t, c};
    }
    FResults.resize(FKeys.size());
    for (qsizetype i = 0; i < FKeys.size(); ++i)
        FIndex.insert(keyText(FKeys[i].Target, FKeys[i].Chan), static_cast<int>(i));
    // A controller file's head is never sent; a reader file goes whole.
    FBytesEach = job.Readers ? job.Firmware.size() : std::max<qint64>(job.Firmware.size() - zv::fw::FileHeadSize, 0);
}

int TFlashRun::indexOf(const TTarget &t, int chan) const
{
    return FIndex.value(keyText(t, chan), -1);
}

void TFlashRun::Take(const TFlashOutcome &o)
{
    const int i = indexOf(o.Target, o.Chan);
    if (i < 0 || FResults[i])
        return;
    FResults[i] = o.Result;
    ++FEnded;
}

QList<TFlashEvent> TFlashRun::NotStarted() const
{
    QList<TFlashEvent> events;
    for (qsizetype i = 0; i < FKeys.size(); ++i)
        if (!FResults[i])
            events << FlashEvent(FKeys[i].Target, FKeys[i].Chan, TFlashEvent::State::NotStarted);
    return events;
}

QList<TFlashEvent> TFlashRun::Finish()
{
    FFinished = true;
    return NotStarted();
}

TRunTally TFlashRun::Tally() const
{
    TRunTally t;
    for (const std::optional<TFlashResult> &r : FResults)
        t.add(r.value_or(TFlashResult::Stopped));
    return t;
}

QString TFlashRun::Summary() const
{
    return RunSummaryText(Tally(), FClock.elapsed());
}

TRunProgress TFlashRun::Progress() const
{
    TRunProgress p{.Ended = FEnded,
                   .Targets = static_cast<int>(FKeys.size()),
                   .Acked = FMeter->AckedBytes(),
                   .Total = FBytesEach * FKeys.size(),
                   .Unsent = FMeter->UnsentBytes(),
                   .ElapsedMs = FClock.elapsed()};
    if (FFinished) {
        // Nothing is ahead of a run that ended: what was not sent never will be.
        p.Ended = p.Targets;
        p.Unsent = std::max<qint64>(p.Total - p.Acked, 0);
    }
    return p;
}
