// Status lines: how flashing reports the state of one controller or reader channel.
// "&" + Ip + "&" + bus address + "&" + text; a reader channel's text starts with "_" and
// the channel digit.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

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
// The status line of a controller.
QString StatusLine(const QString &Ip, unsigned BusAdr, const QString &text);
// The status line of one reader channel (0..2) of a controller.
QString ReaderStatusLine(const QString &Ip, unsigned BusAdr, unsigned chan, const QString &text);

// A status line taken apart; nullopt for a plain log line. Spaces at the start of a field
// and empty fields are passed over, as the window always read them.
struct TStatusLine {
    QString Ip;
    QString BusAdr;
    int Chan = -1;  // -1: the controller itself
    QString Text;
};
std::optional<TStatusLine> ParseStatusLine(const QString &line);
