// Text tables that turn controller codes into Russian texts, and the global stop flag.
#pragma once

#include <QString>
#include <array>
#include <atomic>

// Set by the operator's stop (and the tab change); cleared when a run starts.
// Written by the window thread and read by the workers, hence atomic.
extern std::atomic<bool> StopAll;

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
