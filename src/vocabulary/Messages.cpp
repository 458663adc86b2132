/*
 * Formats the user-facing messages declared in the header by filling Qt's %-placeholders;
 * ServerText also caps the length of text that came from the server.
 */
#include "Messages.h"

namespace zv::msg {

QString BadIpFormatOf(const QString &text)
{
    return QString::fromUtf8(BadIpFormat) + QStringLiteral(": \"%1\"").arg(text);
}

QString RangeTooLarge(int most)
{
    return QStringLiteral("Диапазон больше %1 адресов").arg(most);
}

QString ForeignAddressReply(const QString &sender, const QString &named)
{
    return QStringLiteral("Устройство %1 сообщает адрес %2, пропущено").arg(sender, named);
}

QString AddressSkipped(const QString &ip)
{
    return QStringLiteral("Адрес %1 пропущен: на него запросы не отправляются").arg(ip);
}

QString NoControllersBehind(const QString &ip)
{
    return QStringLiteral("За устройством %1 контроллеры не найдены").arg(ip);
}

QString FoundControllers(qsizetype count)
{
    return QStringLiteral("Найдено контроллеров: %1").arg(count);
}

QString ServerText(const QString &text)
{
    if (text.size() <= ServerTextMax)
        return text;
    // For example, a 600-unit text keeps 499 units plus the ellipsis, 500 in all. If unit 498 is a
    // high surrogate, 498 are kept and the result is 499.
    qsizetype keep = ServerTextMax - 1;
    // A letter outside the basic plane is two code units: never keep half of one.
    if (text.at(keep - 1).isHighSurrogate())
        --keep;
    return text.left(keep) + u'…';
}

QString ReplyTooLarge(qint64 maxBytes)
{
    // Integer division rounds the size down to whole mebibytes, so 16 MiB plus one byte still
    // reads as 16.
    return QStringLiteral("Ответ сервера больше %1 МБ").arg(maxBytes / (1024 * 1024));
}

QString JournalNotWritten(const QString &path, const QString &error)
{
    return QStringLiteral("! Журнал не записан: %1: %2").arg(path, error);
}

QString BadTargetIp(const QString &ip)
{
    return QStringLiteral("IP адрес \"%1\" неверен").arg(ip);
}

QString SettingsNotSent(const QString &device, const QString &reason)
{
    return QStringLiteral("Настройки для %1 не отправлены: %2").arg(device, reason);
}

}  // namespace zv::msg
