// Search, network settings, controller information, stop and the options that steer them.
#include "Unit1.h"

#include "ServicePresenter.h"
#include "SitePresenter.h"
#include "ReconcilePresenter.h"

#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "StopFeedback.h"
#include "NetSettingsCheck.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <QCheckBox>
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
    if (Flashing()) {
        if (FStoppingWorkers || !ConfirmMsg(flashQuestion))
            return false;
        StopWorkers();
        if (Busy())
            return false;
    }
    Memo1->clear();
    dict.clear();
    FNetBefore.clear();
    FReconcile->Forget();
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
    search(addresses,
           addresses.size() == 1 ? QStringLiteral("Устройство %1 не отвечает").arg(answer)
                                 : QStringLiteral("Устройства не найдены"),
           [](std::size_t) { return QString(); });
}

void TForm1::search(const QStringList &addresses, const QString &silent,
                    const std::function<QString(std::size_t found)> &count)
{
    FSite->Search(addresses, TabMode() == 1, silent, count, [this](const TControllerDict &found) { FillGrid(found); },
                  [this] { focusGrid(); });
}

void TForm1::RzBitBtn4Click()
{
    if (!beginFillingCommand(QString::fromUtf8(FlashSearchQuestion)))
        return;
    const int mode = TabMode();
    search({}, QStringLiteral("Устройства не найдены"), [mode](std::size_t found) {
        return mode == 0 ? QStringLiteral("Найдено конвертеров: ") + QString::number(found)
                         : zv::msg::FoundControllers(found);
    });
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
        // A record without all three is refused by the engine; there is nothing to ask.
        if (!rec.Ip || !rec.Lan->MASK || !rec.Lan->GW)
            continue;
        const TNetCheck check = CheckNetSettings(*rec.Ip, *rec.Lan->MASK, *rec.Lan->GW);
        if (check.overridable() && AskNoByDefault(GatewayOutsideQuestion(*rec.Ip, *rec.Lan->MASK, *rec.Lan->GW)) == mrYes)
            gatewayAccepted << key;
    }
    // The engine works on a copy, so that the pending changes stay the window's own.
    Boot->FConfirmNewSettings = RzCheckBoxConfirm->isChecked();
    FSite->ApplySettings(dict, gatewayAccepted, FNetBefore, openJournal(), [this] { sizeColumns(0); });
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
    TControllerDict T;
    for (const int row : FGrid->TickedRows()) {
        if (rowHeld(row + 1, true))
            continue;
        TControllerData rec;
        rec.Ip = FGrid->Row(row).Rec.Ip;
        rec.BusAdr = FGrid->Row(row).Rec.BusAdr;
        T[QString::number(row + 1)] = rec;
    }
    FService->ControllersInfo(T, [this](const TControllerDict &info) { UpdateGridInfo(info); });
}

void TForm1::RzBitBtn6Click()
{
    QueryTickedControllers();
}

void TForm1::RzToolButton1Click()
{
    StopAll();
    FStopFeedback->Begin(FStopFeedbackMs);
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
    if (Flashing()) {
        if (FStoppingWorkers || !ConfirmMsg(QStringLiteral("Идёт прошивка. Прервать её и сменить вкладку?"))) {
            const QSignalBlocker quiet(RzTabControl1);
            RzTabControl1->setCurrentIndex(FTabIndex);
            return;
        }
        StopWorkers();
    }
    SetTabMode();
}
