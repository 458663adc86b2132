// Field diagnostics of the window: the packet trace option and the grid as CSV.
#include "Unit1.h"

#include "Folders.h"
#include "GridReport.h"
#include "Journal.h"
#include "InventoryCsv.h"
#include "InventoryFields.h"
#include "MessDlgs.h"
#include "PacketTrace.h"
#include "Messages.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const char TraceFilePrefix[] = "zv-trace-";

}  // namespace

void TForm1::AdoptFormerFiles()
{
    // Earlier versions kept the memo's log and the traces in a folder of their own.
    const QString former = FormerDataFolder();
    const TAdoptedFiles adopted = ::AdoptFormerFiles(
        former, {TMemoLog::FilePattern(), QLatin1String(TraceFilePrefix) + QStringLiteral("*.pcapng"),
                 QLatin1String(zv::journal::FileName)});
    if (!adopted.Moved.isEmpty())
        AddLog(QStringLiteral("Файлы программы перенесены из %1 в %2: %3")
                   .arg(QDir::toNativeSeparators(former), QDir::toNativeSeparators(DataFolder()),
                        adopted.Moved.join(QStringLiteral(", "))));
    if (!adopted.Failed.isEmpty())
        AddLog(QStringLiteral("Не удалось перенести из %1 в %2: %3")
                   .arg(QDir::toNativeSeparators(former), QDir::toNativeSeparators(DataFolder()),
                        adopted.Failed.join(QStringLiteral(", "))));
}

bool TForm1::StartTrace()
{
    // Traces go beside the memo's log files unless a folder was given.
    const QString folder = FTraceDir.isEmpty() ? TMemoLog::DefaultFolder() : FTraceDir;
    const QString path = folder + u'/' + QLatin1String(TraceFilePrefix)
                         + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".pcapng");
    TPacketTrace &trace = TPacketTrace::Global();
    // The writer reports from its own thread; the memo changes only on the window's.
    trace.setErrorProc([this](const QString &line) {
        QMetaObject::invokeMethod(
            this,
            [this, line] {
                AddLog(line);
                // A trace that ended on a write error shows as unticked.
                RzCheckBox9->setChecked(TPacketTrace::Global().IsOn());
            },
            Qt::QueuedConnection);
    });
    QString error;
    if (!QDir().mkpath(folder) || !trace.Start(path, error)) {
        AddLog(QStringLiteral("Не удалось начать запись обмена в файл ") + QDir::toNativeSeparators(path) + QStringLiteral(": ")
               + (error.isEmpty() ? QStringLiteral("папка недоступна") : error));
        RzCheckBox9->setChecked(false);
        return false;
    }
    AddLog(QStringLiteral("Обмен записывается в файл: ") + QDir::toNativeSeparators(path));
    return true;
}

void TForm1::StopTrace()
{
    TPacketTrace &trace = TPacketTrace::Global();
    const bool wasOn = trace.IsOn();
    trace.Stop();
    trace.setErrorProc(nullptr);
    if (wasOn)
        AddLog(QStringLiteral("Запись обмена остановлена, файл: %1 (пакетов: %2)")
                   .arg(QDir::toNativeSeparators(trace.Path()))
                   .arg(trace.Written()));
}

void TForm1::RzCheckBox9Click()
{
    if (RzCheckBox9->isChecked())
        StartTrace();
    else
        StopTrace();
}

bool TForm1::SaveReportCsv()
{
    finishCellEdit();
    const bool firmwareTab = TabMode() == 1;
    const bool keys = firmwareTab && RzCheckBox6->isChecked();
    const QStringList fields =
        InventoryColumns(firmwareTab ? TInventoryKind::Controllers : TInventoryKind::LanDevices, keys);
    // Each field in the grid's column that shows it, under that column's caption and as the
    // grid shows it (the firmware column: the last status where flashing left one); the
    // LAN flag as true/false.
    QList<int> columns;
    QStringList header;
    for (const QString &name : fields) {
        columns << FGrid->ColumnOfRecord(name);
        header << FGrid->Header(columns.last());
    }
    if (FGrid->Cols().Recon >= 0)
        header << FGrid->Header(FGrid->Cols().Recon);
    QList<QStringList> rows;
    for (int row = 0; row < FGrid->Rows(); ++row) {
        QStringList r;
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const TInventoryField *field = InventoryField(fields[i]);
            r << (field && field->Kind == TFieldKind::Flag ? field->Csv(FGrid->Row(row).Rec) : FGrid->Text(row, columns[i]));
        }
        // The state of a reconciliation the grid shows, last, so that the other columns
        // keep their places.
        if (FGrid->Cols().Recon >= 0)
            r << FGrid->Text(row, FGrid->Cols().Recon);
        rows << r;
    }
    QString path = ChooseReportPath(FProgramDir, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    path.replace(path.lastIndexOf(QStringLiteral(".html")), 5, QStringLiteral(".csv"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        ErrorMsg(QString::fromUtf8(zv::msg::ReportNotSaved) + file.errorString());
        return false;
    }
    file.write(CsvDocument(header, rows));
    if (!file.commit()) {
        ErrorMsg(QString::fromUtf8(zv::msg::ReportNotSaved) + file.errorString());
        return false;
    }
    AddLog(QStringLiteral("Отчет CSV сохранен: ") + QDir::toNativeSeparators(path));
    if (FOpenReport && !FOpenReport(path))
        AddLog(QStringLiteral("Не удалось открыть отчет: нет программы для просмотра CSV"));
    return true;
}
