// Search, network settings, controller information, stop and the options that steer them.
#include "Unit1.h"

#include "IPFunctionLib.h"
#include "MessDlgs.h"
#include "ZvControllerBoot.h"
#include "ZvControllerBootDeff.h"

#include <QCheckBox>
#include <QPlainTextEdit>
#include <QTableWidget>

bool TForm1::beginFillingCommand()
{
    if (Busy())
        return false;
    finishCellEdit();
    Memo1->clear();
    StopAll = false;
    dict.clear();
    return true;
}

void TForm1::RzBitBtn3Click()
{
    if (!beginFillingCommand())
        return;
    QString answer;
    int result = mrNone;
    if (!InputQueryDlg(QStringLiteral("Поиск по IP"), QStringLiteral("IP адрес"), lastip, answer, result)
        || answer.isEmpty())
        return;
    // One address, a range "A-B" or a block "N/P".
    const QStringList addresses = ParseAddressRange(answer);
    if (addresses.isEmpty()) {
        ErrorMsg(QStringLiteral("Неправильный формат IP адреса"));
        return;
    }
    lastip = answer;
    runCommand([this, addresses] {
        const int mode = TabMode();
        const unsigned generation = FTabGeneration;
        TControllerDict T;
        runEngine([&] { Boot->GetDataFromIPRange(addresses, T); });
        if (mode == 1 && !T.empty()) {
            AddLog(QStringLiteral("Ждите, ищем контроллеры..."));
            runEngine([&] {
                Boot->GetControllers(T);
                Boot->GetControllersInfo(T);
            });
        }
        // A tab change meanwhile has emptied the grid for the other mode; it stays empty.
        if (generation == FTabGeneration && (mode == 0 || !T.empty())) {
            FillGrid(T);
            if (mode == 1)
                AddLog(QStringLiteral("Поиск завершен"));
        }
        ShowPrg(0, QString(), 0);
    });
}

void TForm1::RzBitBtn4Click()
{
    if (!beginFillingCommand())
        return;
    runCommand([this] {
        const int mode = TabMode();
        const unsigned generation = FTabGeneration;
        TControllerDict T;
        runEngine([&] { Boot->GetDataFromLan(T); });
        if (mode == 0) {
            if (generation == FTabGeneration) {
                FillGrid(T);
                AddLog(QStringLiteral("Найдено конвертеров: ") + QString::number(T.size()));
            }
        } else if (!T.empty()) {
            AddLog(QStringLiteral("Ждите, ищем контроллеры..."));
            runEngine([&] {
                Boot->GetControllers(T);
                Boot->GetControllersInfo(T);
            });
            if (generation == FTabGeneration) {
                FillGrid(T);
                AddLog(QStringLiteral("Найдено контроллеров: ") + QString::number(T.size()));
            }
        }
        ShowPrg(0, QString(), 0);
    });
}

void TForm1::RzBitBtn9Click()
{
    if (Busy())
        return;
    finishCellEdit();
    if (dict.empty()) {
        ErrorMsg(QStringLiteral("Ни у одного контроллера настройки не менялись"));
    } else {
        bool sent = false;
        // The engine works on a copy, so that the pending changes stay the window's own.
        const TControllerDict pending = dict;
        runCommand([this, &sent, &pending] {
            runEngine([&] { Boot->SetNetSettings(pending); });
            sent = true;
        });
        if (sent)
            InfoMsg(QStringLiteral("Настройки применены"));
    }
    for (int row = 1; row < RowCount(); ++row)
        setRowColour(row, false);
}

void TForm1::N2Click()
{
    if (Busy())
        return;
    finishCellEdit();
    runCommand([this] {
        const unsigned generation = FTabGeneration;
        TControllerDict T;
        for (int row = 1; row < RowCount(); ++row) {
            if (!RowTicked(row))
                continue;
            TControllerData rec;
            rec.Ip = Cell(GridCols.IpConv, row);
            rec.BusAdr = Cell(GridCols.BusAdrContr, row);
            T[QString::number(row)] = rec;
        }
        runEngine([&] { Boot->GetControllersInfo(T); });
        if (generation == FTabGeneration)
            UpdateGridInfo(T);
        AddLog(QStringLiteral("Опрос данных контроллеров закончен"));
    });
}

void TForm1::RzBitBtn6Click()
{
    N2Click();
}

void TForm1::RzToolButton1Click()
{
    StopAll = true;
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
    SetTabMode();
}
