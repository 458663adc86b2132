// Status texts: the state of one controller or reader channel while it is flashed, as the
// status line, the grid's firmware cells, zvcli and the journal give it.
#pragma once

namespace zv::status {
inline constexpr char Done[] = "Завершено";
inline constexpr char Failed[] = "Завершено c ошибкой";  // the "c" is Latin
inline constexpr char Stopped[] = "Операция прервана";
inline constexpr char Waiting[] = "Ожидает прошивки";
// The journal's record of a target whose transfer begins.
inline constexpr char TransferStarted[] = "Передача начата";
inline constexpr char Boot[] = "BOOT";
inline constexpr char BootFailed[] = "Ошибка перехода в BOOT";
inline constexpr char UnknownError[] = "Неизвестная ошибка";
// After a verified flash: "Проверено: версия 2.16", a reader's "Проверено: " + its text.
inline constexpr char Verified[] = "Проверено: ";
inline constexpr char NoAnswerAfterFlash[] = "Нет ответа после прошивки";
// A controller that never answered its transfer (none at that bus address, or silent).
inline constexpr char NoAnswer[] = "Нет ответа";
// A reader channel where the information query found no reader: nothing is flashed there.
inline constexpr char NoReader[] = "Нет считывателя";
// A target of a stopped run whose turn never came.
inline constexpr char NotStarted[] = "Не начато";
// A target of a campaign held back: its failures reached the threshold, or a target flashed
// first (the canary) did not end verified.
inline constexpr char NotStartedThreshold[] = "Не начато: порог ошибок";
inline constexpr char NotStartedCanary[] = "Не начато: пробная прошивка не удалась";
// A controller's version after its flash: "версия 2.16", " (не изменилась)" when it is the
// one it had; "Версия 2.15 вместо 2.16" when another version than the expected one runs.
inline constexpr char VersionOf[] = "версия ";
inline constexpr char VersionUnchanged[] = " (не изменилась)";
inline constexpr char VersionInstead[] = "Версия %1 вместо %2";
// A row of the window that a flashing run cannot take, in its own cell.
inline constexpr char BadControllerIp[] = "Неверный IP контр.";
inline constexpr char BadControllerBus[] = "Неверный адрес контр.";
}  // namespace zv::status
