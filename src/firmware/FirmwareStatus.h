// Status texts of flashing (the vocabulary's, StatusTexts.h), the events that carry them
// and their status lines.
#pragma once

#include "FlashEvent.h"
#include "StatusTexts.h"

#include <QString>


// A progress text: "40%".
QString PercentText(int percent);

// An event of a target (chan -1: the controller) with the status text of its state:
// the fixed text of Waiting, Boot, Done, Stopped, BootFailed, Skipped and NotStarted; text
// as given for Failed (none: "Завершено c ошибкой"), NoAnswer (none: "Нет ответа после
// прошивки") and Info; "Проверено: " + text for Verified.
TFlashEvent FlashEvent(const TTarget &target, int chan, TFlashEvent::State state, const QString &text = {});
// The progress of a transfer: "N%".
TFlashEvent ProgressEvent(const TTarget &target, int chan, int percent);

// The status line of an event, the form every log shows it in: "&" + Ip + "&" + bus
// address + "&" + text, a reader channel's text led by "_" and the channel digit.
QString StatusLine(const TFlashEvent &e);

class TZvFirmwareEngine;
// Hands an event of a firmware operation to the engine's event callback, or without one
// writes its status line to the engine's log.
void ReportFlash(const TZvFirmwareEngine &engine, const TFlashEvent &e);
