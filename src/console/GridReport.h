// The grid as an HTML page: one table, the cells' colours and font style as CSS classes.
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

struct TReportCell {
    QString text;
    QString background;  // CSS colour, e.g. "#a6caf0"
    QString color;
    bool bold = false;
};
using TReportRow = QVector<TReportCell>;

// A complete UTF-8 HTML document; every cell text is escaped, an empty cell holds &nbsp;.
// A non-empty caption (program, version, date) heads the page above the table.
QString GridReportHtml(const QVector<TReportRow> &rows, const QString &caption = QString());
// The same with a table of journal records below the grid (none: no second table):
// time, device, operation, before → after, the image's SHA-256 (first 12 digits),
// result and elapsed time.
QString GridReportHtml(const QVector<TReportRow> &rows, const QList<QJsonObject> &journal,
                       const QString &caption = QString());

// The same with the flashing campaigns after the journal's table (CampaignReportHtml).
struct TCampaignRecord;
QString GridReportHtml(const QVector<TReportRow> &rows, const QList<QJsonObject> &journal,
                       const QList<TCampaignRecord> &campaigns, const QString &caption = QString());

// Where the report goes: the program's folder when it can be written, else documents.
QString ChooseReportPath(const QString &programDir, const QString &documentsDir);
inline constexpr char ReportFileName[] = "ControllerConfigLog.html";

// A reconciliation the grid shows, for the report: what was compared, each difference's
// line, the controllers that did not tell their information, the complete search's line
// and the summary.
struct TReportReconciliation {
    QString Title;
    QStringList Lines;
    QString Searched;
    QString Summary;
    QStringList Withheld;  // shown before the search's line
};
// The report with a section of the reconciliation after everything else on the page.
QString WithReconciliationSection(const QString &html, const TReportReconciliation &r);
