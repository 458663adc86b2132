// The report page: one table of the grid, cell texts escaped, colours as classes.
#include "GridReport.h"
#include "CampaignReport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

// Builds a header row, a row holding markup, quotes and an ampersand, and a row that starts with
// an empty cell. The page must escape &, <, > and the double quote, keep the single quote as it
// is, and show an empty cell as a non-breaking space. Three rows of two cells give three "<tr>"
// and six "<td ".
TEST(GridReport, CellTextsAreEscapedAndEmptyCellsHoldANonBreakingSpace)
{
    // Each cell is given as text, background colour, text colour and a bold flag. An empty colour
    // string is left to the page's defaults, which the next test shows as a white background and
    // black text.
    const QVector<TReportRow> rows = {
        {{"IP", "#d9e6f5", "#000000", true}, {"Имя", "#d9e6f5", "#000000", true}},
        {{"10.0.0.5", "", "", false}, {"<script>alert('x')</script> & \"Дверь\"", "", "", false}},
        {{"", "#a6caf0", "", false}, {"a<b", "#a6caf0", "", false}},
    };
    const QString html = GridReportHtml(rows);
    // The raw tag must not survive anywhere in the page, so the script text can appear only in its
    // escaped form below.
    EXPECT_FALSE(html.contains("<script>"));
    EXPECT_TRUE(html.contains("&lt;script&gt;alert('x')&lt;/script&gt; &amp; &quot;Дверь&quot;"));
    EXPECT_TRUE(html.contains(">a&lt;b</td>"));
    // The empty cell of the last row must still hold something visible rather than an empty td.
    EXPECT_TRUE(html.contains(">&nbsp;</td>"));
    EXPECT_TRUE(html.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(html.contains("<table border=\"1\" cellspacing=\"0\" cellpadding=\"0\" width=\"100%\">"));
    // Counting "<td " with the trailing space counts only cells that carry an attribute, so every
    // one of the six cells must have its class.
    EXPECT_EQ(html.count("<tr>"), 3);
    EXPECT_EQ(html.count("<td "), 6);
}

// The style block holds one class per distinct look (background, text colour, weight), numbered in
// the order the looks first appear. Four rows with three looks give c0 for the header, c1 shared
// by both plain rows, and c2 for the changed row, so no c3 is written.
TEST(GridReport, EachLookBecomesOneClassInTheStyleBlock)
{
    const QVector<TReportRow> rows = {
        {{"h", "#d9e6f5", "#1b3a60", true}},
        {{"plain", "", "", false}},
        {{"changed", "#a6caf0", "", false}},
        {{"plain again", "", "", false}},
    };
    const QString html = GridReportHtml(rows);
    EXPECT_TRUE(html.contains(".c0 { background-color: #d9e6f5; color: #1b3a60; font-weight: bold; }"));
    // Empty colours are written out as white background and black text, and a cell that is not
    // bold gets an explicit normal weight.
    EXPECT_TRUE(html.contains(".c1 { background-color: #ffffff; color: #000000; font-weight: normal; }"));
    EXPECT_TRUE(html.contains(".c2 { background-color: #a6caf0;"));
    EXPECT_FALSE(html.contains(".c3"));
    // The fourth row repeats the second row's look, so it reuses c1 instead of getting a class of
    // its own.
    EXPECT_TRUE(html.contains("<td class=\"c1\">plain again</td>"));
    EXPECT_TRUE(html.contains("<td class=\"c2\">changed</td>"));
    // The classes must be defined before the table that uses them.
    EXPECT_LT(html.indexOf("</style>"), html.indexOf("<table"));
}

// ChooseReportPath uses the program folder when that folder exists and can be written, and
// otherwise the documents folder. The file name is the same in both places. The Cyrillic folder
// names check non-ASCII paths.
TEST(GridReport, GoesToDocumentsWhenTheProgramFolderCannotBeWritten)
{
    QTemporaryDir tmp;
    const QString program = tmp.filePath("программа");
    const QString docs = tmp.filePath("Документы");
    QDir().mkpath(program);
    EXPECT_EQ(ChooseReportPath(program, docs), program + "/ControllerConfigLog.html");
    // A program folder that does not exist counts as not writable.
    EXPECT_EQ(ChooseReportPath(tmp.filePath("missing"), docs), docs + "/ControllerConfigLog.html");
    // Leaving only read and enter rights takes away write permission from the owner.
    QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Some accounts write regardless of folder permissions. The last check could not hold for
    // them, so the test is skipped instead of failing.
    if (QFileInfo(program).isWritable())
        GTEST_SKIP() << "running with rights that ignore folder permissions";
    EXPECT_EQ(ChooseReportPath(program, docs), docs + "/ControllerConfigLog.html");
}

// Journal records are JSON objects shown as a second table after the grid. Each row holds the
// time, the target as address=bus (with "канал N" for a reader channel), the operation and the
// result in Russian words, before → after versions, the first twelve characters of the image hash,
// and the elapsed milliseconds.
TEST(GridReport, JournalRecordsFollowTheGridEscapedAndWithAShortImageHash)
{
    const QVector<TReportRow> rows{{TReportCell{"IP"}}};
    // An empty journal must give exactly the page built without a journal argument, so no empty
    // journal heading is added.
    EXPECT_EQ(GridReportHtml(rows, QList<QJsonObject>{}), GridReportHtml(rows));  // nothing journalled: the grid alone
    const QJsonObject rec{{"time", "2026-12-13T04:15:02.123+03:00"},
                          {"op", "flash"},
                          {"ip", "127.0.0.2"},
                          {"bus", 3},
                          {"image", QJsonObject{{"sha256", "0123456789abcdef0123"}}},
                          {"before", "<b>2.5</b>"},
                          {"after", "2.6&x"},
                          {"result", "ok"},
                          {"elapsed_ms", 1234}};
    // A reader record carries a channel but no before or after versions, so its version cell holds
    // a non-breaking space.
    const QJsonObject reader{{"op", "reader-flash"}, {"ip", "127.0.0.3"}, {"bus", 1}, {"chan", 2}, {"result", "failed"}};
    // An import record has no address or bus. Its server name fills the target cell and must be
    // escaped like any other text.
    const QJsonObject import{{"op", "import"}, {"server", "srv<1>"}, {"result", "failed"}};
    const QString html = GridReportHtml(rows, {rec, reader, import});
    // The grid table comes first, then the journal heading.
    EXPECT_LT(html.indexOf("<td class=\"c0\">IP</td>"), html.indexOf("Журнал операций"));
    // Operations and results in the operator's words.
    EXPECT_TRUE(html.contains("<tr><td>2026-12-13T04:15:02.123+03:00</td><td>127.0.0.2=3</td><td>Прошивка контроллера</td>"
                              "<td>&lt;b&gt;2.5&lt;/b&gt; → 2.6&amp;x</td><td>0123456789ab</td><td>успешно</td><td>1234</td></tr>"))
        << html.toStdString();
    EXPECT_TRUE(html.contains("<td>127.0.0.3=1 канал 2</td><td>Прошивка считывателя</td><td>&nbsp;</td>"));
    EXPECT_TRUE(html.contains("<td>Получение данных с сервера</td>"));
    // Both failed records, reader and import, map "failed" to the same word, so that word appears
    // exactly twice.
    EXPECT_EQ(html.count("<td>с ошибкой</td>"), 2);
    EXPECT_TRUE(html.contains("<td>srv&lt;1&gt;</td>"));
    // The only bold tag in the input sits in the before value, and it must come out escaped.
    EXPECT_FALSE(html.contains("<b>"));
    // Without campaigns or other sections, the journal table closes the page.
    EXPECT_TRUE(html.endsWith("</table>\n</body>\n</html>\n"));
}

// A campaign section shows a heading with the start time, plan counts by verdict, and a row per
// planned device with model and verdict text. It then lists outcomes, one row per device ordered
// by model, with the last outcome and the attempt count, and ends with the summary line as given.
TEST(GridReport, ACampaignShowsItsPlanAndEachDevicesLastEndByModelWithItsAttempts)
{
    // Three targets on one controller address, on buses 1, 2 and 3.
    const TTarget a{*TIpv4::Parse("127.0.0.5"), 1}, b{*TIpv4::Parse("127.0.0.5"), 2}, c{*TIpv4::Parse("127.0.0.5"), 3};
    const TPlanImage kd12{"kd12.bin", QByteArray("HEAD"), "2.16"};
    TCampaignRecord campaign;
    campaign.Started = QDateTime(QDate(2026, 12, 13), QTime(18, 5));
    // Two devices are planned for flashing with the same image. The third is unfit, and its model
    // contains angle brackets to check escaping.
    campaign.Plan = {TPlanEntry{.Target = a, .Verdict = TPlanVerdict::Flash, .Model = "KD-12", .Before = "2.15", .Image = kd12},
                     TPlanEntry{.Target = b, .Verdict = TPlanVerdict::Flash, .Model = "KD-13", .Before = "2.15", .Image = kd12},
                     TPlanEntry{.Target = c, .Verdict = TPlanVerdict::Unfit, .Model = "KD-<15>", .Before = "2.15"}};
    // b failed once without an answer and was tried again; c was left alone by the plan.
    campaign.Outcomes = {
        TFlashOutcome{.Target = a, .Result = TFlashResult::Ok, .Text = "Проверено: версия 2.16", .Before = "2.15", .After = "2.16"},
        TFlashOutcome{.Target = b, .Result = TFlashResult::NoAnswer, .Text = "Нет ответа", .Before = "2.15"},
        TFlashOutcome{.Target = c, .Result = TFlashResult::Skipped, .Text = "не подходит: модель KD-<15>", .Before = "2.15",
                      .After = "2.15", .Attempt = 0},
        TFlashOutcome{.Target = b, .Result = TFlashResult::Ok, .Text = "Проверено: версия 2.16", .Before = "2.15",
                      .After = "2.16", .Attempt = 2},
    };
    // The outcomes list b twice. Its first NoAnswer end must give way to the later Ok with Attempt
    // 2, and the skipped device c carries Attempt 0.
    campaign.Summary = "Итог: успешно 2, с ошибкой 0, без ответа 0, прервано 0, время 00:07, пропущено 1";
    // One header cell as the grid, an empty journal and one campaign.
    const QString html = GridReportHtml({{{"IP", "", "", true}}}, {}, {campaign});

    // The start time is shown day first, with seconds.
    EXPECT_TRUE(html.contains("<h3>Прошивка контроллеров, 13.12.2026 18:05:00</h3>"));
    // Plan counts traced from the entries: two Flash verdicts, no skip, one Unfit, no missing
    // answer.
    EXPECT_TRUE(html.contains("<p>План: прошить 2, пропустить 0, не подходит 1, нет ответа 0</p>"));
    EXPECT_TRUE(html.contains("<td>127.0.0.5=3</td><td>KD-&lt;15&gt;</td><td>не подходит: модель KD-&lt;15&gt;</td>"));
    // Outcomes: one row per device, by model, with the last end and the count of attempts.
    EXPECT_TRUE(html.contains("<tr><td>KD-12</td><td>127.0.0.5=1</td><td>2.15 → 2.16</td><td>1</td><td>Проверено: версия 2.16</td></tr>"));
    // b's two outcomes collapse into one row that shows 2 attempts and the text of its last end.
    EXPECT_TRUE(html.contains("<tr><td>KD-13</td><td>127.0.0.5=2</td><td>2.15 → 2.16</td><td>2</td><td>Проверено: версия 2.16</td></tr>"));
    // The skipped device's attempt count of zero is shown as a non-breaking space rather than 0.
    EXPECT_TRUE(html.contains("<td>127.0.0.5=3</td><td>2.15 → 2.15</td><td>&nbsp;</td><td>не подходит"));
    // Only one outcome row starts with b's target and version, so the earlier NoAnswer end is not
    // listed separately.
    EXPECT_EQ(html.count("<td>127.0.0.5=2</td><td>2.15"), 1);
    EXPECT_TRUE(html.contains("<p>" + campaign.Summary + "</p>"));
    // The campaigns section lies inside the body.
    EXPECT_LT(html.indexOf("Кампании прошивки"), html.indexOf("</body>"));

    // Without a campaign the page has no such section.
    EXPECT_FALSE(GridReportHtml({{{"IP", "", "", true}}}, {}, QList<TCampaignRecord>{}).contains("Кампании прошивки"));
}

// WithReconciliationSection takes a finished page and inserts a section before the closing body
// tag. The section holds a heading, the differences as list items, a paragraph for each controller
// that withheld its information, then the found line and the totals line. Every text is escaped.
TEST(GridReport, ReconciliationSectionFollowsTheTablesEscaped)
{
    const QVector<TReportRow> rows{{TReportCell{"IP", "", "", true}}};
    const QString page = GridReportHtml(rows, {QJsonObject{{"op", "flash"}, {"result", "ok"}}});
    // The initializer gives, in order: title, list of differences, found line, totals line, and
    // the controllers that did not answer. The order on the page differs from this order.
    const QString html = WithReconciliationSection(
        page, {"Сверка со списком сервера <srv>", {"127.0.0.2=3: нет на месте", "a&b: новый"}, "Найдено 1 из 2 ожидаемых",
               "Сверка: ожидалось 2, найдено 1, нет на месте 1, новых 0, изменено 0", {"Контроллер <x>=1 не ответил"}});
    // After the grid and the journal, inside the page.
    EXPECT_GT(html.indexOf("<h3>Сверка со списком сервера &lt;srv&gt;</h3>"), html.indexOf("Журнал операций"));
    // List items are separated by a newline.
    EXPECT_TRUE(html.contains("<li>127.0.0.2=3: нет на месте</li>\n<li>a&amp;b: новый</li>")) << html.toStdString();
    EXPECT_LT(html.indexOf("<p>Найдено 1 из 2 ожидаемых</p>"), html.indexOf("<p>Сверка: ожидалось 2"));
    // A controller that did not tell its information, after the differences and before the search's line.
    const qsizetype withheld = html.indexOf("<p>Контроллер &lt;x&gt;=1 не ответил</p>");
    EXPECT_GT(withheld, html.indexOf("<li>a&amp;b: новый</li>"));
    EXPECT_LT(withheld, html.indexOf("<p>Найдено 1 из 2 ожидаемых</p>"));
    // The totals line is the last thing before the closing body and html tags.
    EXPECT_TRUE(html.endsWith("изменено 0</p>\n</body>\n</html>\n"));
}
