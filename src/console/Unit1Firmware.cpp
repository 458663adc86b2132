// Firmware files, the flashing commands (their campaigns run in TFirmwarePresenter), and
// the end of the workers when the window goes.
#include "Unit1.h"

#include "MessDlgs.h"
#include "StopFeedback.h"
#include "FirmwarePresentation.h"
#include "ZvControllerBoot.h"
#include "Messages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTableView>


bool TForm1::readyToFlash(TFirmwareKind kind)
{
    if (Busy())
        return false;
    finishCellEdit();
    const bool readers = kind == TFirmwareKind::Reader;
    const std::unique_ptr<QByteArray> &firmware = readers ? Ms_Rdr : Ms_Cntr;
    if ((!firmware || firmware->isEmpty()) && !(readers ? FBundleRdr : FBundleCntr)) {
        ErrorMsg(QStringLiteral("Прошивка не загружена"));
        return false;
    }
    return true;
}

bool TForm1::readerChannelChosen()
{
    if (RzCheckBox1->isChecked() || RzCheckBox2->isChecked() || RzCheckBox3->isChecked())
        return true;
    // Without a channel the reader file would go into the controller itself.
    ErrorMsg(QString::fromUtf8(zv::msg::NoReaderChannel));
    return false;
}

int TForm1::focusedFirmwareRow() const
{
    const int row = AdvStringGrid1->currentIndex().row() + 1;
    return row > 0 && TabMode() == 1 ? row : 0;
}

bool TForm1::lanSide(int row) const
{
    return FGrid->Row(row - 1).Rec.IsConv;
}

bool TForm1::loadFirmware(TFirmwareKind kind)
{
    const bool readers = kind == TFirmwareKind::Reader;
    QString &folder = readers ? CurDir_rdr : CurDir_cntr;
    const QString path = FOpenFirmware ? FOpenFirmware(folder) : QString();
    if (path.isEmpty())
        return false;
    // A refused file or manifest leaves the one loaded before in place.
    QString error;
    if (IsBundlePath(path)) {
        std::optional<TFirmwareBundle> bundle = TFirmwareBundle::Load(path, error);
        if (bundle && !bundle->Has(kind))
            error = readers ? QStringLiteral("В пакете прошивок нет образа для считывателей")
                            : QStringLiteral("В пакете прошивок нет образа для контроллеров");
        if (!bundle || !error.isEmpty()) {
            ErrorMsg(error);
            return false;
        }
        (readers ? FBundleRdr : FBundleCntr) = std::move(bundle);
        (readers ? Ms_Rdr : Ms_Cntr).reset();
        // The bundle names each image's version; the operator's guess would only differ.
        if (!readers) {
            EditExpectVersion->setEnabled(false);
            CheckOnlyOutdated->setChecked(true);
        }
    } else {
        QByteArray bytes;
        if (!LoadFirmwareFile(path, kind, bytes, error)) {
            ErrorMsg(error);
            return false;
        }
        (readers ? Ms_Rdr : Ms_Cntr) = std::make_unique<QByteArray>(bytes);
        (readers ? FBundleRdr : FBundleCntr).reset();
        if (!readers) {
            EditExpectVersion->setEnabled(true);
            CheckOnlyOutdated->setChecked(false);
        }
    }
    folder = QDir::toNativeSeparators(QFileInfo(path).absolutePath());
    showLoadedFirmware(kind, path);
    return true;
}

void TForm1::showLoadedFirmware(TFirmwareKind kind, const QString &path)
{
    const bool readers = kind == TFirmwareKind::Reader;
    const std::optional<TFirmwareBundle> &bundle = readers ? FBundleRdr : FBundleCntr;
    ShowLoadedFirmware(readers ? RzEdit1 : RzEdit5, readers ? RzEdit2 : RzEdit6, path, kind,
                       bundle ? &*bundle : nullptr);
}

void TForm1::LoadControllerFirmware()
{
    if (!Busy())
        loadFirmware(TFirmwareKind::Controller);
}

void TForm1::LoadReaderFirmware()
{
    if (!Busy())
        loadFirmware(TFirmwareKind::Reader);
}

void TForm1::RzBitBtn5Click()
{
    LoadControllerFirmware();
}

void TForm1::RzBitBtn7Click()
{
    LoadReaderFirmware();
}

QList<int> TForm1::GetSelContr(bool lanOnly) const
{
    QList<int> rows;
    for (const int index : FGrid->TickedRows()) {
        const int row = index + 1;
        if (lanOnly && !lanSide(row))
            continue;
        rows << row;
    }
    return rows;
}

void TForm1::StartBootCntr(const QList<int> &rows, int maxWorkers, bool readers)
{
    if (rows.isEmpty()) {
        ErrorMsg(QStringLiteral("Не выбран ни один контроллер"));
        return;
    }
    QList<int> cells{-1};  // where a refused row shows why: its firmware cell, or its chosen channels
    if (readers) {
        cells.clear();
        const QCheckBox *chosen[] = {RzCheckBox1, RzCheckBox2, RzCheckBox3};
        for (int c = 0; c < zv::rbus::Channels; ++c)
            if (chosen[c]->isChecked())
                cells << c;
    }
    const QList<TTarget> targets = FFirmware->Targets(rows, cells);
    if (targets.isEmpty())
        return;

    TBootJob job;
    if (const std::unique_ptr<QByteArray> &file = readers ? Ms_Rdr : Ms_Cntr)
        job.Firmware = *file;
    job.Readers = readers;
    job.RbChan[0] = RzCheckBox1->isChecked();
    job.RbChan[1] = RzCheckBox2->isChecked();
    job.RbChan[2] = RzCheckBox3->isChecked();
    job.Engine = Boot->Options();
    job.Engine.NeedLog = RzCheckBox4->isChecked();
    job.Engine.ConQual = RzSpinEdit2->value();
    job.Engine.VerifyWaitMs = FVerifyTimeOutMs;
    job.Engine.FwDataWaitMs = FFwDataTimeOutMs;
    job.Engine.FwEndWaitMs = FFwEndTimeOutMs;
    job.Verify = CheckVerifyFlash->isChecked();
    if (!readers && job.Verify && !FBundleCntr)
        job.ExpectVersion = EditExpectVersion->text().trimmed();
    job.Journal = openJournal();
    job.ImageName = (readers ? RzEdit1 : RzEdit5)->text();
    if (readers && !FBundleRdr) {
        // A bare reader file fits whatever answers on the channel: nothing to plan.
        FFirmware->Start(BareReaderPlan(targets, job), job, maxWorkers);
        return;
    }
    // Readers with a manifest: only those behind their image's version, as zvcli does.
    FFirmware->Plan(targets, job, maxWorkers, readers ? FBundleRdr : FBundleCntr,
                    readers || CheckOnlyOutdated->isChecked());
}

void TForm1::workerEnded()
{
    if (!Flashing()) {
        if (FStopLoop)
            FStopLoop->quit();
        FStopFeedback->Settle();
    }
}

void TForm1::flash(TFirmwareKind kind, TFlashRows rows)
{
    const bool readers = kind == TFirmwareKind::Reader;
    if (!readyToFlash(kind) || (readers && !readerChannelChosen()))
        return;
    QList<int> chosen;
    if (rows == TFlashRows::Ticked) {
        if (readers)
            InfoMsg(QStringLiteral("Данный функционал работает только для контроллеров подключенных по LAN с "
                                   "прошивкой 5.3 и старше"));
        // Readers are reached through the LAN port of their own controller: a row without
        // "+" would have the readers of the LAN device in front of it flashed in its name.
        chosen = GetSelContr(readers);
    } else {
        const int row = focusedFirmwareRow();
        if (row == 0)
            return;
        if (readers && !lanSide(row)) {
            ErrorMsg(QStringLiteral("Данный функционал работает только для контроллеров подключенных по LAN"));
            return;
        }
        chosen << row;
    }
    StartBootCntr(chosen, RzSpinEdit1->value(), readers);
}

void TForm1::FlashTickedControllers()
{
    flash(TFirmwareKind::Controller, TFlashRows::Ticked);
}

void TForm1::FlashFocusedController()
{
    flash(TFirmwareKind::Controller, TFlashRows::Focused);
}

void TForm1::FlashTickedReaders()
{
    flash(TFirmwareKind::Reader, TFlashRows::Ticked);
}

void TForm1::FlashFocusedReaders()
{
    flash(TFirmwareKind::Reader, TFlashRows::Focused);
}

void TForm1::RzBitBtn2Click()
{
    FlashTickedControllers();
}

void TForm1::N1Click()
{
    FlashFocusedController();
}

void TForm1::RzBitBtn8Click()
{
    FlashTickedReaders();
}

void TForm1::N3Click()
{
    FlashFocusedReaders();
}

TJournal TForm1::openJournal() const
{
    return TJournal::Open(FJournalPath, QStringLiteral("zvconfig"));
}

void TForm1::journalRecord(const TJournal &journal, const QJsonObject &record)
{
    const QJsonObject stamped = journal.Stamp(record);
    FJournalMade << stamped;
    QString error;
    if (!journal.Write(stamped, &error) && !FJournalWarned) {
        FJournalWarned = true;  // once: the operations go on without it
        AddLog(zv::msg::JournalNotWritten(QDir::toNativeSeparators(journal.Path), error));
    }
}

void TForm1::StopWorkers()
{
    if (!Flashing() || FStoppingWorkers)
        return;
    FStoppingWorkers = true;
    FFirmware->StopRuns();
    FStopFeedback->Begin(FStopFeedbackMs);
    // The workers end at their next look at the stop; their last lines are served here.
    QEventLoop loop;
    FStopLoop = &loop;
    if (Flashing())
        loop.exec();
    FStopLoop = nullptr;
    // The ended workers delete themselves through the event loop; let that happen now.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    FStoppingWorkers = false;
    FStopFeedback->Settle();
}
