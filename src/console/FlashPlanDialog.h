// The plan of a flashing run shown before anything is sent: its targets grouped by
// verdict, the counts and the question, with "Нет" as the answer Enter and Escape give.
#pragma once

#include "FlashPlan.h"

#include <QDialog>
#include <QList>
#include <QString>

// "Прошить N контроллеров?" (readers: "Прошить N считывателей?").
QString PlanQuestion(int toFlash, bool readers);

// How a plan entry is named in the dialog: the target, and for a reader its channel.
QString PlanTargetText(const TPlanEntry &e);

class TFlashPlanDialog : public QDialog {
    Q_OBJECT
public:
    // Buttons "Yes" and "No" by object name; with nothing to flash only "No" ("Закрыть").
    TFlashPlanDialog(const QList<TPlanEntry> &plan, bool readers, QWidget *parent = nullptr);
};
