// Status texts of flashing, the events that carry them and their status lines.
#pragma once

#include "FlashEvent.h"

#include <QString>

namespace zv::status {
inline constexpr char Done[] = "Завершено";
inline constexpr char Failed[] = "Завершено c ошибкой";  // the "c" is Latin
inline constexpr char Stopped[] = "Операция прервана";
inline constexpr char Waiting[] = "Ожидает прошивки";
inline constexpr char Boot[] = "BOOT";
inline constexpr char BootFailed[] = "Ошибка перехода в BOOT";
inline constexpr char UnknownError[] = "Неизвестная ошибка";
// After a verified flash: "Проверено: версия 2.16", a reader's "Проверено: " + its text.
inline constexpr char Verified[] = "Проверено: ";
inline constexpr char NoAnswerAfterFlash[] = "Нет ответа после прошивки";
}  // namespace zv::status

// A progress text: "40%".
QString PercentText(int percent);

// An event of a target (chan -1: the controller) with the status text of its state:
// the fixed text of Waiting, Boot, Done, Stopped, BootFailed and NoAnswer; text as given
// for Failed (none: "Завершено c ошибкой") and Info; "Проверено: " + text for Verified.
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
