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

namespace {

QString withoutLeadingSpaces(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    return text.mid(i);
}

}  // namespace

std::optional<TStatusLine> ParseStatusLine(const QString &line)
{
    if (!line.startsWith(u'&'))
        return std::nullopt;
    // Fields are separated by "&"; spaces at the start of a field and fields left empty are
    // passed over. The text is everything after the bus address.
    QString fields[2];
    int found = 0;
    qsizetype pos = 1;
    while (found < 2) {
        const qsizetype end = line.indexOf(u'&', pos);
        if (end < 0)
            return std::nullopt;
        const QString field = withoutLeadingSpaces(line.mid(pos, end - pos));
        if (!field.isEmpty())
            fields[found++] = field;
        pos = end + 1;
    }
    QString text = withoutLeadingSpaces(line.mid(pos));
    while (text.startsWith(u'&'))
        text = withoutLeadingSpaces(text.mid(1));
    if (text.isEmpty())
        return std::nullopt;  // a status line without a text says nothing
    TStatusLine s;
    s.Ip = fields[0];
    s.BusAdr = fields[1];
    s.Text = text;
    if (s.Text.size() >= 2 && s.Text[0] == u'_' && s.Text[1] >= u'0' && s.Text[1] <= u'2') {
        s.Chan = s.Text[1].digitValue();
        s.Text = s.Text.mid(2);
    }
    return s;
}
