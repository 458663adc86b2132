// Text tables that turn controller codes into Russian texts; StopAll comes with them (StopToken.h).
#pragma once

#include "StopToken.h"

#include <QString>
#include <array>

// Access-point type names, indexed by type code.
extern const std::array<const char *, 7> TypeApNames;
// Texts of the status codes a controller returns in a status reply.
extern const std::array<const char *, 17> ContrErrText;

// Type name of a type code; "Неизв." for a code without a name.
QString TypeApName(unsigned code);
// Model name of a hardware code text (compared exactly); empty for any other text.
QString HwToModel(const QString &hw);

// Status text of a status code; codes without a text get a generic one naming the code.
QString ContrErrTextOf(unsigned code);
