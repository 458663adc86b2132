#include "GridReport.h"

#include <QFileInfo>
#include <QMap>

namespace {

QString styleKey(const TReportCell &c)
{
    return c.background + u'|' + c.color + u'|' + (c.bold ? u'b' : u'n');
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
            const int n = static_cast<int>(classes.size());
            classes.insert(key, n);
            styles += QStringLiteral(".c%1 { background-color: %2; color: %3; font-weight: %4; }\n")
                          .arg(n)
                          .arg(cell.background.isEmpty() ? QStringLiteral("#ffffff") : cell.background.toHtmlEscaped(),
                               cell.color.isEmpty() ? QStringLiteral("#000000") : cell.color.toHtmlEscaped(),
                               cell.bold ? QStringLiteral("bold") : QStringLiteral("normal"));
        }
    }
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>ZorvanControllerConfig</title>\n"
        "<style>\ntable { font-family: Tahoma, 'DejaVu Sans', sans-serif; font-size: 10pt; }\n");
    html += styles;
    html += QStringLiteral("</style>\n</head>\n<body>\n");
    if (!caption.isEmpty())
        html += QStringLiteral("<p class=\"caption\">%1</p>\n").arg(caption.toHtmlEscaped());
    html += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">\n");
    for (const TReportRow &row : rows) {
        html += QStringLiteral("<tr>");
        for (const TReportCell &cell : row) {
            const QString text = cell.text.isEmpty() ? QStringLiteral("&nbsp;") : cell.text.toHtmlEscaped();
            html += QStringLiteral("<td class=\"c%1\">%2</td>").arg(classes.value(styleKey(cell))).arg(text);
        }
        html += QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("</table>\n</body>\n</html>\n");
    return html;
}

QString ChooseReportPath(const QString &programDir, const QString &documentsDir)
{
    const QFileInfo dir(programDir);
    if (dir.isDir() && dir.isWritable()) {
        const QFileInfo existing(programDir + u'/' + QLatin1String(ReportFileName));
        if (!existing.exists() || existing.isWritable())
            return existing.filePath();
    }
    return documentsDir + u'/' + QLatin1String(ReportFileName);
}
