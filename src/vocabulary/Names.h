// Name tables: the codes that devices report, as the operator reads them.
#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace zv::names {
// The program's name, as the window, the report and the packet trace give it.
inline constexpr char Product[] = "ZorvanControllerConfig";
// What every table gives for a code it has no name for.
inline constexpr char Unknown[] = "Неизв.";
}  // namespace zv::names

// Access-point type names, indexed by type code.
extern const std::array<const char *, 7> TypeApNames;
// Texts of the status codes a controller returns in a status reply.
extern const std::array<const char *, 17> ContrErrText;

// Type name of a type code; "Неизв." for a code without a name.
QString TypeApName(unsigned code);
// Status text of a status code; codes without a text get a generic one naming the code.
QString ContrErrTextOf(unsigned code);
// Model name of a hardware code text (compared exactly); empty for any other text.
QString HwToModel(const QString &hw);
// Model name of a reader type code; "Неизв." for a code without one.
QString ReaderModelName(unsigned type);
// Every model name of each table, once, in table order.
QStringList ControllerModelNames();
QStringList ReaderModelNames();
