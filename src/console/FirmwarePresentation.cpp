/*
 * Decides whether a loaded path is a manifest by its extension alone, shows a loaded file as its
 * name plus either a manifest's model-to-version lines of one kind or the file's local
 * modification time, and builds the plan of a bare reader file without querying anything.
 */
#include "FirmwarePresentation.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QRegularExpression>

bool IsBundlePath(const QString &path)
{
    // The comparison ignores case, so "FW.JSON" counts too, and the file's content is never read.
    return path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

QList<TPlanEntry> BareReaderPlan(const QList<TTarget> &targets, const TBootJob &job)
{
    QList<TPlanEntry> plan;
    // Targets form the outer loop and channels the inner one: two targets with channels 0 and 2
    // chosen give T1/0, T1/2, T2/0, T2/2, each flashed with the job's image and no expected
    // version.
    for (const TTarget &t : targets)
        for (int c = 0; c < zv::rbus::Channels; ++c)
            if (job.RbChan[c])
                plan << TPlanEntry{.Target = t, .Chan = c, .Verdict = TPlanVerdict::Flash,
                                   .Image = TPlanImage{job.ImageName, job.Firmware, QString()}};
    return plan;
}

void ShowLoadedFirmware(QLineEdit *name, QLineEdit *detail, const QString &path, TFirmwareKind kind,
                        const TFirmwareBundle *bundle)
{
    const QFileInfo info(path);
    name->setText(info.fileName());
    if (bundle) {
        // A manifest: which models get which version, and each image's file in the tip.
        QStringList models, files;
        for (const TBundleImage &image : bundle->Images()) {
            if (image.Kind != kind)
                continue;
            models << image.Models.join(QStringLiteral(", ")) + QStringLiteral(" → ") + image.Version;
            files << QStringLiteral("%1: %2 → %3").arg(image.File, image.Models.join(QStringLiteral(", ")), image.Version);
        }
        detail->setText(models.join(QStringLiteral("; ")));
        detail->setCursorPosition(0);
        name->setToolTip(files.join(u'\n'));
        detail->setToolTip(files.join(u'\n'));
        return;
    }
    const QDateTime modified = info.lastModified().toLocalTime();
    const QLocale locale;
    // The long time format without its time zone: the date and time are local anyway.
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // Drops each run of "t" together with the blanks before it, so "HH:mm:ss t" becomes
    // "HH:mm:ss".
    timeFormat.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    detail->setText(locale.toString(modified.date(), QLocale::ShortFormat) + u' '
                    + locale.toString(modified.time(), timeFormat.trimmed()));
    // Clearing both tooltips stops a manifest's file list from lingering after a plain image
    // replaces it.
    name->setToolTip(QString());
    detail->setToolTip(QString());
}
