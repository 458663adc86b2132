#include "ControllerRecords.h"

#include "Names.h"

QString TContrdata::TypeApText() const
{
    return TypeAp ? TypeApName(*TypeAp) : QString();
}

QString TContrdata::VerFwText() const
{
    return VerFw ? VerFw->Text() : QString();
}
