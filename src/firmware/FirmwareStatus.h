// Status lines: how flashing reports the state of one controller or reader channel.
// "&" + Ip + "&" + bus address + "&" + text; a reader channel's text starts with "_" and
// the channel digit. The texts themselves are the vocabulary's (StatusTexts.h).
#pragma once

#include "StatusTexts.h"

#include <QString>
#include <cstdint>
#include <optional>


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
