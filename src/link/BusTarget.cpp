/*
 * Reads and writes the target and bus-address texts. Parse splits a target at its first '=' and
 * checks form, then bus address, then IP; FaultText parses again to learn the fault and turns it
 * into the operator's message, taking the text apart at the same '='.
 */
#include "BusTarget.h"

#include "IPFunctionLib.h"
#include "ZvProtocol.h"
#include "Messages.h"

#include <algorithm>

bool IsBusAddress(long long value)
{
    return value >= zv::MinBusAdr && value <= zv::MaxBusAdr;
}

std::optional<uint8_t> ParseBusAddress(const QString &text)
{
    // At most three characters keeps the value at or below 999, so the sum cannot grow past an
    // int; "256" still passes here and is refused by the range check below.
    if (text.isEmpty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (!IsBusAddress(value))
        return std::nullopt;
    return static_cast<uint8_t>(value);
}

QString BusAddressFault(const QString &text)
{
    return QStringLiteral("адрес на шине \"%1\" не число от 1 до 255").arg(text);
}

std::optional<TTarget> TTarget::Parse(const QString &text, Fault *fault)
{
    auto refuse = [fault](Fault f) {
        if (fault)
            *fault = f;
        return std::nullopt;
    };
    const qsizetype eq = text.indexOf(u'=');
    const bool lanSide = text.startsWith(u'+');
    // The '+' is dropped only when it leads; "+=5" leaves an empty IP and is a form fault.
    const QString ip = eq < 0 ? QString() : text.mid(lanSide ? 1 : 0, eq - (lanSide ? 1 : 0));
    if (eq < 0 || ip.isEmpty())
        return refuse(Fault::Form);
    const QString busText = text.mid(eq + 1);
    const std::optional<uint8_t> bus = ParseBusAddress(busText);
    if (!bus) {
        // Something that is not a number at all is a wrong form, a number out of range a wrong bus.
        const bool digits = !busText.isEmpty() && std::all_of(busText.begin(), busText.end(), [](QChar c) {
            return c >= u'0' && c <= u'9';
        });
        return refuse(digits ? Fault::Bus : Fault::Form);
    }
    const std::optional<TIpv4> address = TIpv4::Parse(ip);
    if (!address || !IsTargetIp(*address))
        return refuse(Fault::Ip);
    if (fault)
        *fault = Fault::None;
    return TTarget{*address, *bus, lanSide};
}

QString TTarget::FaultText(const QString &text)
{
    Fault fault = Fault::None;
    if (Parse(text, &fault))
        return QString();
    const qsizetype eq = text.indexOf(u'=');
    switch (fault) {
    case Fault::Form:
        return QStringLiteral("цель \"%1\" не в форме IP=АДРЕС или +IP=АДРЕС").arg(text);
    case Fault::Bus:
        return BusAddressFault(text.mid(eq + 1));
    case Fault::Ip: {
        // The '+' is stripped again here because left takes the text from its very start.
        QString ip = text.left(eq);
        if (ip.startsWith(u'+'))
            ip.remove(0, 1);
        return zv::msg::BadTargetIp(ip);
    }
    case Fault::None:
        break;
    }
    return QString();
}

bool TTarget::Valid() const
{
    return IsBusAddress(Bus) && IsTargetIp(Ip);
}

QString TTarget::Text(bool withSide) const
{
    return (withSide && LanSide ? QStringLiteral("+") : QString()) + Ip.Text() + u'=' + QString::number(Bus);
}
