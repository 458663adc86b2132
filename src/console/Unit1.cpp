/*
 * Builds and drives the main window: a tool bar, a group bar of command panels, a tab bar over a
 * grid with a log memo beneath it, and a status bar. The constructor creates all of these before
 * FormCreate creates the controller engine, the command runner and the presenters. Each command
 * goes through RunCommand, which sets FBusy, disables the command widgets and hands its steps to
 * the runner. The runner's completion callback reports errors and calls endCommand once no further
 * step was started. Closing first stops the flashing workers, then a busy command, and retries the
 * close through FCloseWanted once that command ends.
 */
#include "Unit1.h"

#include "CommandRunner.h"
#include "ServicePresenter.h"
#include "SitePresenter.h"
#include "ReconcilePresenter.h"
#include "StopFeedback.h"
#include "GridEditing.h"
#include "GroupBar.h"
#include "MessDlgs.h"
#include "PacketTrace.h"
#include "StatusColumns.h"
#include "UiFont.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "ZvVersion.h"
#include "Messages.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTableView>
#include <QTimer>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <thread>

namespace {

// The designed client size. FormCreate derives the memo's starting height from it: 642 - 29 - 19 -
// 452 = 142 pixels.
constexpr int ClientWidth = 1171;
constexpr int ClientHeight = 642;
constexpr int ToolBarHeight = 29;
// The group bar's designed width. The progress pane in the status bar gets the same width, so it
// sits beneath the group bar.
constexpr int GroupBarWidth = 253;
constexpr int ToolBarSpacerWidth = 243;
// Room kept free at each end of the tool bar (its handle, the extension button's place).
constexpr int ToolBarSlack = 12;
constexpr int GridPaneHeight = 452;
constexpr int StatusBarHeight = 19;
// Room left for the window frame and title bar, which are not known before the window
// is shown.
constexpr int FrameAllowanceWidth = 16;
constexpr int FrameAllowanceHeight = 40;

// Creates a command button with a left-aligned caption, a standard style icon and its caption
// repeated as the tooltip, then appends it to layout.
QPushButton *addButton(QLayout *layout, const QString &name, const QString &caption, QStyle::StandardPixmap icon)
{
    auto *b = new QPushButton(caption);
    b->setObjectName(name);
    b->setIcon(QApplication::style()->standardIcon(icon));
    b->setMinimumHeight(26);
    // The horizontal Minimum policy lets the button grow to the width of its group; the vertical
    // Fixed policy keeps its height.
    b->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    b->setToolTip(caption);
    // A focused button shows a strong edge, so that the keyboard's place is always seen.
    b->setStyleSheet(QStringLiteral(
        "QPushButton { text-align: left; padding: 3px 3px; border: 1px solid #A9C1DE; border-radius: 3px;"
        " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #FFFFFF, stop:1 #E6EEF8); }"
        "QPushButton:hover { border-color: #7FA7D6; background: #EAF3FD; }"
        "QPushButton:pressed { background: #CFE0F5; }"
        "QPushButton:disabled { color: #9AA8B8; background: #F0F3F7; }"
        "QPushButton:focus { border: 2px solid #1F66B3; padding: 2px 2px; }"));
    layout->addWidget(b);
    return b;
}

QLineEdit *readOnlyEdit(QLayout *layout, const QString &name)
{
    auto *e = new QLineEdit;
    e->setObjectName(name);
    e->setReadOnly(true);
    // The tinted background sets these display-only fields apart from the editable ones.
    e->setStyleSheet(QStringLiteral("QLineEdit { background: #E6EEF8; }"));
    layout->addWidget(e);
    return e;
}

QCheckBox *addCheck(QLayout *layout, const QString &name, const QString &caption, bool ticked)
{
    auto *c = new QCheckBox(caption);
    c->setObjectName(name);
    c->setChecked(ticked);
    layout->addWidget(c);
    return c;
}

// A count between two words: "Сначала прошить [N] контроллеров".
QSpinBox *addCount(QLayout *layout, const QString &name, const QString &before, const QString &after, int lo, int hi,
                   int value)
{
    auto *row = new QHBoxLayout;
    auto *spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(lo, hi);
    spin->setValue(value);
    spin->setMinimumWidth(48);
    row->addWidget(new QLabel(before));
    row->addWidget(spin);
    // The trailing label takes the stretch, so the spin box stays right after the leading words
    // instead of drifting to the far edge.
    row->addWidget(new QLabel(after), 1);
    // Every caller passes a group's vertical body layout, so the row is nested as a box layout
    // under it.
    static_cast<QBoxLayout *>(layout)->addLayout(row);
    return spin;
}

QSpinBox *addSpin(QLayout *layout, const QString &name, const QString &caption, int lo, int hi, int value)
{
    auto *row = new QHBoxLayout;
    auto *label = new QLabel(caption);
    auto *spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(lo, hi);
    spin->setValue(value);
    spin->setMinimumWidth(56);
    // Here the label takes the stretch instead, so each spin box lines up at the right edge of its
    // group.
    row->addWidget(label, 1);
    row->addWidget(spin);
    static_cast<QBoxLayout *>(layout)->addLayout(row);
    return spin;
}

}  // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent), FGrid(new TGridModel(this)), GridCols(FGrid->Cols())
{
    setObjectName(QStringLiteral("Form1"));
    // Flashing campaigns; the window shows what they report.
    FFirmware = std::make_unique<TFirmwarePresenter>(static_cast<TCommandHost &>(*this), this);
    // Options reads the spin boxes each time it is called, so a campaign gets the values shown at
    // that moment rather than those at construction.
    FFirmware->Options = [this] {
        return TCampaignOptions{.Canary = SpinCanary->value(), .MaxFail = SpinMaxFail->value(),
                                .Retries = SpinRetries->value(), .RetryPauseMs = FRetryPauseMs};
    };
    connect(FFirmware.get(), &TFirmwarePresenter::PlanProgress, this, &TForm1::ShowPrg);
    // Targets becomes the bar's total parts and Ended its completed parts. The status pane shows
    // the run line for the same progress.
    connect(FFirmware.get(), &TFirmwarePresenter::Progress, this, [this](const TRunProgress &p) {
        RzProgressStatus1->setTotalParts(p.Targets);
        RzProgressStatus1->setPartsComplete(p.Ended);
        RzProgressStatus1->setPercent(p.Percent());
        RzStatusPane1->setText(RunProgressText(p));
    });
    // Each record the presenter emits is appended to FJournalMade.
    connect(FFirmware.get(), &TFirmwarePresenter::Recorded, this, [this](const QJsonObject &r) { FJournalMade << r; });
    connect(FFirmware.get(), &TFirmwarePresenter::WorkerEnded, this, &TForm1::workerEnded);
    // The stop feedback counts as running while flashing workers go on or a command holds FBusy.
    FStopFeedback = new TStopFeedback(this, [this] { return Flashing() || FBusy; });
    setWindowTitle(QString::fromUtf8(zv::ui::WindowTitle));
    // Application-wide, because style-sheeted panels take the application's font, not ours.
    QApplication::setFont(QFont(UiFontFamily(), 8));
    setFont(QApplication::font());
    FProgramDir = QCoreApplication::applicationDirPath();
    FJournalPath = JournalDefaultPath();
    FOpenReport = [](const QString &path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    FOpenFirmware = [this](const QString &folder) {
        // The filter offers single .bin images and .zvfw.json packages together, and each of them
        // on its own.
        return QFileDialog::getOpenFileName(this, QString(), folder, QStringLiteral("Прошивка или пакет прошивок (*.bin *.zvfw.json);;*.bin (*.bin);;"
                                                           "Пакет прошивок (*.zvfw.json)"));
    };

    // This order is required. buildCentre calls fitToolBar, which looks up the tool bar, its
    // spacer and its buttons, so buildToolBar must come first. buildPopupMenu connects to the grid
    // that buildCentre creates.
    buildToolBar();
    buildCentre();
    buildStatusBar();
    buildPopupMenu();
    // Keyboard: Enter on a focused button, Space on a focused grid row (before the grid's
    // own key filter, which lets no blank through).
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (qobject_cast<QPushButton *>(b) || qobject_cast<QToolButton *>(b))
            b->installEventFilter(this);
    // Qt runs the most recently installed event filter first. The grid's TGridKeyFilter was
    // installed in buildCentre, so this one sees Space before it does.
    AdvStringGrid1->installEventFilter(this);
    // The designed size where the screen has room for it, else as much as there is; the
    // whole window on the screen, centred on what the panels of the desktop leave free.
    QSize size(ClientWidth, ClientHeight);
    // Example: an available area of 1024x600 bounds the size to 1008x560, and the outer estimate
    // of 1024x600 then places the window at the area's corner.
    QRect free;
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        free = screen->availableGeometry();
        size = size.boundedTo(free.size() - QSize(FrameAllowanceWidth, FrameAllowanceHeight));
    }
    resize(size);
    // Without a primary screen, free stays invalid and the window keeps the position the system
    // gives it. Example: a free area of 1920x1040 at the origin centres an outer size of 1187x682
    // at 366, 179.
    if (free.isValid()) {
        const QSize outer = size + QSize(FrameAllowanceWidth, FrameAllowanceHeight);
        move(free.x() + std::max(0, (free.width() - outer.width()) / 2),
             free.y() + std::max(0, (free.height() - outer.height()) / 2));
    }
    // FormCreate runs last because it uses widgets made by the build steps (RzGroup6, Splitter,
    // Memo1), and SetTabMode relies on the popup menu.
    FormCreate();
}

TForm1::~TForm1()
{
    // Workers report into this window: none may outlive it; nor may the trace's writer.
    StopWorkers();
    // Boot may already be gone, because closeEvent resets it. A command still running is told to
    // stop through Boot's stop token before the runner is deleted.
    if (FRunner->Running() && Boot)
        Boot->RunStop().Stop();
    delete FRunner;
    // The global packet trace is stopped and its error callback cleared only when the trace box is
    // ticked.
    if (RzCheckBox9->isChecked()) {
        TPacketTrace::Global().Stop();
        TPacketTrace::Global().setErrorProc(nullptr);
    }
    // The grid's model goes with the base classes, after this object stopped being a
    // TForm1: nothing of it may reach this window then.
    disconnect(FGrid, nullptr, this, nullptr);
    disconnect(AdvStringGrid1->horizontalHeader(), nullptr, this, nullptr);
}

void TForm1::buildToolBar()
{
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("RzToolbar1"));
    // A fixed bar keeps the spacer arithmetic in fitToolBar tied to the grid below it.
    bar->setMovable(false);
    // At least its designed height, not at most: should a command ever not fit (see
    // fitToolBar), the bar's extension shows it below, and needs the room to open.
    bar->setMinimumHeight(ToolBarHeight);
    bar->setIconSize(QSize(16, 16));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setStyleSheet(QStringLiteral(
        "QToolBar { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F7FAFE, stop:1 #D9E6F5);"
        " border-bottom: 1px solid #A9C1DE; spacing: 4px; }"
        "QToolButton { padding: 2px 6px; border: 1px solid transparent; border-radius: 3px; }"
        "QToolButton:hover { border-color: #7FA7D6; background: #EAF3FD; }"
        "QToolButton:focus { border: 1px solid #1F66B3; background: #EAF3FD; }"));
    auto *spacer = new QWidget(bar);
    spacer->setObjectName(QStringLiteral("ToolBarSpacer"));
    // This is only the starting width: fitToolBar resets it on every resize.
    spacer->setFixedWidth(ToolBarSpacerWidth);
    bar->addWidget(spacer);
    // Commands as actions, not widgets: what does not fit is offered by the bar's extension
    // button, which leaves widgets out.
    auto addTool = [&](const QString &name, const QString &caption, const QString &hint, QStyle::StandardPixmap icon) {
        QAction *a = bar->addAction(style()->standardIcon(icon), caption);
        a->setObjectName(QStringLiteral("Act") + name);
        // The hint property keeps the tooltip shown while captions are visible; an empty hint
        // falls back to the caption. fitToolBar switches each tooltip between the hint and the
        // action's text.
        a->setProperty("hint", hint.isEmpty() ? caption : hint);
        a->setToolTip(a->property("hint").toString());
        // The bar makes a QToolButton for each action. The button takes the plain name and the
        // action takes the "Act" prefix, so each can be found by name.
        auto *b = qobject_cast<QToolButton *>(bar->widgetForAction(a));
        b->setObjectName(name);
        // Buttons the tool bar makes take no focus by themselves. StrongFocus lets Tab reach them,
        // and lets the Enter filter press them.
        b->setFocusPolicy(Qt::StrongFocus);
        b->setAutoRaise(false);
        return b;
    };
    BtnProperties = addTool(QStringLiteral("BtnProperties"), QStringLiteral("Отметить все"),
                            QStringLiteral("Properties"), QStyle::SP_DialogApplyButton);
    BtnChangeOptions = addTool(QStringLiteral("BtnChangeOptions"), QStringLiteral("Снять выделение у всех"),
                               QStringLiteral("Change Options"), QStyle::SP_DialogResetButton);
    RzToolButton1 = addTool(QStringLiteral("RzToolButton1"), QStringLiteral("Остановить все процессы"), QString(),
                            QStyle::SP_BrowserStop);
    RzToolButton3 = addTool(QStringLiteral("RzToolButton3"), QStringLiteral("Сохранить отчет"), QString(),
                            QStyle::SP_DialogSaveButton);
    addToolBar(Qt::TopToolBarArea, bar);
    // Connecting to the action, not the button, also covers the entry the bar's extension menu
    // shows for the same command.
    connect(BtnProperties->defaultAction(), &QAction::triggered, this, &TForm1::TickAll);
    connect(BtnChangeOptions->defaultAction(), &QAction::triggered, this, &TForm1::UntickAll);
    connect(RzToolButton1->defaultAction(), &QAction::triggered, this, &TForm1::RzToolButton1Click);
    connect(RzToolButton3->defaultAction(), &QAction::triggered, this, &TForm1::RzToolButton3Click);
    // The report as HTML (a click) or, from the button's menu, the grid as CSV for spreadsheets.
    auto *reportMenu = new QMenu(RzToolButton3);
    reportMenu->setObjectName(QStringLiteral("ReportMenu"));
    QAction *html = reportMenu->addAction(QStringLiteral("Отчет HTML"));
    html->setObjectName(QStringLiteral("ActReportHtml"));
    QAction *csv = reportMenu->addAction(QStringLiteral("Таблица CSV (для электронных таблиц)"));
    csv->setObjectName(QStringLiteral("ActReportCsv"));
    RzToolButton3->defaultAction()->setMenu(reportMenu);
    // In MenuButtonPopup mode, the button's main part triggers the default action (the HTML
    // report) and its arrow opens the menu. The HTML entry runs the same slot.
    RzToolButton3->setPopupMode(QToolButton::MenuButtonPopup);
    connect(html, &QAction::triggered, this, &TForm1::RzToolButton3Click);
    connect(csv, &QAction::triggered, this, [this] { SaveReportCsv(); });
}

void TForm1::buildGroups()
{
    // buildCentre creates the group bar under this object name before it calls buildGroups, so the
    // lookup finds it.
    auto *bar = findChild<TRzGroupBar *>(QStringLiteral("RzGroupBar1"));

    RzGroup1 = bar->addGroup(QStringLiteral("RzGroup1"), QStringLiteral("Поиск контроллеров"));
    QVBoxLayout *g = RzGroup1->body();
    RzBitBtn3 = addButton(g, QStringLiteral("RzBitBtn3"), QString::fromUtf8(zv::ui::SearchByIp), QStyle::SP_FileDialogContentsView);
    RzBitBtn4 = addButton(g, QStringLiteral("RzBitBtn4"), QStringLiteral("Поиск широковещательный"), QStyle::SP_DriveNetIcon);
    RzBitBtn1 = addButton(g, QStringLiteral("RzBitBtn1"), QStringLiteral("Получить данные с сервера ЗВ"), QStyle::SP_ComputerIcon);
    BtnReconcile = addButton(g, QStringLiteral("BtnReconcile"), QStringLiteral("Сверка"), QStyle::SP_FileDialogDetailedView);
    // The three handlers are handed over in order: reconcile with the last visit, reconcile with
    // the server's list, and save a snapshot of the site.
    BuildReconcileMenu(BtnReconcile, {[this] { ReconcileWithLastVisit(); }, [this] { ReconcileWithServerList(); },
                                      [this] { SaveSiteSnapshot(); }});
    auto *form = new QFormLayout;
    form->setContentsMargins(0, 4, 0, 0);
    Edit3 = new QLineEdit(QString::fromUtf8(zv::ui::DefaultServer));
    Edit3->setObjectName(QStringLiteral("Edit3"));
    Edit4 = new QLineEdit(QString::fromUtf8(zv::ui::DefaultLogin));
    Edit4->setObjectName(QStringLiteral("Edit4"));
    AdvEdit1 = new QLineEdit;
    AdvEdit1->setObjectName(QStringLiteral("AdvEdit1"));
    AdvEdit1->setEchoMode(QLineEdit::Password);
    AdvEdit1->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    form->addRow(QStringLiteral("Сервер"), Edit3);
    form->addRow(QStringLiteral("Имя"), Edit4);
    form->addRow(QStringLiteral("Пароль"), AdvEdit1);
    g->addLayout(form);

    RzGroup5 = bar->addGroup(QStringLiteral("RzGroup5"), QStringLiteral("Изменение сетевых настроек"));
    RzBitBtn9 = addButton(RzGroup5->body(), QStringLiteral("RzBitBtn9"), QStringLiteral("Применить настройки"),
                          QStyle::SP_DialogApplyButton);

    RzGroup2 = bar->addGroup(QStringLiteral("RzGroup2"), QStringLiteral("Обновление прош. контролеров"));
    g = RzGroup2->body();
    RzBitBtn5 = addButton(g, QStringLiteral("RzBitBtn5"), QStringLiteral("Загрузить прошивку для контроллеров"),
                          QStyle::SP_DialogOpenButton);
    RzEdit5 = readOnlyEdit(g, QStringLiteral("RzEdit5"));
    RzEdit6 = readOnlyEdit(g, QStringLiteral("RzEdit6"));
    EditExpectVersion = new QLineEdit;
    EditExpectVersion->setObjectName(QStringLiteral("EditExpectVersion"));
    EditExpectVersion->setPlaceholderText(QStringLiteral("Ожидаемая версия"));
    EditExpectVersion->setToolTip(QStringLiteral("Ожидаемая версия: контроллер, вернувшийся с другой версией, "
                                                 "считается прошитым с ошибкой"));
    g->addWidget(EditExpectVersion);
    CheckOnlyOutdated = addCheck(g, QStringLiteral("CheckOnlyOutdated"), QStringLiteral("Только устаревшие"), false);
    CheckOnlyOutdated->setToolTip(QStringLiteral("Контроллеры, у которых уже версия образа, не прошиваются"));
    RzBitBtn2 = addButton(g, QStringLiteral("RzBitBtn2"), QStringLiteral("Прошить выбранные контроллеры"),
                          QStyle::SP_ArrowUp);
    RzBitBtn6 = addButton(g, QStringLiteral("RzBitBtn6"), QStringLiteral("Получить данные по выбранным контр."),
                          QStyle::SP_FileDialogDetailedView);

    RzGroup3 = bar->addGroup(QStringLiteral("RzGroup3"), QStringLiteral("Обновление прош. считывателей"));
    g = RzGroup3->body();
    RzBitBtn7 = addButton(g, QStringLiteral("RzBitBtn7"), QStringLiteral("Загрузить прошивку для считывателей"),
                          QStyle::SP_DialogOpenButton);
    RzEdit1 = readOnlyEdit(g, QStringLiteral("RzEdit1"));
    RzEdit2 = readOnlyEdit(g, QStringLiteral("RzEdit2"));
    auto *channels = new QHBoxLayout;
    RzCheckBox1 = addCheck(channels, QStringLiteral("RzCheckBox1"), QStringLiteral("Вход"), true);
    RzCheckBox2 = addCheck(channels, QStringLiteral("RzCheckBox2"), QStringLiteral("Выход"), true);
    RzCheckBox3 = addCheck(channels, QStringLiteral("RzCheckBox3"), QStringLiteral("КП"), false);
    g->addLayout(channels);
    RzBitBtn8 = addButton(g, QStringLiteral("RzBitBtn8"), QStringLiteral("Прошить выбранные считыватели"),
                          QStyle::SP_ArrowUp);
    // The reader panel starts closed.
    RzGroup3->setOpen(false);

    RzGroup4 = bar->addGroup(QStringLiteral("RzGroup4"), QStringLiteral("Параметры"));
    g = RzGroup4->body();
    RzCheckBox4 = addCheck(g, QStringLiteral("RzCheckBox4"), QStringLiteral("Системное логирование"), false);
    CheckVerifyFlash = addCheck(g, QStringLiteral("CheckVerifyFlash"), QStringLiteral("Проверять после прошивки"), true);
    // The thread count runs from 1 to zv::worker::MaxCount. The count spins below accept 0, which
    // their tooltips give as "all at once" or "do not stop".
    RzSpinEdit1 = addSpin(g, QStringLiteral("RzSpinEdit1"), QStringLiteral("Максимальное\nколичество потоков"), 1,
                          zv::worker::MaxCount, zv::worker::DefaultCount);
    // A campaign's brakes: a few first, a stop after too many failures, retries of the lost.
    SpinCanary = addCount(g, QStringLiteral("SpinCanary"), QStringLiteral("Сначала прошить"),
                          QStringLiteral("контроллеров"), 0, zv::worker::MaxCount, 0);
    SpinCanary->setToolTip(QStringLiteral("Остальные начинаются, только когда все первые проверены (0: сразу все)"));
    SpinMaxFail = addCount(g, QStringLiteral("SpinMaxFail"), QStringLiteral("Остановить после"),
                           QStringLiteral("ошибок"), 0, 9999, 0);
    SpinMaxFail->setToolTip(QStringLiteral("Новые прошивки не начинаются, когда ошибок столько (0: не останавливать)"));
    // Retries run from 0 to 9 and start at one retry.
    SpinRetries = addCount(g, QStringLiteral("SpinRetries"), QStringLiteral("Повторять"), QStringLiteral("раз"), 0, 9, 1);
    SpinRetries->setToolTip(QStringLiteral("Контроллер без ответа или со сбоем обмена прошивается снова в конце"));
    RzCheckBox5 = addCheck(g, QStringLiteral("RzCheckBox5"),
                           QStringLiteral("Альтернативное получение\nданных с сервера ЗВ"), false);
    RzSpinEdit2 = addSpin(g, QStringLiteral("RzSpinEdit2"), QStringLiteral("Качество связи"), 0, zv::rbus::MaxConQual,
                          zv::worker::DefaultConQual);
    RzCheckBox9 = addCheck(g, QStringLiteral("RzCheckBox9"), QStringLiteral("Записывать обмен в файл"), false);
    RzCheckBox9->setToolTip(QStringLiteral("Каждый пакет обмена с оборудованием записывается в файл pcapng "
                                           "для Wireshark; путь к файлу выводится в журнал"));
    RzCheckBoxConfirm = addCheck(g, QStringLiteral("RzCheckBoxConfirm"), QStringLiteral("Подтверждать новые настройки"),
                                 true);
    // The parameters panel starts closed.
    RzGroup4->setOpen(false);

    RzGroup6 = bar->addGroup(QStringLiteral("RzGroup6"), QStringLiteral("Сервис"));
    g = RzGroup6->body();
    RzCheckBox6 = addCheck(g, QStringLiteral("RzCheckBox6"), QStringLiteral("Выводтить данные по ключам"), false);
    RzRadioButton1 = new QRadioButton(QStringLiteral("Послать вход"));
    RzRadioButton1->setObjectName(QStringLiteral("RzRadioButton1"));
    RzRadioButton1->setChecked(true);
    RzRadioButton2 = new QRadioButton(QStringLiteral("Выход"));
    RzRadioButton2->setObjectName(QStringLiteral("RzRadioButton2"));
    g->addWidget(RzRadioButton1);
    g->addWidget(RzRadioButton2);
    RzCheckBox8 = addCheck(g, QStringLiteral("RzCheckBox8"), QStringLiteral("Послать лицо"), false);
    AdvEdit2 = new QLineEdit(QString::fromUtf8(zv::ui::DefaultKey));
    AdvEdit2->setObjectName(QStringLiteral("AdvEdit2"));
    // The * quantifier accepts the empty string, so the key field may be left empty; any other
    // character is refused.
    AdvEdit2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), AdvEdit2));
    g->addWidget(AdvEdit2);
    RzBitBtn10 = addButton(g, QStringLiteral("RzBitBtn10"), QStringLiteral("Послать ключ"), QStyle::SP_MediaPlay);

    connect(RzBitBtn3, &QPushButton::clicked, this, &TForm1::RzBitBtn3Click);
    connect(RzBitBtn4, &QPushButton::clicked, this, &TForm1::RzBitBtn4Click);
    connect(RzBitBtn9, &QPushButton::clicked, this, &TForm1::ApplyEditedSettings);
    connect(RzBitBtn6, &QPushButton::clicked, this, &TForm1::QueryTickedControllers);
    connect(RzBitBtn1, &QPushButton::clicked, this, &TForm1::RzBitBtn1Click);
    connect(RzBitBtn2, &QPushButton::clicked, this, &TForm1::FlashTickedControllers);
    connect(RzBitBtn5, &QPushButton::clicked, this, &TForm1::LoadControllerFirmware);
    connect(RzBitBtn7, &QPushButton::clicked, this, &TForm1::LoadReaderFirmware);
    connect(RzBitBtn8, &QPushButton::clicked, this, &TForm1::FlashTickedReaders);
    connect(RzBitBtn10, &QPushButton::clicked, this, &TForm1::RzBitBtn10Click);
    // Both check boxes go to the same slot. The clicked signal comes only from a click or click(),
    // not from setChecked, so loading settings does not fire these slots.
    connect(RzCheckBox4, &QCheckBox::clicked, this, &TForm1::RzCheckBox4Click);
    connect(RzCheckBox5, &QCheckBox::clicked, this, &TForm1::RzCheckBox4Click);
    connect(RzCheckBox6, &QCheckBox::clicked, this, &TForm1::RzCheckBox6Click);
    connect(RzCheckBox9, &QCheckBox::clicked, this, &TForm1::RzCheckBox9Click);
}

void TForm1::buildCentre()
{
    auto *central = new QWidget(this);
    auto *row = new QHBoxLayout(central);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *groupBar = new TRzGroupBar(central);
    groupBar->setObjectName(QStringLiteral("RzGroupBar1"));
    row->addWidget(groupBar);
    // buildGroups finds the group bar by its object name, so the name must be set before the call.
    buildGroups();
    groupBar->fitWidth(GroupBarWidth);
    // The tool bar's buttons stay lined up with the grid.
    FToolBarAligned = groupBar->width() - (GroupBarWidth - ToolBarSpacerWidth);
    // The window has not yet taken its final size; resizeEvent calls this again once it has.
    fitToolBar();

    Splitter = new QSplitter(Qt::Vertical, central);
    Splitter->setObjectName(QStringLiteral("RzSplitter1"));
    // Neither the grid pane nor the memo can be dragged down to nothing.
    Splitter->setChildrenCollapsible(false);
    auto *upper = new QWidget(Splitter);
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 2, 0, 0);
    upperLayout->setSpacing(0);
    RzTabControl1 = new QTabBar(upper);
    RzTabControl1->setObjectName(QStringLiteral("RzTabControl1"));
    RzTabControl1->setExpanding(false);
    RzTabControl1->setDrawBase(true);
    RzTabControl1->setStyleSheet(QStringLiteral(
        "QTabBar::tab { height: 30px; padding: 0 14px; border: 1px solid #A9C1DE; border-bottom: none;"
        " border-top-left-radius: 4px; border-top-right-radius: 4px; background: #E4EDF8; margin-right: 2px; }"
        "QTabBar::tab:selected { color: #0000FF; background: #FFFFFF; font-weight: bold; }"
        "QTabBar:focus { border-bottom: 2px solid #1F66B3; }"));
    RzTabControl1->addTab(QStringLiteral("Изменение сетевых настроек"));
    RzTabControl1->addTab(QStringLiteral("Обновление прошивок"));
    // Index 0 is the network settings tab and index 1 the firmware tab. TabMode compares against
    // these numbers.
    RzTabControl1->setCurrentIndex(0);
    upperLayout->addWidget(RzTabControl1);

    AdvStringGrid1 = new QTableView(upper);
    AdvStringGrid1->setObjectName(QStringLiteral("AdvStringGrid1"));
    AdvStringGrid1->setModel(FGrid);
    // This must come after setModel, because it connects to the model's dataChanged and widens
    // columns of this view.
    FitStatusColumns(AdvStringGrid1, FGrid);
    AdvStringGrid1->verticalHeader()->setVisible(false);
    AdvStringGrid1->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    AdvStringGrid1->horizontalHeader()->setHighlightSections(false);
    AdvStringGrid1->setShowGrid(true);
    // Selection is a single cell, and any trigger opens an editor. updateCommandStates turns every
    // edit trigger off while a command runs.
    AdvStringGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
    AdvStringGrid1->setSelectionBehavior(QAbstractItemView::SelectItems);
    AdvStringGrid1->setEditTriggers(QAbstractItemView::AllEditTriggers);
    AdvStringGrid1->verticalHeader()->setDefaultSectionSize(22);
    AdvStringGrid1->setStyleSheet(QStringLiteral(
        "QTableView { gridline-color: #C5D5E8; selection-background-color: #FFE8A6; selection-color: #000000; }"
        "QHeaderView::section { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F7FAFE, stop:1 #D9E6F5);"
        " border: none; border-right: 1px solid #A9C1DE; border-bottom: 1px solid #A9C1DE; padding: 3px 4px;"
        " font-weight: bold; color: #1B3A60; }"));
    // The delegate gets the same key filter that guards the grid, and reports opened, finished and
    // refused edits to the window.
    auto *keyFilter = new TGridKeyFilter(this);
    AdvStringGrid1->installEventFilter(keyFilter);
    auto *delegate = new TGridEditDelegate(keyFilter, AdvStringGrid1);
    AdvStringGrid1->setItemDelegate(delegate);
    connect(delegate, &TGridEditDelegate::editorOpened, this, &TForm1::RememberEditedCell);
    connect(delegate, &TGridEditDelegate::editDone, this, &TForm1::CheckEditedCell);
    connect(delegate, &TGridEditDelegate::editRefused, this, &TForm1::RefuseEditedCell);
    // The operator sorts by a click on a column's header; a new column set starts unsorted.
    AdvStringGrid1->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    AdvStringGrid1->setSortingEnabled(true);
    connect(AdvStringGrid1->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, &TForm1::fitSortedColumn);
    upperLayout->addWidget(AdvStringGrid1, 1);

    Memo1 = new QPlainTextEdit(Splitter);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setReadOnly(true);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Double-clicks arrive at the viewport, not at the memo itself, so the filter is installed
    // there; eventFilter handles them.
    Memo1->viewport()->installEventFilter(this);
    Splitter->addWidget(upper);
    Splitter->addWidget(Memo1);
    // The memo keeps its height when the window is resized; the grid takes the rest.
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    row->addWidget(Splitter, 1);
    setCentralWidget(central);
    // This is connected after setCurrentIndex(0), so the setup does not reach RzTabControl1Change.
    // FormCreate calls SetTabMode itself.
    connect(RzTabControl1, &QTabBar::currentChanged, this, &TForm1::RzTabControl1Change);
}

void TForm1::buildStatusBar()
{
    auto *bar = new QStatusBar(this);
    bar->setObjectName(QStringLiteral("RzStatusBar1"));
    bar->setFixedHeight(StatusBarHeight);
    bar->setSizeGripEnabled(false);
    RzProgressStatus1 = new TRzProgressStatus(bar);
    RzProgressStatus1->setObjectName(QStringLiteral("RzProgressStatus1"));
    // The progress bar is as wide as the group bar and sits beneath it.
    RzProgressStatus1->setFixedWidth(GroupBarWidth);
    RzProgressStatus1->setFixedHeight(StatusBarHeight - 4);
    RzStatusPane1 = new QLabel(bar);
    RzStatusPane1->setObjectName(QStringLiteral("RzStatusPane1"));
    // At least its designed width, wider for the run line of flashing.
    RzStatusPane1->setMinimumWidth(241);
    RzStatusPane1->setStyleSheet(QStringLiteral("color: #0000FF;"));
    RzClockStatus1 = new QLabel(bar);
    RzClockStatus1->setObjectName(QStringLiteral("RzClockStatus1"));
    RzClockStatus1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // ZV_VERSION must expand to a string literal, which is joined to the caption at compile time.
    RzVersionStatus = new QLabel(QStringLiteral("Версия " ZV_VERSION), bar);
    RzVersionStatus->setObjectName(QStringLiteral("RzVersionStatus"));
    bar->addWidget(RzProgressStatus1);
    bar->addWidget(RzStatusPane1);
    bar->addPermanentWidget(RzVersionStatus);
    bar->addPermanentWidget(RzClockStatus1);
    setStatusBar(bar);
    auto *clock = new QTimer(this);
    auto tick = [this] {
        RzClockStatus1->setText(QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy  HH:mm:ss")));
    };
    connect(clock, &QTimer::timeout, this, tick);
    // The clock is filled once straight away, so it does not stay blank until the first timeout a
    // second later.
    tick();
    clock->start(1000);
}

void TForm1::buildPopupMenu()
{
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    const std::pair<const char *, const char *> items[] = {
        {"N1", "Обновить прошивку текущего контр."},   {"N3", "Обновить прошивку считывателей"},
        {"N2", "Запросить данные контроллеров"},       {"N4", "Запросить данные считывателей"},
        {"N11", "Перезагрузить канал питания 1"},       {"N21", "Перезагрузить канал питания 2"},
        {"N31", "Перезагрузить канал питания 3"},       {"N41", "Перезагрузить канал питания 4"},
        {"N5", "Перезагрузить контроллеры"},
    };
    // Actions are created from the name and caption table. The handler table below finds them
    // again by object name, so both tables must use the same names.
    for (const auto &[name, caption] : items) {
        QAction *a = PopupMenu1->addAction(QString::fromUtf8(caption));
        a->setObjectName(QLatin1String(name));
    }
    const std::pair<const char *, void (TForm1::*)()> handlers[] = {
        {"N1", &TForm1::FlashFocusedController}, {"N3", &TForm1::FlashFocusedReaders},
        {"N2", &TForm1::QueryTickedControllers}, {"N4", &TForm1::ReadTickedReaders},
        {"N11", &TForm1::N11Click}, {"N21", &TForm1::N21Click},
        {"N31", &TForm1::N31Click}, {"N41", &TForm1::N41Click}, {"N5", &TForm1::N5Click},
    };
    for (const auto &[name, handler] : handlers)
        connect(PopupMenu1->findChild<QAction *>(QLatin1String(name)), &QAction::triggered, this, handler);
    // The view emits this only under Qt::CustomContextMenu, which SetTabMode sets on the firmware
    // tab alone. The position is in viewport coordinates, hence the viewport's mapping.
    connect(AdvStringGrid1, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        PopupMenu1->popup(AdvStringGrid1->viewport()->mapToGlobal(pos));
    });
}

void TForm1::FormCreate()
{
    // The service group stays hidden.
    RzGroup6->setVisible(false);
    // The settings are read before the engine is created. A failed read is reported in the memo
    // only at the end, after SetTabMode clears the memo.
    const bool confRead = LoadConf();
    Boot = std::make_unique<TZvControllerBoot>();
    // The engine reports from the runner's thread (and its search workers); the window
    // changes only on its own, in the order the reports were made, and no engine waits
    // for it.
    FRunner = new TCommandRunner(this);
    FService = std::make_unique<TServicePresenter>(static_cast<TCommandHost &>(*this));
    FSite = std::make_unique<TSitePresenter>(static_cast<TCommandHost &>(*this));
    FReconcile = std::make_unique<TReconcilePresenter>(static_cast<TCommandHost &>(*this));
    // Searches of controllers that end normally are handed on to the reconcile presenter.
    FSite->Searched = [this](const TSiteSearchResult &found) { FReconcile->Searched(found); };
    connect(FRunner, &TCommandRunner::LogLine, this, &TForm1::AddLog);
    connect(FRunner, &TCommandRunner::ProgressChanged, this, &TForm1::ShowPrg);
    // A log line goes straight to AddLog only on the window's thread while no command runs.
    // Otherwise it goes through FRunner->Log, whose LogLine reaches AddLog by the connection
    // above, so a direct line cannot overtake ones already queued.
    Boot->setLogPrc([this](const QString &line) {
        if (QThread::currentThread() == thread() && !FRunner->Running())
            AddLog(line);
        else
            FRunner->Log(line);
    });
    Boot->setSetPrgProc([this](int cnt, const QString &text, int total) {
        if (QThread::currentThread() == thread() && !FRunner->Running())
            ShowPrg(cnt, text, total);
        else
            FRunner->Progress(cnt, text, total);
    });
    dict.clear();
    // Example: the grid pane gets 452 pixels and the memo 642 - 29 - 19 - 452 = 142.
    Splitter->setSizes({GridPaneHeight, ClientHeight - ToolBarHeight - StatusBarHeight - GridPaneHeight});
    // SetTabMode calls StopAll and FRunner->Abandon, so it must run after the runner and the
    // presenters exist.
    SetTabMode();
    AdoptFormerFiles();
    if (!confRead) {
        // The message names the .bad copy when that file exists, and otherwise says that no copy
        // could be saved.
        const QString bad = ConfFilePath() + QStringLiteral(".bad");
        Memo1->appendPlainText(QStringLiteral("Файл настроек %1 не прочитан, взяты настройки по умолчанию. %2")
                                   .arg(QDir::toNativeSeparators(ConfFilePath()),
                                        QFile::exists(bad) ? QStringLiteral("Его копия: ") + QDir::toNativeSeparators(bad)
                                                           : QStringLiteral("Сохранить его копию не удалось.")));
    }
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Firmware workers report into this window: they are stopped, and waited for, first.
    if (Flashing()) {
        // A second close while the workers are already stopping is refused without asking. A close
        // the operator does not confirm is ignored too.
        if (FStoppingWorkers || !ConfirmMsg(QStringLiteral("Идёт прошивка. Прервать её и закрыть программу?"))) {
            event->ignore();
            return;
        }
        // The workers are stopped and waited for here, before the engine check below.
        StopWorkers();
    }
    // The engine may be inside an operation whose callbacks let this event through:
    // stop it and close once it has returned.
    if (FBusy) {
        StopAll();
        // endCommand sees FCloseWanted and posts a new close, which then finds FBusy cleared.
        FCloseWanted = true;
        FStopFeedback->Begin(FStopFeedbackMs);
        event->ignore();
        return;
    }
    // The engine is released before the settings are saved. The destructor checks Boot for null
    // because of this.
    Boot.reset();
    SaveConf();
    event->accept();
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The double-click is consumed, so the memo does not also select a word.
    if (watched == Memo1->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        Memo1DblClick();
        return true;
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // Only the keypad flag is ignored, so the keypad's Enter counts as plain but Shift+Space does
    // not.
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Space ticks the check box of the focused row, whichever of its cells has the focus.
    if (watched == AdvStringGrid1 && key->key() == Qt::Key_Space && plain) {
        const int row = AdvStringGrid1->currentIndex().row();
        // Ticking exists only on the firmware tab. When an editor is open in the current cell,
        // Space is left to that editor.
        if (TabMode() == 1 && row >= 0 && !AdvStringGrid1->indexWidget(AdvStringGrid1->currentIndex())) {
            FGrid->SetTicked(row, !FGrid->Ticked(row));
            return true;
        }
    }
    // Enter presses the focused button, as Space does.
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && plain) {
        // Only buttons carry this filter, besides the grid and the memo's viewport. A disabled
        // button lets Enter pass on.
        if (auto *button = qobject_cast<QAbstractButton *>(watched); button && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::fitToolBar()
{
    auto *bar = findChild<QToolBar *>(QStringLiteral("RzToolbar1"));
    auto *spacer = findChild<QWidget *>(QStringLiteral("ToolBarSpacer"));
    if (!bar || !spacer)
        return;
    // The buttons stand above the grid while the window is wide enough; in a narrower one
    // the gap before them gives way first, then their captions (the icons keep their
    // tooltips), so that every command stays on the bar at any width the window takes.
    const QList<QToolButton *> tools{BtnProperties, BtnChangeOptions, RzToolButton1, RzToolButton3};
    // The fallback of 4 matches the spacing that the tool bar's style sheet sets.
    const int spacing = bar->layout() ? bar->layout()->spacing() : 4;
    // Each button is measured in the requested style and then restored, so measuring never changes
    // what is shown. The sum is twice the left margin, twice the slack of 12, and every button's
    // hinted width plus the spacing.
    auto needed = [&](Qt::ToolButtonStyle style) {
        int sum = 2 * bar->contentsMargins().left() + 2 * ToolBarSlack;
        for (QToolButton *t : tools) {
            const Qt::ToolButtonStyle was = t->toolButtonStyle();
            t->setToolButtonStyle(style);
            sum += t->sizeHint().width() + spacing;
            t->setToolButtonStyle(was);
        }
        return sum;
    };
    const int room = width();
    const int withText = needed(Qt::ToolButtonTextBesideIcon);
    // Captions stay only while the whole row of captioned buttons fits. Below that width every
    // button shows its icon alone.
    const Qt::ToolButtonStyle style = room >= withText ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton *t : tools) {
        t->setToolButtonStyle(style);
        // Without its caption a button names its command in its tooltip.
        QAction *a = t->defaultAction();
        a->setToolTip(style == Qt::ToolButtonIconOnly ? a->text() : a->property("hint").toString());
    }
    // Example: with 900 pixels of room and 640 needed, the spacer is capped at FToolBarAligned,
    // say 243. With 700 of room it gets 60. With no room left it is 0.
    spacer->setFixedWidth(std::clamp(room - needed(style), 0, FToolBarAligned));
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitToolBar();
    AdvStringGrid1->viewport()->update();
}

int TForm1::TabMode() const
{
    return FTabIndex;
}

void TForm1::SetTabMode()
{
    // TabMode returns this cached index, not the bar's live one. The cache changes only here,
    // after the tab change has been handled.
    FTabIndex = RzTabControl1->currentIndex();
    // Commands are stopped first, then the runner drops what they would still deliver.
    StopAll();
    // What a running command finds belongs to the grid of the other tab.
    FRunner->Abandon();
    GridName();
    Memo1->clear();
    FReconcile->Forget();
    // The summaries of the last flashing runs outlive the change (the memo's file has them already).
    for (const QString &summary : FFirmware->RunSummaries())
        Memo1->appendPlainText(summary);
    // On the network settings tab there is no context menu and the server login is disabled. Only
    // the search, settings and parameters panels stay usable.
    if (TabMode() == 0) {
        AdvStringGrid1->setContextMenuPolicy(Qt::NoContextMenu);
        Edit3->setEnabled(false);
        Edit4->setEnabled(false);
        AdvEdit1->setEnabled(false);
        RzGroup1->setOpen(true);
        RzGroup1->setEnabled(true);
        for (TRzGroup *g : {RzGroup2, RzGroup3}) {
            g->setOpen(false);
            g->setEnabled(false);
        }
        // "Параметры" stays at hand (closed): the confirmation of new settings and the
        // packet trace concern this tab too.
        RzGroup4->setOpen(false);
        RzGroup4->setEnabled(true);
        RzGroup5->setOpen(true);
        RzGroup5->setEnabled(true);
    } else {
        // On the firmware tab the context menu and the login fields come back, and the network
        // settings panel is closed and disabled.
        AdvStringGrid1->setContextMenuPolicy(Qt::CustomContextMenu);
        Edit3->setEnabled(true);
        Edit4->setEnabled(true);
        AdvEdit1->setEnabled(true);
        for (TRzGroup *g : {RzGroup1, RzGroup2}) {
            g->setEnabled(true);
            g->setOpen(true);
        }
        RzGroup3->setEnabled(true);
        RzGroup4->setEnabled(true);
        RzGroup5->setOpen(false);
        RzGroup5->setEnabled(false);
    }
    // This runs last, because it sets each command's enabled state from FBusy and the mode just
    // chosen.
    updateCommandStates();
}

void TForm1::updateCommandStates()
{
    // Every widget in this list is disabled while a command holds FBusy. Panels enabled by
    // SetTabMode stay enabled.
    const bool idle = !FBusy;
    const std::initializer_list<QWidget *> commands{RzBitBtn1, RzBitBtn2, RzBitBtn3, RzBitBtn4, RzBitBtn5,
                                                    RzBitBtn6, RzBitBtn7, RzBitBtn8, RzBitBtn9, RzBitBtn10,
                                                    BtnProperties, BtnChangeOptions, RzToolButton3, RzCheckBox6};
    // A disabled button hands the focus on to the next control in the chain (the server
    // field): the grid takes it instead.
    if (!idle && std::find(commands.begin(), commands.end(), focusWidget()) != commands.end())
        AdvStringGrid1->setFocus(Qt::OtherFocusReason);
    // A tool button is switched through its default action; every other widget in the list is
    // switched directly.
    for (QWidget *w : commands) {
        // A tool bar button follows its action, which the bar's extension offers as well.
        if (auto *tool = qobject_cast<QToolButton *>(w); tool && tool->defaultAction())
            tool->defaultAction()->setEnabled(idle);
        else if (w != RzBitBtn1 && w != BtnReconcile)
            w->setEnabled(idle);
    }
    // The server request and the reconcile button work only on the firmware tab, and only while
    // idle.
    RzBitBtn1->setEnabled(idle && TabMode() == 1);
    BtnReconcile->setEnabled(idle && TabMode() == 1);
    for (QAction *a : PopupMenu1->actions())
        a->setEnabled(idle);
    // While busy, no cell can be opened for editing.
    AdvStringGrid1->setEditTriggers(idle ? QAbstractItemView::AllEditTriggers : QAbstractItemView::NoEditTriggers);
    // The rows keep their places while a command works through them.
    AdvStringGrid1->horizontalHeader()->setSectionsClickable(idle);
}

void TForm1::finishCellEdit()
{
    // An open cell editor is finished first, so that its edit counts and the grid does
    // not change under it while a command runs.
    if (QWidget *editor = AdvStringGrid1->indexWidget(AdvStringGrid1->currentIndex())) {
        QAbstractItemDelegate *delegate = AdvStringGrid1->itemDelegate();
        // The data is committed before the editor is closed, so the typed value reaches the model
        // instead of being thrown away.
        emit delegate->commitData(editor);
        emit delegate->closeEditor(editor);
    }
}

void TForm1::focusGrid()
{
    // Space meant for a row must reach a row, not an edit field that took the focus
    // while the command's buttons were disabled.
    AdvStringGrid1->setFocus(Qt::OtherFocusReason);
    // Only when the grid has rows and no current cell is the first cell made current; an empty
    // grid is left as it is.
    if (FGrid->Rows() > 0 && !AdvStringGrid1->currentIndex().isValid())
        AdvStringGrid1->setCurrentIndex(FGrid->index(0, 0));
}

void TForm1::RunCommand(std::function<void()> work, std::function<void()> done)
{
    // A command started while another runs is dropped without a message.
    if (FBusy)
        return;
    // An open edit must be finished before FBusy is set, because updateCommandStates then removes
    // the edit triggers.
    finishCellEdit();
    FBusy = true;
    updateCommandStates();
    // Each command is a run of its own: a stop pressed before it does not touch it.
    Boot->SetStop(TStopToken());
    // The first step runs the same way as any later one, so a done callback may chain further
    // steps through NextStep.
    NextStep(std::move(work), std::move(done));
}

void TForm1::NextStep(std::function<void()> work, std::function<void()> done)
{
    // The runner runs work and then calls back with the exception it raised, or with a null
    // pointer on success.
    FRunner->Start(std::move(work), [this, done = std::move(done)](std::exception_ptr error) {
        if (error) {
            // The exception is rethrown to reach its what() text. The progress is cleared either
            // way, and only std::exception errors are shown in a box. A failed step never calls
            // done.
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                ShowPrg(0, QString(), 0);
                ErrorMsg(QString::fromLocal8Bit(e.what()));
            } catch (...) {
                ShowPrg(0, QString(), 0);
            }
        } else if (done) {
            done();
        }
        // The command ends with the step that started no other.
        if (!FRunner->Running())
            endCommand();
    });
}

void TForm1::endCommand()
{
    FBusy = false;
    // The engine's logging flag is taken from RzCheckBox4 again after every command.
    Boot->setNeedLog(RzCheckBox4->isChecked());
    updateCommandStates();
    // Settle ends the stop feedback only if no flashing worker still runs either.
    FStopFeedback->Settle();
    // The close is posted rather than called, so closeEvent runs again after this runner callback
    // has returned, now with FBusy false.
    if (FCloseWanted)
        QTimer::singleShot(0, this, &QWidget::close);
}
