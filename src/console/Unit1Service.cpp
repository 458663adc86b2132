// Import from the access-control server, reader data, reboots and the test key.
#include "Unit1.h"

#include "ServicePresenter.h"

#include "BusTarget.h"
#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"
#include "StatusTexts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTableView>


namespace {

// "контроллер" as Russian counts it: 1 контроллер, 2 контроллера, 5 контроллеров; after
// "у": 1 контроллера, 2 and 5 контроллеров.
QString controllersWord(int n, bool genitive)
{
    // Worked cases: 21 gives ones 1 and tens 21, so "контроллер"; 12 gives tens 12, so
    // "контроллеров"; genitive 11 gives tens 11, so "контроллеров", while genitive 21 gives
    // "контроллера".
    const int tens = n % 100;
    const int ones = n % 10;
    if (genitive)
        return ones == 1 && tens != 11 ? QStringLiteral("контроллера") : QStringLiteral("контроллеров");
    if (tens >= 11 && tens <= 14)
        return QStringLiteral("контроллеров");
    if (ones == 1)
        return QStringLiteral("контроллер");
    if (ones >= 2 && ones <= 4)
        return QStringLiteral("контроллера");
    return QStringLiteral("контроллеров");
}

// The part of a question that counts the chosen controllers a running flash holds.
QString heldClause(int held)
{
    const int tens = held % 100;
    // 1 and 21 take the singular verb forms; 11 and 12 take the plural ones.
    const bool one = held % 10 == 1 && tens != 11;
    return one ? QStringLiteral(" %1 из них прошивается и будет пропущен").arg(held)
               : QStringLiteral(" %1 из них прошиваются и будут пропущены").arg(held);
}

}  // namespace

// Row is a grid row counted from 1, while FGrid counts from 0. With say set, a held row also
// writes its reason to the memo.
bool TForm1::rowHeld(int row, bool say)
{
    // A row without a bus address is no target a run could hold.
    const std::optional<TTarget> target = FGrid->Target(row - 1);
    if (!target || !HeldTargets().Holds(*target))
        return false;
    if (say)
        memoLine(QStringLiteral("IP=%1, адрес %2: идёт прошивка, команда пропущена").arg(target->Ip.Text()).arg(target->Bus));
    return true;
}

void TForm1::RzBitBtn1Click()
{
    // The import runs only in tab mode 1, and only when the operator lets any running flash be
    // interrupted.
    if (TabMode() != 1 || !beginFillingCommand(QStringLiteral("Идёт прошивка. Прервать её и получить данные с сервера?")))
        return;
    FService->Import({Edit3->text(), Edit4->text(), AdvEdit1->text(), RzCheckBox5->isChecked(), openJournal()},
                     [this](const TControllerDict &T) {
                         FillGrid(T);
                         focusGrid();
                     });
}

void TForm1::N4Click()
{
    ReadTickedReaders();
}

void TForm1::ReadTickedReaders()
{
    if (Busy())
        return;
    // The rows are read here; the window changes only on its own thread.
    QList<TRowTarget> rows;
    // Ticked rows held by a run are skipped with a memo line, and rows for which lanSide is false
    // are skipped too.
    for (int row = 1; row < RowCount(); ++row)
        if (RowTicked(row) && !rowHeld(row, true) && lanSide(row))
            rows.append({row, FGrid->Row(row - 1).Rec});
    // When the read finishes, both reader bus columns are fitted to their contents and then
    // widened by 5 pixels.
    FService->ReaderData(rows, [this] {
        for (int col : {GridCols.RBus1, GridCols.RBus2}) {
            AdvStringGrid1->resizeColumnToContents(col);
            AdvStringGrid1->setColumnWidth(col, AdvStringGrid1->columnWidth(col) + 5);
        }
    });
}

void TForm1::rebootTicked(uint8_t PwrChan, const QString &done)
{
    if (Busy())
        return;
    finishCellEdit();
    int count = 0;
    int held = 0;
    // Held rows are counted here without logging; the reasons are written later, either in the
    // all-held branch or by tickedControllers.
    for (int row = 1; row < RowCount(); ++row) {
        count += RowTicked(row) ? 1 : 0;
        held += RowTicked(row) && rowHeld(row, false) ? 1 : 0;
    }
    // Nothing to send: each row says why, no question is put.
    if (count > 0 && held == count) {
        for (int row = 1; row < RowCount(); ++row)
            if (RowTicked(row))
                rowHeld(row, true);
        return;
    }
    // A reboot stops what the controllers do: not without the operator's yes.
    if (count > 0) {
        // For example, 3 on the controller channel gives "Перезагрузить 3 контроллера?", and
        // channel 2 with 5 ticked gives "…у 5 контроллеров?". If any are held, heldClause is
        // appended.
        const QString question =
            PwrChan == zv::service::PwrChanController ? QStringLiteral("Перезагрузить %1 %2?").arg(count).arg(controllersWord(count, false))
                           : QStringLiteral("Перезагрузить канал питания %1 у %2 %3?")
                                 .arg(PwrChan)
                                 .arg(count)
                                 .arg(controllersWord(count, true));
        if (!ConfirmMsg(held > 0 ? question + heldClause(held) : question))
            return;
    }
    // tickedControllers calls rowHeld with say set, so each held row is reported once, at this
    // point.
    FService->Reboot(tickedControllers(), PwrChan, done, openJournal());
}

QList<TRowController> TForm1::tickedControllers()
{
    QList<TRowController> chosen;
    for (int row = 1; row < RowCount(); ++row) {
        // Rows are counted from 1 for RowTicked and rowHeld, and FGrid is indexed with row - 1.
        if (!RowTicked(row) || rowHeld(row, true))
            continue;
        // A row without a bus address is marked and left out; the others go on.
        const TControllerData &rec = FGrid->Row(row - 1).Rec;
        const std::optional<TTarget> target = FGrid->Target(row - 1);
        if (!target) {
            // The row is rejected through FFirmware with a bus-address status and the fault text,
            // so the operator sees why it was left out.
            FFirmware->RejectRow(row, QString::fromUtf8(zv::status::BadControllerBus), BusAddressFault(rec.BusText()), {-1});
            continue;
        }
        chosen.append({*target, rec.SidText()});
    }
    return chosen;
}

void TForm1::N11Click()
{
    rebootTicked(1, QStringLiteral("Перезагрузка каналов 1 выполнена"));
}

void TForm1::N21Click()
{
    rebootTicked(2, QStringLiteral("Перезагрузка каналов 2 выполнена"));
}

void TForm1::N31Click()
{
    rebootTicked(3, QStringLiteral("Перезагрузка каналов 3 выполнена"));
}

void TForm1::N41Click()
{
    rebootTicked(4, QStringLiteral("Перезагрузка каналов 4 выполнена"));
}

void TForm1::N5Click()
{
    rebootTicked(zv::service::PwrChanController, QString::fromUtf8(zv::msg::RebootDone));
}

void TForm1::RzBitBtn10Click()
{
    if (Busy())
        return;
    finishCellEdit();
    const TTestKey key{RzRadioButton2->isChecked(), RzCheckBox8->isChecked(), AdvEdit2->text()};
    if (TabMode() == 1) {
        bool any = false;
        // The loop stops at the first ticked row.
        for (int row = 1; row < RowCount() && !any; ++row)
            any = RowTicked(row);
        if (!any) {
            ErrorMsg(QStringLiteral("Ни один терминал не выбран"));
            return;
        }
        FService->SendKeys(tickedControllers(), key, openJournal());
        return;
    }
    // Here the row is the view's 0-based index and goes to FGrid without subtracting 1; with no
    // current index it is negative.
    const int row = AdvStringGrid1->currentIndex().row();
    if (row < 0) {
        ErrorMsg(QStringLiteral("Выберите терминал"));
        return;
    }
    const TControllerData &focused = FGrid->Row(row).Rec;
    if (!focused.Ip || !IsTargetIp(*focused.Ip)) {
        ErrorMsg(zv::msg::BadTargetIp(focused.IpText()));
        return;
    }
    // The single focused controller is addressed at its IP with bus address 255, carrying its
    // IsConv flag.
    FService->SendKeys({{TTarget{*focused.Ip, 255, focused.IsConv}, focused.SidText()}}, key, openJournal());
}
