/*
 * Sends one network-settings packet to a LAN device, identified by MAC and reached through an
 * adapter given as LOCAL\DEVICE or \DEVICE. All options are parsed into a single TControllerData
 * record. CheckNetSettings vets the address, mask and gateway, and a refused set returns Usage
 * without sending; only overridable problems can be forced. The engine sends the record under the
 * key "1", optionally probing the new address first and waiting for the device there. The outcome
 * is journaled and printed. The exit code is Ok when the outcome succeeded, Failed when it was not
 * sent or not confirmed, and Usage when the settings were refused.
 */
#include "CliCommon.h"
#include "NetSetJournal.h"
#include "Commands.h"

#include "LanDiscovery.h"
#include "NetSettingsCheck.h"
#include "ZvControllerBoot.h"
#include "Messages.h"

#include <QElapsedTimer>

namespace cli {

namespace {

TSerial checkMac(const QString &text)
{
    // An unparseable MAC yields no value and becomes a usage error. A valid one becomes the
    // record's Sid.
    const std::optional<TMac> mac = ParseMacText(text);
    if (!mac)
        throw UsageError{QStringLiteral("Неправильный MAC-адрес \"%1\": нужны шесть пар шестнадцатеричных цифр через \"-\"")
                             .arg(text)};
    return TSerial{*mac};
}

// "LOCAL\DEVICE" (broadcast out of LOCAL) or "\DEVICE" (unicast to DEVICE).
QString checkAdapter(const QString &text)
{
    // The text is split at the first backslash. An empty local part means the unicast form, so
    // only a non-empty one is checked as an IP, while the device part is always checked. The text
    // is returned unchanged for TAdapter::FromText.
    const int slash = text.indexOf(u'\\');
    if (slash < 0)
        throw UsageError{QStringLiteral("Неправильный интерфейс \"%1\": нужна форма ЛОКАЛЬНЫЙ\\УСТРОЙСТВО или \\УСТРОЙСТВО")
                             .arg(text)};
    const QString local = text.left(slash);
    if (!local.isEmpty())
        CheckIp(local);
    CheckTargetIp(text.mid(slash + 1));
    return text;
}

// A gateway may also be 0.0.0.0: no gateway.
TIpv4 checkGateway(const QString &text)
{
    return text == QLatin1String("0.0.0.0") ? TIpv4{} : ParseIp(text);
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
    const QCommandLineOption force("force", "Send a gateway outside the address's subnet all the same.");
    const QCommandLineOption noProbe("no-probe", "Do not ask first whether another device answers at the new address.");
    const QCommandLineOption noConfirm("no-confirm", "Do not wait for the device at its new address.");
    const QCommandLineOption confirmTimeout("confirm-timeout",
                                            "How long to wait for the device at its new address (default 10).",
                                            "SECONDS");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({mac, adapter, ip, mask, gw, ip1, ip2, ip3, ip4, force, noProbe, noConfirm, confirmTimeout, verbose});
    Parse(p, args,
          "Sends one network-settings packet to a LAN device after checking the settings and asking who "
          "answers at the new address, then waits until the device answers there with its new settings.\n"
          "Exit 0 when confirmed (with --no-confirm: when sent), 1 when not sent or not confirmed, 2 when the "
          "settings are refused.");
    if (!p.positionalArguments().isEmpty())
        throw UsageError{QStringLiteral("лишние аргументы: %1").arg(p.positionalArguments().join(u' '))};
    // The five required options are checked before any value is parsed. names().first() gives the
    // bare option name for the message, such as "mac".
    for (const QCommandLineOption *required : {&mac, &adapter, &ip, &mask, &gw})
        if (!p.isSet(*required))
            throw UsageError{QStringLiteral("не задан --%1").arg(required->names().first())};

    TControllerData rec;
    rec.Sid = checkMac(p.value(mac));
    rec.Lan->Adapter = TAdapter::FromText(checkAdapter(p.value(adapter)));
    rec.Ip = ParseIp(p.value(ip));
    rec.Lan->MASK = ParseIp(p.value(mask));
    rec.Lan->GW = checkGateway(p.value(gw));
    // The two arrays pair --ip1..--ip4 with IP1..IP4 by index. An unset option leaves its field as
    // the record has it.
    std::optional<TIpv4> *extra[] = {&rec.Lan->IP1, &rec.Lan->IP2, &rec.Lan->IP3, &rec.Lan->IP4};
    const QCommandLineOption *extraOpt[] = {&ip1, &ip2, &ip3, &ip4};
    for (int i = 0; i < 4; ++i)
        if (p.isSet(*extraOpt[i]))
            *extra[i] = ParseIp(p.value(*extraOpt[i]));
    int timeoutMs = zv::ConfirmTimeOutMs;
    if (p.isSet(confirmTimeout)) {
        bool ok = false;
        // Fractional seconds are accepted: 2.5 becomes 2500 ms. The 3600 ceiling gives at most 3
        // 600 000 ms, which fits in an int.
        const double seconds = p.value(confirmTimeout).toDouble(&ok);
        if (!ok || seconds < 0 || seconds > 3600)
            throw UsageError{QStringLiteral("Неправильное время ожидания \"%1\": нужно число секунд от 0 до 3600")
                                 .arg(p.value(confirmTimeout))};
        timeoutMs = static_cast<int>(seconds * 1000);
    }

    // Settings that would lock the device out of reach are refused before anything is sent.
    const TNetCheck check = CheckNetSettings(*rec.Ip, *rec.Lan->MASK, *rec.Lan->GW);
    // Settings that pass are sent. An overridable problem is sent only with --force. Any other
    // problem returns Usage with nothing sent.
    const bool accepted = check.ok() || (check.overridable() && p.isSet(force));
    if (!accepted) {
        Err(zv::msg::SettingsNotSent(rec.SidText(), check.reason)
            + (check.overridable() ? QStringLiteral(" (--force отправит их всё равно)") : QString()));
        return Usage;
    }

    auto engine = MakeEngine(p.isSet(verbose));
    // Probing and confirmation are on unless they are switched off by their options.
    engine->FProbeNewAddress = !p.isSet(noProbe);
    engine->FConfirmNewSettings = !p.isSet(noConfirm);
    engine->FConfirmTimeOut = timeoutMs;
    const QString key = QStringLiteral("1");
    QElapsedTimer clock;
    clock.start();
    // The second argument lists the keys sent despite a failed check. It is empty when the check
    // passed and {"1"} when --force carried the settings through.
    const std::vector<TNetSetOutcome> outcomes =
        engine->ApplyNetSettings(TControllerDict{{key, rec}}, check.ok() ? QStringList() : QStringList{key});
    // No outcome means nothing to journal or print, so the command just fails.
    if (outcomes.empty())
        return Failed;
    const TNetSetOutcome &o = outcomes.front();
    // Of the settings before, the command line knows only the device's address.
    JournalAppend(NetSetJournalRecord(o, rec.Lan->Adapter.Device, clock.elapsed()));
    if (o.refused())
        return Failed;  // the engine's log line on stderr says why
    Out(QStringLiteral("Настройки отправлены: %1 -> %2 / %3 / %4").arg(rec.SidText(), rec.IpText(), TextOf(rec.Lan->MASK), TextOf(rec.Lan->GW)));
    // Any status other than Sent has its text printed. The exit code then follows succeeded().
    if (o.status != TNetSetStatus::Sent)
        Out(QStringLiteral("%1: %2").arg(rec.SidText(), o.text));
    return o.succeeded() ? Ok : Failed;
}

}  // namespace cli
