// The main window: tool bar, command groups, the controller grid with its two tab modes,
// the log memo and the status bar.
#pragma once

#include "ControllerRecords.h"
#include "CommandRunner.h"
#include "FirmwarePresenter.h"
#include "GridModel.h"
#include "NetSetOutcome.h"
#include "FirmwareBundle.h"
#include "FirmwareFile.h"
#include "MemoLog.h"
#include "Journal.h"
#include "ZvProtocol.h"
#include "ZvConf.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QEventLoop;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QSplitter;
class QTabBar;
class QTableView;
class QTimer;
class QToolButton;
class TRzGroup;
class TRzProgressStatus;
class TZvControllerBoot;
class TCommandRunner;
class TServicePresenter;
struct TRowController;
class TSitePresenter;
class TReconcilePresenter;
struct TReconRows;
class TStopFeedback;

// The cell whose editor was opened last and its text at that moment.
struct TLastVal {
    int Acol = 0;
    int Arow = 0;
    QString Val;
};

class TForm1 : public QMainWindow, private TCommandHost {
    Q_OBJECT
    // The grid's rows and columns; first, because GridCols refers into it.
    TGridModel *FGrid;

public:
    explicit TForm1(QWidget *parent = nullptr);
    ~TForm1() override;

    std::unique_ptr<TZvControllerBoot> Boot;
    TLastVal LastVal;
    QString CurDir_cntr;
    QString CurDir_rdr;
    // Where each field is in the grid's current column set (-1: not shown), as the
    // grid's column table puts it.
    const TGridCols &GridCols;
    std::unique_ptr<QByteArray> Ms_Cntr;
    std::unique_ptr<QByteArray> Ms_Rdr;
    // A loaded manifest instead of a file: each device gets the image of its model.
    std::optional<TFirmwareBundle> FBundleCntr;
    std::optional<TFirmwareBundle> FBundleRdr;
    TControllerDict dict;
    // Per device (Sid) in dict: its settings before the operator changed them.
    QMap<QString, QString> FNetBefore;
    QString lastip;
    std::unique_ptr<TConf> FConf;

    // Where the report is written (the program's folder unless it cannot be written)
    // and how it is opened; replaceable so that tests neither litter nor open a browser.
    QString FProgramDir;
    std::function<bool(const QString &path)> FOpenReport;
    // Asks for a firmware file to open, starting in the given folder; an empty answer
    // means cancelled. Replaceable so that tests need no file dialog.
    std::function<QString(const QString &folder)> FOpenFirmware;
    // Every memo line also goes to the file of the day here; tests point it elsewhere.
    TMemoLog FMemoLog;
    // Folder of the packet traces ("Записывать обмен в файл"); empty means the user's
    // data folder. Replaceable so that tests do not litter.
    QString FTraceDir;
    // The journal file of this window's device operations ("" or "-": none) and how long
    // a flashed controller may take to answer again; replaceable for tests.
    QString FJournalPath;
    int FVerifyTimeOutMs = zv::fw::VerifyTimeOutMs;
    // How long a stop may take before the window shows that it is stopping.
    int FStopFeedbackMs = 300;
    // How long a controller may take to answer the blocks of its transfer; replaceable for tests.
    int FFwDataTimeOutMs = zv::fw::DataTimeOutMs;
    int FFwEndTimeOutMs = zv::fw::EndTimeOutMs;
    // The pause before a campaign's retries; replaceable for tests.
    int FRetryPauseMs = zv::worker::RetryPauseMs;
    // The journal records this window made since it opened, for the report.
    QList<QJsonObject> JournalMade() const { return FJournalMade; }

    // Grid.
    void GridName();
    void SetTabMode();
    void FillGrid(const TControllerDict &D);
    void UpdateGridInfo(const TControllerDict &D);
    static QString HwToModel(const QString &hw);
    // The mode the window is in: the tab it was last put into (a tab change that is
    // still being asked about has not changed it yet).
    int TabMode() const;
    // The grid's rows and columns.
    TGridModel *GridModel() const { return FGrid; }
    // Cells by column and row as the grid numbers them: row 0 is the header row.
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString &text);
    int RowCount() const;
    bool RowTicked(int row) const;

    // Settings, log, progress and report.
    bool LoadConf();
    bool SaveConf();
    void AddLog(const QString &text);
    // Shows an event of a flashed target in the target's row (its firmware or reader cell).
    void ShowFlashEvent(const TFlashEvent &e);
    void ShowPrg(int cnt, const QString &Text, int total);
    bool SaveReport();
    // The grid as CSV (UTF-8 with byte-order mark, ';' between fields) beside the report.
    bool SaveReportCsv();
    // Starts or stops the packet trace of every engine and worker; the path goes to the memo.
    bool StartTrace();
    void StopTrace();
    // Moves the files earlier versions kept in another folder into the data folder, with a memo line.
    void AdoptFormerFiles();

    // True while a command runs its engine operations.
    bool Busy() const { return FBusy; }

    // Firmware and service commands.
    // The ticked grid rows (from 1); lanOnly skips ticked rows whose "Lan" cell is not "+".
    QList<int> GetSelContr(bool lanOnly) const;
    // Reads the rows' targets once (a row that cannot be flashed is marked and left out),
    // plans the run on the runner's thread and asks with the plan before it starts (a bare
    // reader file has no plan: it starts at once); returns at once.
    void StartBootCntr(const QList<int> &rows, int maxWorkers, bool readers);
    // Firmware workers that have not ended yet.
    int RunningWorkers() const { return FFirmware->RunningWorkers(); }
    // Whether a flashing campaign or worker runs: between two runs of a campaign no worker runs.
    bool Flashing() const { return FFirmware->Flashing(); }
    // The controllers that running flashing runs hold: every command that sends to a
    // controller skips them.
    const THeldTargets &HeldTargets() const { return FFirmware->Held(); }
    // Asks the workers to stop and waits, serving their status lines, until all ended.
    void StopWorkers();

public slots:
    // The grid's ticks.
    void TickAll();
    void UntickAll();
    // Flashing the ticked rows or the focused one: controllers, or the readers behind them.
    void FlashTickedControllers();
    void FlashFocusedController();
    void FlashTickedReaders();
    void FlashFocusedReaders();
    void LoadControllerFirmware();
    void LoadReaderFirmware();
    // Commands on the ticked rows (the settings tab: on the edited rows).
    void QueryTickedControllers();
    void ReadTickedReaders();
    void ApplyEditedSettings();
    // The operator's edit of a settings cell (rows as the grid numbers them): its editor
    // opened, and its text written into the row.
    void RememberEditedCell(int col, int row);
    void CheckEditedCell(int col, int row);
    // A typed text the grid refused: the operator is told why.
    void RefuseEditedCell(int col, int row, const QString &text);

    // The handlers under the names of the window's controls.
    void BtnPropertiesClick();
    void BtnChangeOptionsClick();
    void RzBitBtn3Click();
    void RzBitBtn4Click();
    void RzBitBtn9Click();
    void N2Click();
    void RzBitBtn6Click();
    void RzToolButton1Click();
    void RzToolButton3Click();
    void RzBitBtn1Click();
    void RzBitBtn5Click();
    void RzBitBtn7Click();
    void RzBitBtn2Click();
    void RzBitBtn8Click();
    void N1Click();
    void N3Click();
    void N4Click();
    void N11Click();
    void N21Click();
    void N31Click();
    void N41Click();
    void N5Click();
    void RzBitBtn10Click();
    void RzCheckBox4Click();
    void RzCheckBox6Click();
    void RzCheckBox9Click();
    void RzTabControl1Change();
    void Memo1DblClick();
    void AdvStringGrid1GetEditText(int ACol, int ARow);
    void AdvStringGrid1EditCellDone(int ACol, int ARow);
    // "Сверка": the live LAN against the site's last snapshot (its name asked) or against
    // the server's list; and the search the grid shows saved as a snapshot of a site.
    void ReconcileWithLastVisit();
    void ReconcileWithServerList();
    void SaveSiteSnapshot();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void FormCreate();
    void buildToolBar();
    void buildGroups();
    void buildCentre();
    void buildStatusBar();
    void buildPopupMenu();
    void sizeColumns(int extra);
    // Fits the tool bar's commands into the window's width (see the definition).
    void fitToolBar();
    int FToolBarAligned = 0;
    // Widens the column the grid is sorted by, when its header has no room for the arrow.
    void fitSortedColumn();
    void updateCommandStates();
    void finishCellEdit();
    // Starts one command: its engine work runs on the runner's thread and reports through
    // FRunner while this thread keeps serving the window; other commands are disabled until
    // its last step has ended, and an error escaping the engine ends it with a message box.
    // done runs here after work returned; it may start the command's next step.
    void RunCommand(std::function<void()> work, std::function<void()> done = {}) override;
    void NextStep(std::function<void()> work, std::function<void()> done = {}) override;
    // The rest of what the presenters are lent.
    TZvControllerBoot &Engine() override { return *Boot; }
    TCommandRunner &Runner() override { return *FRunner; }
    TGridModel &Grid() override { return *FGrid; }
    void Record(const TJournal &journal, const QJsonObject &record) override { journalRecord(journal, record); }
    void Say(const QString &line) override { AddLog(line); }
    void endCommand();
    // Both searches (broadcast when addresses is empty); count: the tally, given what was found.
    void search(const QStringList &addresses, const QString &silent,
                const std::function<QString(std::size_t found)> &count);

    bool loadFirmware(TFirmwareKind kind);
    // Which rows a flashing command takes.
    enum class TFlashRows { Ticked, Focused };
    // Every flashing start of the window: the file loaded (and for readers a channel
    // chosen), the rows taken from the grid, the workers started.
    void flash(TFirmwareKind kind, TFlashRows rows);
    void rebootTicked(uint8_t PwrChan, const QString &done);
    // Whether the controller of a grid row (from 1) is the one on the LAN device's own
    // port, from the row's record.
    bool lanSide(int row) const;
    // The common start of a command that fills the grid anew: not inside another command,
    // an open cell edit finished, the memo, the stop and the pending changes cleared.
    // A running flash is not given up unasked: the question is put first, "Нет" keeps it.
    bool beginFillingCommand(const QString &flashQuestion);
    // The common start of a flashing command: not inside another command, an open cell
    // edit finished, and the file loaded (else the refusal is shown).
    bool readyToFlash(TFirmwareKind kind);
    // Shows what a loaded file or manifest holds in the group's two read-only lines.
    void showLoadedFirmware(TFirmwareKind kind, const QString &path);
    // Reader flashing needs at least one channel: else the refusal is shown.
    bool readerChannelChosen();
    // The ticked rows' controllers that no running flash holds (each held one says so in
    // the memo; a row without a bus address is marked and left out).
    QList<TRowController> tickedControllers();
    // Whether a running flash holds the controller of a grid row (from 1); when say is set
    // and it does, the memo says that the command skips it.
    bool rowHeld(int row, bool say);
    // Where the focus goes after a command that refilled the grid: its first row.
    void focusGrid();
    // Appends a plain line to the memo and to the file of the day.
    void memoLine(const QString &text);
    // The focused data row of the firmware tab, 0 when there is none.
    int focusedFirmwareRow() const;
    // A journal for one command run, and one record of it (also kept for the report).
    TJournal openJournal() const;
    void journalRecord(const TJournal &journal, const QJsonObject &record);
    // One worker, or a whole campaign, ended: the last one ends a stop that waits.
    void workerEnded();

    bool FBusy = false;
    TCommandRunner *FRunner = nullptr;  // a child of the window
    std::unique_ptr<TServicePresenter> FService;
    std::unique_ptr<TSitePresenter> FSite;
    std::unique_ptr<TReconcilePresenter> FReconcile;
    QString FSiteName;  // the site named last, offered again
    // The "Сверка" command and its choices (Unit1Reconcile.cpp).
    void showReconciliation(const TReconRows &rows);
    std::unique_ptr<TFirmwarePresenter> FFirmware;
    QList<QJsonObject> FJournalMade;
    bool FJournalWarned = false;
    // StopWorkers waits in FStopLoop until the last flashing worker ended.
    QEventLoop *FStopLoop = nullptr;
    bool FStoppingWorkers = false;
    bool FCloseWanted = false;
    int FTabIndex = 0;
    bool FMemoLogFailed = false;
    // After FStopFeedbackMs a stop that takes its time shows "Останавливаем…".
    TStopFeedback *FStopFeedback = nullptr;  // a child of the window

    // Controls, named as the window's layout names them.
    QToolButton *BtnProperties = nullptr;
    QToolButton *BtnChangeOptions = nullptr;
    QToolButton *RzToolButton1 = nullptr;
    QToolButton *RzToolButton3 = nullptr;
    TRzGroup *RzGroup1 = nullptr;
    TRzGroup *RzGroup2 = nullptr;
    TRzGroup *RzGroup3 = nullptr;
    TRzGroup *RzGroup4 = nullptr;
    TRzGroup *RzGroup5 = nullptr;
    TRzGroup *RzGroup6 = nullptr;
    QPushButton *RzBitBtn1 = nullptr;
    QPushButton *RzBitBtn2 = nullptr;
    QPushButton *RzBitBtn3 = nullptr;
    QPushButton *RzBitBtn4 = nullptr;
    QPushButton *RzBitBtn5 = nullptr;
    QPushButton *RzBitBtn6 = nullptr;
    QPushButton *RzBitBtn7 = nullptr;
    QPushButton *RzBitBtn8 = nullptr;
    QPushButton *RzBitBtn9 = nullptr;
    QPushButton *RzBitBtn10 = nullptr;
    QPushButton *BtnReconcile = nullptr;
    QLineEdit *Edit3 = nullptr;
    QLineEdit *Edit4 = nullptr;
    QLineEdit *AdvEdit1 = nullptr;
    QLineEdit *AdvEdit2 = nullptr;
    QLineEdit *RzEdit1 = nullptr;
    QLineEdit *RzEdit2 = nullptr;
    QLineEdit *RzEdit5 = nullptr;
    QLineEdit *RzEdit6 = nullptr;
    QCheckBox *RzCheckBox1 = nullptr;
    QCheckBox *RzCheckBox2 = nullptr;
    QCheckBox *RzCheckBox3 = nullptr;
    QCheckBox *RzCheckBox4 = nullptr;
    QCheckBox *RzCheckBox5 = nullptr;
    QCheckBox *RzCheckBox6 = nullptr;
    QCheckBox *RzCheckBox8 = nullptr;
    QCheckBox *RzCheckBox9 = nullptr;
    QCheckBox *CheckVerifyFlash = nullptr;    // "Проверять после прошивки"
    QLineEdit *EditExpectVersion = nullptr;   // "Ожидаемая версия"
    QCheckBox *CheckOnlyOutdated = nullptr;   // "Только устаревшие"
    QCheckBox *RzCheckBoxConfirm = nullptr;
    QRadioButton *RzRadioButton1 = nullptr;
    QRadioButton *RzRadioButton2 = nullptr;
    QSpinBox *RzSpinEdit1 = nullptr;
    QSpinBox *RzSpinEdit2 = nullptr;
    QSpinBox *SpinCanary = nullptr;   // "Сначала прошить N контроллеров"
    QSpinBox *SpinMaxFail = nullptr;  // "Остановить после N ошибок"
    QSpinBox *SpinRetries = nullptr;  // retries of a target that ended unanswered
    QSplitter *Splitter = nullptr;
    QTabBar *RzTabControl1 = nullptr;
    QTableView *AdvStringGrid1 = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    TRzProgressStatus *RzProgressStatus1 = nullptr;
    QLabel *RzStatusPane1 = nullptr;
    QLabel *RzClockStatus1 = nullptr;
    QLabel *RzVersionStatus = nullptr;
    QMenu *PopupMenu1 = nullptr;
};
