// Messages that the window and zvcli both give, and the window's fixed texts.
#pragma once

#include <QString>

namespace zv::msg {
inline constexpr char BadIpFormat[] = "Неправильный формат IP адреса";
inline constexpr char BadSerial[] = "Неправильный формат серийного номера";
inline constexpr char RangeReversed[] = "Начало диапазона больше его конца";
inline constexpr char NoReaderChannel[] = "Не выбран ни один канал считывателей";
inline constexpr char ReadersDone[] = "Опрос данных считыватлей закончен";
inline constexpr char RebootDone[] = "Перезагрузка контроллеров выполнена";
inline constexpr char ConnectionFailed[] = "Ошибка подключения";
inline constexpr char CertNotTrusted[] = "Сертификат сервера не доверен";
inline constexpr char ReportNotSaved[] = "Не удалось сохранить отчет: ";

// An address typed on the command line that is not one: BadIpFormat + ": "<text>"".
QString BadIpFormatOf(const QString &text);
// A search text naming more than most addresses: "Диапазон больше <most> адресов".
QString RangeTooLarge(int most);
// A reply to discovery at an address whose payload names another address:
// "Устройство <sender> сообщает адрес <named>, пропущено".
QString ForeignAddressReply(const QString &sender, const QString &named);
// An address of a search that nothing may be sent to:
// "Адрес <ip> пропущен: на него запросы не отправляются".
QString AddressSkipped(const QString &ip);
// A LAN device whose bus should carry controllers and yielded none:
// "За устройством <ip> контроллеры не найдены".
QString NoControllersBehind(const QString &ip);
// "Найдено контроллеров: N".
QString FoundControllers(qsizetype count);
// A text that came from the server (a fault, a name, a value) as it is shown or stored:
// at most ServerTextMax characters, a longer one cut and ending in "…".
inline constexpr qsizetype ServerTextMax = 500;
QString ServerText(const QString &text);
// A reply refused for its size: "Ответ сервера больше N МБ".
QString ReplyTooLarge(qint64 maxBytes);
// A journal line that could not be written: "! Журнал не записан: <file>: <reason>".
QString JournalNotWritten(const QString &path, const QString &error);
// An address that is not a controller's: "IP адрес "<ip>" неверен".
QString BadTargetIp(const QString &ip);
// New network settings refused before sending: "Настройки для <device> не отправлены: <reason>".
QString SettingsNotSent(const QString &device, const QString &reason);
}  // namespace zv::msg

// Column captions that the window's grid and zvcli's table share.
namespace zv::caption {
inline constexpr char Lan[] = "Lan";
inline constexpr char Serial[] = "Серийный номер";
inline constexpr char TypeAp[] = "Тип ТД";
inline constexpr char Firmware[] = "Прошивка";
inline constexpr char Keys[] = "Ключей";
inline constexpr char Mask[] = "Маска";
inline constexpr char Gateway[] = "Шлюз";
inline constexpr char Adapter[] = "Интерфейс";
// The journal's table, in the window's report and in zvcli.
inline constexpr char Time[] = "Время";
inline constexpr char Device[] = "Устройство";
inline constexpr char Operation[] = "Операция";
inline constexpr char BeforeAfter[] = "До → после";
inline constexpr char Result[] = "Результат";
}  // namespace zv::caption

// The window's fixed texts.
namespace zv::ui {
// The window's title.
inline constexpr char WindowTitle[] = "ZorvanControllerConfig ver. 8.0";
// The search by address: its button and the title of the box that asks for the address.
inline constexpr char SearchByIp[] = "Поиск по IP";
// What the server address, the login and the test key read before the operator gives them.
inline constexpr char DefaultServer[] = "127.0.0.1";
inline constexpr char DefaultLogin[] = "admin";
inline constexpr char DefaultKey[] = "98706";
}  // namespace zv::ui
