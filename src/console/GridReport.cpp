/*
 * Turns the grid's report rows into one HTML page and adds further sections to it. The first
 * GridReportHtml gives each distinct cell look one CSS class and writes the table. The wider
 * overloads build on it, each inserting its own section just before the last "</body>": the
 * journal of operations, then the campaigns. ChooseReportPath picks where the page is written, and
 * WithReconciliationSection adds a reconciliation's findings the same way.
 */
#include "GridReport.h"
#include "CampaignReport.h"
#include "Journal.h"
#include "Names.h"
#include "Messages.h"

#include <QFileInfo>
#include <QMap>

namespace {

// Two cells with the same background, colour and boldness get one key and so share one class. For
// example, "#ff0000|#000000|b", or "||n" for a cell with neither colour set.
QString styleKey(const TReportCell &c)
{
    return c.background + u'|' + c.color + u'|' + (c.bold ? u'b' : u'n');
}

// The journal's operation and result names as the operator reads them; a name not
// listed shows as it is.
QString journalWord(const QString &name)
{
    static const std::pair<const char *, const char *> words[] = {
        {zv::journal::OpFlash, "Прошивка контроллера"},
        {zv::journal::OpReaderFlash, "Прошивка считывателя"},
        {zv::journal::OpNetSettings, "Сетевые настройки"},
        {zv::journal::OpReboot, "Перезагрузка"},
        {zv::journal::OpTestKey, "Тестовый ключ"},
        {zv::journal::OpServerImport, "Получение данных с сервера"},
        {"ok", "успешно"},
        {"failed", "с ошибкой"},
        {"no-answer", "без ответа"},
        {"stopped", "прервано"},
        {"skipped", "пропущено"},
        {"unchanged", "без изменений"},
    };
    // The first listed key equal to the name wins.
    for (const auto &[key, word] : words)
        if (name == QLatin1String(key))
            return QString::fromUtf8(word);
    return name;
}

}  // namespace

QString GridReportHtml(const QVector<TReportRow> &rows, const QString &caption)
{
    // One class per distinct look, numbered in order of first use.
    QMap<QString, int> classes;
    QString styles;
    for (const TReportRow &row : rows) {
        for (const TReportCell &cell : row) {
            const QString key = styleKey(cell);
            if (classes.contains(key))
                continue;
            // n is the map's size before the insert, so classes are numbered 0, 1, 2… in the order
            // their looks first appear, rows from the top and cells from the left.
            const int n = static_cast<int>(classes.size());
            classes.insert(key, n);
            // An empty background or colour falls back to white or black in the style, although
            // the key still holds the empty text.
            styles += QStringLiteral(".c%1 { background-color: %2; color: %3; font-weight: %4; }\n")
                          .arg(n)
                          .arg(cell.background.isEmpty() ? QStringLiteral("#ffffff") : cell.background.toHtmlEscaped(),
                               cell.color.isEmpty() ? QStringLiteral("#000000") : cell.color.toHtmlEscaped(),
                               cell.bold ? QStringLiteral("bold") : QStringLiteral("normal"));
        }
    }
    QString html = QStringLiteral("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n")
                       .arg(QLatin1String(zv::names::Product));
    html += QStringLiteral(
        "<style>\ntable { font-family: Tahoma, 'DejaVu Sans', sans-serif; font-size: 10pt; }\n");
    html += styles;
    html += QStringLiteral("</style>\n</head>\n<body>\n");
    if (!caption.isEmpty())
        html += QStringLiteral("<p class=\"caption\">%1</p>\n").arg(caption.toHtmlEscaped());
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n");
    for (const TReportRow &row : rows) {
        html += QStringLiteral("<tr>");
        for (const TReportCell &cell : row) {
            // An empty cell gets a non-breaking space so the cell is not empty.
            const QString text = cell.text.isEmpty() ? QStringLiteral("&nbsp;") : cell.text.toHtmlEscaped();
            // Every key was inserted in the first pass, so the lookup always finds the cell's own
            // class number.
            html += QStringLiteral("<td class=\"c%1\">%2</td>").arg(classes.value(styleKey(cell))).arg(text);
        }
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");
    return html;
}

QString GridReportHtml(const QVector<TReportRow> &rows, const QList<QJsonObject> &journal, const QString &caption)
{
    QString html = GridReportHtml(rows, caption);
    // With no journal records the page is exactly the plain grid report.
    if (journal.isEmpty())
        return html;
    auto cell = [](const QString &text) {
        return QStringLiteral("<td>%1</td>").arg(text.isEmpty() ? QStringLiteral("&nbsp;") : text.toHtmlEscaped());
    };
    QString table = QStringLiteral("<h3>Журнал операций</h3>\n"
                                   "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\" width=\"100%\">\n<tr>");
    using namespace zv::caption;
    for (const char *h : {Time, Device, Operation, BeforeAfter, "Образ (SHA-256)", Result, "Длительность, мс"})
        table += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(h).toHtmlEscaped());
    table += QStringLiteral("</tr>\n");
    for (const QJsonObject &r : journal) {
        QString device = r.value("ip").toString();
        if (r.contains("bus"))
            device += u'=' + QString::number(r.value("bus").toInt());
        if (r.contains("chan"))
            device += QStringLiteral(" канал %1").arg(r.value("chan").toInt());
        if (device.isEmpty())
            device = r.value("server").toString();
        const QString before = r.value("before").toString();
        const QString after = r.value("after").toString();
        // The change cell stays empty only when both values are empty; otherwise it reads "before
        // → after" even if one side is empty. The image hash is cut to its first 12 characters.
        table += QStringLiteral("<tr>") + cell(r.value("time").toString()) + cell(device) + cell(journalWord(r.value("op").toString()))
                 + cell(before.isEmpty() && after.isEmpty() ? QString() : before + QStringLiteral(" → ") + after)
                 + cell(r.value("image").toObject().value("sha256").toString().left(12))
                 + cell(journalWord(r.value("result").toString())) + cell(QString::number(r.value("elapsed_ms").toInteger()))
                 + QStringLiteral("</tr>\n");
    }
    table += QStringLiteral("</table>\n");
    // The page from the first overload always ends with "</body>", so the table lands just before
    // it.
    html.insert(html.lastIndexOf(QStringLiteral("</body>")), table);
    return html;
}

QString GridReportHtml(const QVector<TReportRow> &rows, const QList<QJsonObject> &journal,
                       const QList<TCampaignRecord> &campaigns, const QString &caption)
{
    QString html = GridReportHtml(rows, journal, caption);
    // The journal table is already before "</body>", so the campaign section is placed after it.
    html.insert(html.lastIndexOf(QStringLiteral("</body>")), CampaignReportHtml(campaigns));
    return html;
}

QString ChooseReportPath(const QString &programDir, const QString &documentsDir)
{
    const QFileInfo dir(programDir);
    // The report goes beside the program when that folder is a writable directory and the file
    // there is either absent or writable. Otherwise it goes to the documents folder, which is not
    // checked.
    if (dir.isDir() && dir.isWritable()) {
        const QFileInfo existing(programDir + u'/' + QLatin1String(ReportFileName));
        if (!existing.exists() || existing.isWritable())
            return existing.filePath();
    }
    return documentsDir + u'/' + QLatin1String(ReportFileName);
}

QString WithReconciliationSection(const QString &html, const TReportReconciliation &r)
{
    QString section = QStringLiteral("<h3>%1</h3>\n").arg(r.Title.toHtmlEscaped());
    if (!r.Lines.isEmpty()) {
        section += QStringLiteral("<ul class=\"reconciliation\">\n");
        for (const QString &line : r.Lines)
            section += QStringLiteral("<li>%1</li>\n").arg(line.toHtmlEscaped());
        section += QStringLiteral("</ul>\n");
    }
    // Withheld lines come first, then the search text and the summary, each as its own paragraph;
    // empty ones are skipped.
    for (const QString &line : r.Withheld + QStringList{r.Searched, r.Summary})
        if (!line.isEmpty())
            section += QStringLiteral("<p>%1</p>\n").arg(line.toHtmlEscaped());
    QString out = html;
    const qsizetype end = out.lastIndexOf(QStringLiteral("</body>"));
    // A page without "</body>" gets the section appended at its end.
    out.insert(end < 0 ? out.size() : end, section);
    return out;
}
