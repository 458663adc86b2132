/*
 * Gives the text forms of adapter, type and version records. An adapter text splits at its first
 * backslash, so "a\b\c" gives local "a" and device "b\c".
 */
#include "ControllerRecords.h"

#include "Names.h"

QString TAdapter::Text() const
{
    return isEmpty() ? QString() : Local + u'\\' + Device;
}

TAdapter TAdapter::FromText(const QString &text)
{
    const qsizetype slash = text.indexOf(u'\\');
    if (slash < 0)
        return TAdapter{};
    return TAdapter{text.left(slash), text.mid(slash + 1)};
}

QString TContrdata::TypeApText() const
{
    return TypeAp ? TypeApName(*TypeAp) : QString();
}

QString TContrdata::VerFwText() const
{
    return VerFw ? VerFw->Text() : QString();
}
