/*
 * Returns the first of four listed families that the font database knows, matched
 * case-insensitively, else the generic Sans Serif.
 */
#include "UiFont.h"

#include <QFontDatabase>
#include <QStringList>

QString UiFontFamily()
{
    const QStringList families = QFontDatabase::families();
    for (const char *wanted : {"Tahoma", "DejaVu Sans Condensed", "DejaVu Sans", "Liberation Sans"})
        if (families.contains(QLatin1String(wanted), Qt::CaseInsensitive))
            return QLatin1String(wanted);
    return QStringLiteral("Sans Serif");
}
