#include "FirmwareStatus.h"

QString PercentText(int percent)
{
    return QString::number(percent) + u'%';
}

QString StatusLine(const QString &Ip, unsigned BusAdr, const QString &text)
{
    return u'&' + Ip + u'&' + QString::number(BusAdr) + u'&' + text;
}

QString ReaderStatusLine(const QString &Ip, unsigned BusAdr, unsigned chan, const QString &text)
{
    return StatusLine(Ip, BusAdr, u'_' + QString::number(chan) + text);
}

std::optional<TStatusLine> ParseStatusLine(const QString &line)
{
    if (!line.startsWith(u'&'))
        return std::nullopt;
    const qsizetype ipEnd = line.indexOf(u'&', 1);
    if (ipEnd < 0)
        return std::nullopt;
    const qsizetype busEnd = line.indexOf(u'&', ipEnd + 1);
    if (busEnd < 0)
        return std::nullopt;
    TStatusLine s;
    s.Ip = line.mid(1, ipEnd - 1);
    s.BusAdr = line.mid(ipEnd + 1, busEnd - ipEnd - 1);
    s.Text = line.mid(busEnd + 1);
    if (s.Text.size() >= 2 && s.Text[0] == u'_' && s.Text[1] >= u'0' && s.Text[1] <= u'2') {
        s.Chan = s.Text[1].digitValue();
        s.Text = s.Text.mid(2);
    }
    return s;
}
