/*
 * Maps device codes to display names through fixed tables. Access-point types and controller error
 * texts are indexed directly by code, while controller hardware codes and reader types are
 * searched linearly as code–name pairs. The model-name lists are built from the same pairs with
 * repeats removed.
 */
#include "Names.h"

#include <utility>

const std::array<const char *, 7> TypeApNames = {
    "Дверь", "Турникет", "Шлюз", "Ворота", "Две двери", "Лифт", "Шкафчики",
};

const std::array<const char *, 17> ContrErrText = {
    "Не соответствует Nключей",
    "Много ключей в массиве",
    "Нет ключа",
    "Много байтов для записи",
    "Недопустимая команда",
    "Недопустимая длина ключа",
    "Недопустимый номер реле",
    "Обрабатывается 7 приоритет",
    "Неверный N блока hex",
    "Ошибка KSсвязи",
    "Нет событий",
    "Ошибка KSобщ",
    "Ошибка KSкод",
    "Ошибка KSобщ+KSкод",
    "Ошибка версии платы",
    "Ошибка типа прогр.",
    "Ошибка SID",
};

QString TypeApName(unsigned code)
{
    // Codes from 7 up fall outside the table and read as the shared unknown name.
    if (code < TypeApNames.size())
        return QString::fromUtf8(TypeApNames[code]);
    return QString::fromUtf8(zv::names::Unknown);
}

QString ContrErrTextOf(unsigned code)
{
    // Codes from 17 up keep their number in the text, e.g. 20 gives "Неизвестная ошибка 20".
    if (code < ContrErrText.size())
        return QString::fromUtf8(ContrErrText[code]);
    return QStringLiteral("Неизвестная ошибка %1").arg(code);
}

namespace {
// Hardware code text and the model it is.
const std::array<std::pair<const char *, const char *>, 15> ControllerModels = {{
        {"0", "KD-12"},
        {"1", "KD-12"},
        {"2", "KD-13"},
        {"5", "KD-13"},
        {"3", "KD-NB"},
        {"4", "KD-15"},
        {"6", "KD-22"},
        {"10", "KD-12 v2 (STM)"},
        {"11", "KD-13 v2 (STM)"},
        {"12", "KD-15 v2 (STM)"},
        {"13", "KD-22 v2 (STM)"},
        {"20", "KD-12 v3 (GD)"},
        {"21", "KD-13 v3 (GD)"},
        {"22", "KD-15 v3 (GD)"},
        {"23", "KD-22 v3 (GD)"},
}};
// Reader type code and its model.
const std::array<std::pair<unsigned, const char *>, 12> ReaderModels = {{
        {0, "RD-A1"},
        {10, "RD-B1"},
        {11, "RD-B2"},
        {12, "RD-C1 (Key)"},
        {13, "RD-C2 (Key)"},
        {14, "RD-A1"},
        {15, "RD-D1"},
        {16, "RD-E1 USB"},
        {17, "RD-E2 USB"},
        {18, "RD-B2 (BIO)"},
        {19, "RD-B2 (QR)"},
        {61, "ZV-Lock"},
}};

// The distinct names of a table, in its order.
template <typename Table>
QStringList distinctNames(const Table &table)
{
    QStringList names;
    // Keeps the first occurrence, so the result follows table order rather than code order:
    // ControllerModels yields 13 names from 15 entries, and ReaderModels 11 from 12.
    for (const auto &[code, name] : table)
        if (!names.contains(QString::fromUtf8(name)))
            names << QString::fromUtf8(name);
    return names;
}
}  // namespace

QString HwToModel(const QString &hw)
{
    // The hardware text must match a code exactly, so "02" or " 2" find nothing. An unmatched code
    // gives an empty text, not the unknown name that ReaderModelName returns.
    for (const auto &[code, model] : ControllerModels)
        if (hw == QLatin1String(code))
            return QString::fromUtf8(model);
    return QString();
}

QString ReaderModelName(unsigned type)
{
    for (const auto &[code, name] : ReaderModels)
        if (code == type)
            return QString::fromUtf8(name);
    return QString::fromUtf8(zv::names::Unknown);
}

QStringList ControllerModelNames()
{
    return distinctNames(ControllerModels);
}

QStringList ReaderModelNames()
{
    return distinctNames(ReaderModels);
}
