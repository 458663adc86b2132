#include "CliCommon.h"
#include "Commands.h"

#include "ZvControllerBoot.h"

#include <QRegularExpression>

namespace cli {

namespace {

QString checkMac(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}(-[0-9A-Fa-f]{2}){5}$"));
    if (!form.match(text).hasMatch())
        throw UsageError{QStringLiteral("Неправильный MAC-адрес \"%1\": нужны шесть пар шестнадцатеричных цифр через \"-\"")
                             .arg(text)};
    return text.toUpper();
}

// "LOCAL\DEVICE" (broadcast out of LOCAL) or "\DEVICE" (unicast to DEVICE).
QString checkAdapter(const QString &text)
{
    const int slash = text.indexOf(u'\\');
    if (slash < 0)
        throw UsageError{QStringLiteral("Неправильный интерфейс \"%1\": нужна форма ЛОКАЛЬНЫЙ\\УСТРОЙСТВО или \\УСТРОЙСТВО")
                             .arg(text)};
    const QString local = text.left(slash);
    if (!local.isEmpty())
        CheckIp(local);
    CheckIp(text.mid(slash + 1));
    return text;
}

}  // namespace

int RunNetset(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption mac("mac", "MAC address of the device that is to take the settings.", "MAC");
    const QCommandLineOption adapter("adapter", "LOCAL\\DEVICE (broadcast out of LOCAL) or \\DEVICE (unicast).",
                                     "ADAPTER");
    const QCommandLineOption ip("ip", "New address.", "A");
    const QCommandLineOption mask("mask", "New subnet mask.", "M");
    const QCommandLineOption gw("gw", "New gateway.", "G");
    const QCommandLineOption ip1("ip1", "Further address 1.", "A");
    const QCommandLineOption ip2("ip2", "Further address 2.", "A");
    const QCommandLineOption ip3("ip3", "Further address 3.", "A");
    const QCommandLineOption ip4("ip4", "Further address 4.", "A");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({mac, adapter, ip, mask, gw, ip1, ip2, ip3, ip4, verbose});
    Parse(p, args, "Sends one network-settings packet to a LAN device; no answer is awaited.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    for (const QCommandLineOption *required : {&mac, &adapter, &ip, &mask, &gw})
        if (!p.isSet(*required))
            throw UsageError{QStringLiteral("не задан --%1").arg(required->names().first())};

    TControllerData rec;
    rec.Sid = checkMac(p.value(mac));
    rec.Adapter = checkAdapter(p.value(adapter));
    rec.Ip = CheckIp(p.value(ip));
    rec.MASK = CheckIp(p.value(mask));
    rec.GW = CheckIp(p.value(gw));
    QString *extra[] = {&rec.IP1, &rec.IP2, &rec.IP3, &rec.IP4};
    const QCommandLineOption *extraOpt[] = {&ip1, &ip2, &ip3, &ip4};
    for (int i = 0; i < 4; ++i)
        if (p.isSet(*extraOpt[i]))
            *extra[i] = CheckIp(p.value(*extraOpt[i]));

    auto engine = MakeEngine(p.isSet(verbose));
    const bool sent = engine->SetNetSettings(TControllerDict{{QStringLiteral("1"), rec}});
    if (!sent) {
        Err(QStringLiteral("Не удалось отправить настройки для %1").arg(rec.Sid));
        return Failed;
    }
    Out(QStringLiteral("Настройки отправлены: %1 -> %2 / %3 / %4").arg(rec.Sid, rec.Ip, rec.MASK, rec.GW));
    return Ok;
}

}  // namespace cli
