// Search, network settings, controller information, stop and the options that steer them.
#include "Unit1.h"

#include "NetSetJournal.h"

#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "NetSettingsCheck.h"
#include "SiteSearch.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QPushButton>

namespace {

// Asked before a search or an import would refill the grid under a running flash.
const char FlashSearchQuestion[] = "Идёт прошивка. Прервать её и начать поиск?";

}  // namespace

bool TForm1::beginFillingCommand(const QString &flashQuestion)
{
    if (Busy())
        return false;
    finishCellEdit();
    // The grid and the memo are about to be refilled: a flash going on unseen behind them
    // is not given up unasked.
    if (FWorkers > 0) {
        if (FStoppingWorkers || !ConfirmMsg(flashQuestion))
            return false;
        StopWorkers();
        if (Busy())
            return false;
    }
    Memo1->clear();
    dict.clear();
    FNetBefore.clear();
    return true;
}

void TForm1::RzBitBtn3Click()
{
    if (Busy())
        return;
    finishCellEdit();
    QString answer;
    int result = mrNone;
    // Nothing is cleared before the operator has given an address.
    if (!InputQueryDlg(QString::fromUtf8(zv::ui::SearchByIp), QStringLiteral("IP адрес"), lastip, answer, result)
        || answer.isEmpty())
        return;
    // One address, a range "A-B" or a block "N/P".
    TRangeFault fault = TRangeFault::None;
    const QStringList addresses = ParseAddressRange(answer, &fault);
    if (addresses.isEmpty()) {
        ErrorMsg(RangeFaultText(fault));
        return;
    }
    if (!beginFillingCommand(QString::fromUtf8(FlashSearchQuestion)))
        return;
    lastip = answer;
    runCommand([this, addresses, answer] {
        const int mode = TabMode();
        const unsigned generation = FTabGeneration;
        const TSiteSearchResult found = runSiteSearch(addresses, mode == 1);
        const QString silent = addresses.size() == 1 ? QStringLiteral("Устройство %1 не отвечает").arg(answer)
                                                     : QStringLiteral("Устройства не найдены");
        endSearch(found, generation, silent, QString());
    });
}

void TForm1::RzBitBtn4Click()
{
    if (!beginFillingCommand(QString::fromUtf8(FlashSearchQuestion)))
        return;
    runCommand([this] {
        const int mode = TabMode();
        const unsigned generation = FTabGeneration;
        const TSiteSearchResult found = runSiteSearch({}, mode == 1);
        endSearch(found, generation, QStringLiteral("Устройства не найдены"),
                  mode == 0 ? QStringLiteral("Найдено конвертеров: ") + QString::number(found.Found.size())
                            : zv::msg::FoundControllers(found.Found.size()));
    });
}

void TForm1::endSearch(const TSiteSearchResult &found, unsigned generation, const QString &silent,
                       const QString &count)
{
    ShowPrg(0, QString(), 0);
    if (Boot->RunStop().Stopped()) {
        // Stopped by the operator or by a tab change (which has emptied the grid for the
        // other mode): what was found so far is shown, and that it is not all.
        if (generation == FTabGeneration)
            FillGrid(found.Found);
        AddLog(QStringLiteral("Поиск прерван"));
        return;
    }
    if (generation != FTabGeneration)
        return;
    // Only what this search found: rows of an earlier one must not pass for its answer.
    FillGrid(found.Found);
    if (found.LanDevices == 0)
        AddLog(silent);
    else if (!count.isEmpty())
        AddLog(count);
    AddLog(QStringLiteral("Поиск завершен"));
    focusGrid();
}

TSiteSearchResult TForm1::runSiteSearch(const QStringList &addresses, bool controllers)
{
    TSiteSearch search;
    search.Addresses = addresses;
    search.Controllers = controllers;
    // Said as the first LAN device's controllers are sought; the log callback brings the
    // line over to this window's thread.
    search.OnControllersSought = [this] { Boot->WriteLog(QStringLiteral("Ждите, ищем контроллеры...")); };
    TSiteSearchResult result;
    runEngine([&] { result = RunSiteSearch(*Boot, search); });
    return result;
}

namespace {

// A question whose safe answer is the default: Enter or Escape answers "No".
int AskNoByDefault(const QString &question)
{
    std::unique_ptr<TMessageForm> form(
        CreateMsgDlg(question, mtConfirmation, MsgButtons({mbYes, mbNo}), DlgSettings().DlgLanguage));
    auto *yes = form->findChild<QPushButton *>(QLatin1String(DlgButtonNames[mbYes]));
    auto *no = form->findChild<QPushButton *>(QLatin1String(DlgButtonNames[mbNo]));
    if (yes && no) {
        yes->setDefault(false);
        no->setDefault(true);
        no->setFocus();
    }
    return form->exec();
}

}  // namespace

void TForm1::RzBitBtn9Click()
{
    ApplyEditedSettings();
}

void TForm1::ApplyEditedSettings()
{
    if (Busy())
        return;
    finishCellEdit();
    if (dict.empty()) {
        ErrorMsg(QStringLiteral("Ни у одного контроллера настройки не менялись"));
        for (int row = 0; row < FGrid->Rows(); ++row)
            FGrid->SetChanged(row, false);
        return;
    }
    // A gateway outside the subnet is the one finding the operator may overrule; the
    // engine refuses every other broken record itself.
    QStringList gatewayAccepted;
    for (const auto &[key, rec] : dict) {
        const TNetCheck check = CheckNetSettings(rec.Ip, rec.MASK, rec.GW);
        if (check.overridable() && AskNoByDefault(GatewayOutsideQuestion(rec.Ip, rec.MASK, rec.GW)) == mrYes)
            gatewayAccepted << key;
    }
    std::vector<TNetSetOutcome> outcomes;
    bool ran = false;
    // The engine works on a copy, so that the pending changes stay the window's own.
    const TControllerDict pending = dict;
    Boot->FConfirmNewSettings = RzCheckBoxConfirm->isChecked();
    const unsigned generation = FTabGeneration;
    QElapsedTimer clock;
    clock.start();
    runCommand([&] {
        runEngine([&] { outcomes = Boot->ApplyNetSettings(pending, gatewayAccepted); });
        ran = true;
    });
    const TJournal journal = openJournal();
    for (const TNetSetOutcome &o : outcomes)
        journalRecord(journal, NetSetJournalRecord(o, FNetBefore.value(o.record.Sid), clock.elapsed()));
    // A tab change meanwhile has rebuilt the grid for the other mode: nothing to mark.
    if (ran && generation == FTabGeneration)
        showNetSetOutcomes(outcomes);
}

void TForm1::showNetSetOutcomes(const std::vector<TNetSetOutcome> &outcomes)
{
    QStringList notSent, unconfirmed;
    for (const TNetSetOutcome &o : outcomes) {
        if (o.refused())
            notSent << o.key + QStringLiteral(": ") + o.text;
        else if (!o.succeeded())
            unconfirmed << o.key + QStringLiteral(": ") + o.text;
        for (int row = 0; row < FGrid->Rows(); ++row) {
            if (FGrid->Row(row).Rec.Sid != o.key)
                continue;
            FGrid->SetNetState(row, o.text);
            // The marking stays until the device has taken the settings, as far as can be told.
            if (o.succeeded())
                FGrid->SetChanged(row, false);
        }
    }
    sizeColumns(0);
    if (!notSent.isEmpty())
        ErrorMsg(QStringLiteral("Настройки не отправлены:\n") + notSent.join(u'\n'));
    else if (!unconfirmed.isEmpty())
        MsgDlg(QStringLiteral("Настройки отправлены, но не подтверждены:\n") + unconfirmed.join(u'\n'), mtWarning,
               MsgButtons({mbOK}), 0);
    else
        InfoMsg(QStringLiteral("Настройки применены"));
}

void TForm1::N2Click()
{
    QueryTickedControllers();
}

void TForm1::QueryTickedControllers()
{
    if (Busy())
        return;
    finishCellEdit();
    runCommand([this] {
        const unsigned generation = FTabGeneration;
        TControllerDict T;
        for (const int row : FGrid->TickedRows()) {
            if (rowHeld(row + 1, true))
                continue;
            TControllerData rec;
            rec.Ip = FGrid->Row(row).Rec.Ip;
            rec.BusAdr = FGrid->Row(row).Rec.BusAdr;
            T[QString::number(row + 1)] = rec;
        }
        runEngine([&] { Boot->GetControllersInfo(T); });
        if (generation == FTabGeneration)
            UpdateGridInfo(T);
        AddLog(QStringLiteral("Опрос данных контроллеров закончен"));
    });
}

void TForm1::RzBitBtn6Click()
{
    QueryTickedControllers();
}

void TForm1::RzToolButton1Click()
{
    StopAll();
    beginStopFeedback();
}

void TForm1::RzCheckBox4Click()
{
    // While the engine works on its thread the option waits for the end of the command.
    if (!Busy())
        Boot->setNeedLog(RzCheckBox4->isChecked());
}

void TForm1::RzCheckBox6Click()
{
    Boot->setEnKeyColl(RzCheckBox6->isChecked());
    GridName();
}

void TForm1::RzTabControl1Change()
{
    if (RzTabControl1->currentIndex() == FTabIndex)
        return;
    // A tab change empties the grid and the memo: running flashing is not given up unasked.
    if (FWorkers > 0) {
        if (FStoppingWorkers || !ConfirmMsg(QStringLiteral("Идёт прошивка. Прервать её и сменить вкладку?"))) {
            const QSignalBlocker quiet(RzTabControl1);
            RzTabControl1->setCurrentIndex(FTabIndex);
            return;
        }
        StopWorkers();
    }
    SetTabMode();
}
