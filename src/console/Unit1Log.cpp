// Settings file, the engine's log and progress callbacks, and the HTML report.
#include "Unit1.h"

#include "ReconcilePresenter.h"

#include "GridReport.h"
#include "GroupBar.h"
#include "MessDlgs.h"
#include "ZvVersion.h"
#include "Messages.h"
#include "Names.h"

#include <QBrush>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QStandardPaths>

// False when a settings file was there but could not be read (a copy is kept as
// Config.zvf.bad).
bool TForm1::LoadConf()
{
    FConf = std::make_unique<TConf>();
    const QString folder = ConfFolder();
    if (!QDir(folder).exists()) {
        QDir().mkpath(folder);
        return true;
    }
    QFile file(ConfFilePath());
    if (!file.exists())
        return true;
    bool ok = file.open(QIODevice::ReadOnly);
    if (ok)
        *FConf = TConf::FromJson(file.readAll(), &ok);
    if (!ok) {
        // Closing the window writes the settings anew: keep what was there for the operator.
        file.close();
        const QString bad = ConfFilePath() + QStringLiteral(".bad");
        QFile::remove(bad);
        QFile::copy(ConfFilePath(), bad);
        *FConf = TConf();
    }
    CurDir_cntr = FConf->lastDir();
    CurDir_rdr = FConf->lastDirRdr();
    lastip = FConf->lastip();
    AdvEdit2->setText(FConf->key());
    Edit3->setText(FConf->url());
    Edit4->setText(FConf->login());
    if (Edit3->text().isEmpty())
        Edit3->setText(QString::fromUtf8(zv::ui::DefaultServer));
    if (Edit4->text().isEmpty())
        Edit4->setText(QString::fromUtf8(zv::ui::DefaultLogin));
    if (AdvEdit2->text() == QLatin1String("0"))
        AdvEdit2->setText(QString::fromUtf8(zv::ui::DefaultKey));
    return ok;
}

bool TForm1::SaveConf()
{
    FConf->setLastDir(CurDir_cntr);
    FConf->setLastDirRdr(CurDir_rdr);
    FConf->setLastip(lastip);
    FConf->setKey(AdvEdit2->text());
    FConf->setUrl(Edit3->text());
    FConf->setLogin(Edit4->text());
    // Written beside the old file and renamed over it, so that a failed write leaves the
    // old settings in place. A settings file that cannot be written is not worth stopping
    // the program for.
    QDir().mkpath(ConfFolder());
    QSaveFile file(ConfFilePath());
    if (file.open(QIODevice::WriteOnly)) {
        file.write(FConf->ToJson());
        return file.commit();
    }
    return false;
}

void TForm1::AddLog(const QString &text)
{
    if (text.isEmpty())
        return;
    memoLine(text);
}

void TForm1::ShowFlashEvent(const TFlashEvent &e)
{
    FFirmware->ShowEvent(e);
}

void TForm1::ShowPrg(int cnt, const QString &Text, int total)
{
    if (total >= 0)
        RzProgressStatus1->setTotalParts(total);
    if (total == 0)
        RzProgressStatus1->setPercent(0);
    if (cnt >= 0)
        RzProgressStatus1->setPartsComplete(cnt);
    if (Text != QLatin1String(" "))
        RzStatusPane1->setText(Text);
}

void TForm1::memoLine(const QString &text)
{
    Memo1->appendPlainText(text);
    const bool kept = FMemoLog.Append(text);
    // Said once, not for every line that follows.
    if (!kept && !FMemoLogFailed)
        Memo1->appendPlainText(QStringLiteral("Не удалось записать журнал в ")
                               + QDir::toNativeSeparators(TMemoLog::PathFor(FMemoLog.Folder, QDate::currentDate())));
    FMemoLogFailed = !kept;
}

void TForm1::Memo1DblClick()
{
    // Nothing is lost: every line is in the file of the day as well.
    Memo1->clear();
}

bool TForm1::SaveReport()
{
    finishCellEdit();
    // The grid as it is shown: its rows in their order, the edited rows' colour, the ticks.
    QVector<TReportRow> rows;
    TReportRow header;
    for (int c = 0; c < FGrid->columnCount(); ++c)
        header.append({Cell(c, 0), QStringLiteral("#d9e6f5"), QStringLiteral("#1b3a60"), true});
    rows.append(header);
    for (int row = 0; row < FGrid->Rows(); ++row) {
        TReportRow r;
        for (int c = 0; c < FGrid->columnCount(); ++c) {
            const QModelIndex index = FGrid->index(row, c);
            TReportCell cell{FGrid->Text(row, c), QString(), QString(), false};
            const QVariant background = index.data(Qt::BackgroundRole);
            if (background.isValid())
                cell.background = background.value<QBrush>().color().name();
            if (const QVariant foreground = index.data(Qt::ForegroundRole); foreground.isValid())
                cell.color = foreground.value<QBrush>().color().name();
            if ((FGrid->flags(index) & Qt::ItemIsUserCheckable) && FGrid->Ticked(row))
                cell.text = QStringLiteral("✓");
            r.append(cell);
        }
        rows.append(r);
    }
    const QString path = ChooseReportPath(
        FProgramDir, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ErrorMsg(QString::fromUtf8(zv::msg::ReportNotSaved) + file.errorString());
        return false;
    }
    const QString caption = QString::fromUtf8(zv::names::Product) + QStringLiteral(" " ZV_VERSION ", ")
                            + QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    QString html = GridReportHtml(rows, FJournalMade, FFirmware->CampaignLog(), caption);
    if (FGrid->ReconciliationShown() && FReconcile->Shown())
        html = WithReconciliationSection(html, *FReconcile->Shown());
    file.write(html.toUtf8());
    if (!file.commit()) {
        ErrorMsg(QString::fromUtf8(zv::msg::ReportNotSaved) + file.errorString());
        return false;
    }
    AddLog(QStringLiteral("Отчет сохранен: ") + QDir::toNativeSeparators(path));
    if (FOpenReport && !FOpenReport(path))
        AddLog(QStringLiteral("Не удалось открыть отчет: нет программы для просмотра HTML"));
    return true;
}

void TForm1::RzToolButton3Click()
{
    SaveReport();
}
