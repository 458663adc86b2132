/*
 * Builds the HTML page section about flashing campaigns. Each campaign gets a heading with its
 * kind and start time, a table of its plan, a line for the canary if there was one, a table of
 * outcomes grouped by model and then by device, and its summary. CampaignReportHtml joins the
 * sections in list order and adds a title above them. Every piece of text is HTML-escaped before
 * it goes into the page.
 */
#include "CampaignReport.h"

#include <QMap>

#include <algorithm>

namespace {

// An empty text becomes a non-breaking space, so the bordered cell is still drawn.
QString cell(const QString &text)
{
    return QStringLiteral("<td>%1</td>").arg(text.isEmpty() ? QStringLiteral("&nbsp;") : text.toHtmlEscaped());
}

QString header(std::initializer_list<const char *> captions)
{
    QString row = QStringLiteral("<tr>");
    for (const char *c : captions)
        row += QStringLiteral("<th>%1</th>").arg(QString::fromUtf8(c).toHtmlEscaped());
    return row + QStringLiteral("</tr>\n");
}

QString deviceText(const TTarget &target, int chan)
{
    // A negative chan means the target has no channel. Channels are shown counting from 1, so chan
    // 0 reads "канал 1".
    return chan < 0 ? target.Text() : QStringLiteral("%1, канал %2").arg(target.Text()).arg(chan + 1);
}

QString table(const QString &rows)
{
    return QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n") + rows
           + QStringLiteral("</table>\n");
}

QString section(const TCampaignRecord &c)
{
    QString html = QStringLiteral("<h3>%1, %2</h3>\n")
                       .arg(c.Readers ? QStringLiteral("Прошивка считывателей") : QStringLiteral("Прошивка контроллеров"),
                            c.Started.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")));
    // The plan as it was asked before anything was sent.
    QString plan = header({"Устройство", "Модель", "План"});
    // Keyed by the same text that outcomes use for a device. If two plan entries give the same
    // text, the later model wins. An outcome for a device with no plan entry gets an empty model,
    // shown as "?".
    QMap<QString, QString> modelOf;  // by device, for the outcomes
    for (const TPlanEntry &e : c.Plan) {
        const QString device = deviceText(e.Target, e.Chan);
        modelOf.insert(device, e.Model);
        plan += QStringLiteral("<tr>") + cell(device) + cell(e.Model) + cell(PlanText(e)) + QStringLiteral("</tr>\n");
    }
    html += QStringLiteral("<p>%1</p>\n").arg(PlanSummaryText(PlanTallyOf(c.Plan)).toHtmlEscaped()) + table(plan);
    if (c.Canary > 0)
        html += QStringLiteral("<p>%1</p>\n")
                    .arg(QStringLiteral("Сначала прошиты и проверены: %1 (по одному каждой модели)").arg(c.Canary).toHtmlEscaped());

    // Each device's last end and how many times it was tried, grouped by model.
    struct TShown {
        TFlashOutcome Last;
        int Attempts = 0;
    };
    QMap<QString, QMap<QString, TShown>> byModel;  // model, then device
    // Later outcomes overwrite Last, so the last one in the list is shown. The attempt count is
    // the largest Attempt seen, so outcomes with attempts 1 and 2 show 2 whatever their order.
    // QMap sorts models and devices by their text, not by plan order.
    for (const TFlashOutcome &o : c.Outcomes) {
        const QString device = deviceText(o.Target, o.Chan);
        TShown &shown = byModel[modelOf.value(device)][device];
        shown.Last = o;
        shown.Attempts = std::max(shown.Attempts, o.Attempt);
    }
    if (!byModel.isEmpty()) {
        QString rows = header({"Модель", "Устройство", "До → после", "Попыток", "Итог"});
        for (auto model = byModel.cbegin(); model != byModel.cend(); ++model)
            for (auto d = model->cbegin(); d != model->cend(); ++d) {
                const TFlashOutcome &o = d->Last;
                // The cell is blank only when both versions are empty. If just one is empty, the
                // arrow still shows with one side blank.
                const QString versions = o.Before.isEmpty() && o.After.isEmpty()
                                             ? QString()
                                             : o.Before + QStringLiteral(" → ") + o.After;
                rows += QStringLiteral("<tr>") + cell(model.key().isEmpty() ? QStringLiteral("?") : model.key())
                        + cell(d.key()) + cell(versions) + cell(d->Attempts > 0 ? QString::number(d->Attempts) : QString())
                        + cell(o.Text) + QStringLiteral("</tr>\n");
            }
        html += table(rows);
    }
    if (!c.Summary.isEmpty())
        html += QStringLiteral("<p>%1</p>\n").arg(c.Summary.toHtmlEscaped());
    return html;
}

}  // namespace

QString CampaignReportHtml(const QList<TCampaignRecord> &campaigns)
{
    QString html;
    for (const TCampaignRecord &c : campaigns)
        html += section(c);
    // Each section starts with its heading, so html is empty only when there are no campaigns, and
    // then the title is left out.
    return html.isEmpty() ? html : QStringLiteral("<h2>Кампании прошивки</h2>\n") + html;
}
