// readers: model and firmware of the readers on RBus channels 0 and 1 of LAN controllers.
#include "CliCommon.h"
#include "Commands.h"

#include "ZvControllerBoot.h"
#include "Messages.h"

#include <QJsonArray>
#include <QJsonObject>

namespace cli {

// Every address is parsed before any request is sent; then both RBus channels of each controller
// are queried in turn, and the exit is Failed if even one channel read failed while the rest
// succeeded.
int RunReaders(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption json("json", "Print the result as JSON.");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({json, verbose});
    p.addPositionalArgument("IP", "Address of a controller with its own LAN port.", "IP...");
    Parse(p, args, "Reads reader model and firmware on RBus channels 0 and 1.");
    // Each pair keeps the address as typed, for output, beside the parsed form used for requests;
    // a bad address throws here, before the engine exists.
    QList<std::pair<QString, TIpv4>> ips;
    for (const QString &ip : p.positionalArguments())
        ips.append({ip, ParseTargetIp(ip)});
    if (ips.isEmpty())
        throw UsageError{QStringLiteral("не указан ни один адрес (IP)")};

    auto engine = MakeEngine(p.isSet(verbose));
    QJsonArray out;
    int failed = 0;
    for (const auto &[ip, address] : ips) {
        QJsonObject row{{"Ip", ip}};
        QStringList texts;
        for (uint8_t chan : {uint8_t(0), uint8_t(1)}) {
            // Channels are numbered from 0 on the wire but named from 1 in output: channel 0
            // becomes "RBus1", channel 1 "RBus2".
            const QString name = QStringLiteral("RBus%1").arg(chan + 1);
            QString text;
            // The request always goes to bus 0 at the target address.
            if (engine->GetRdrData(TTarget{address, 0}, chan, text)) {
                row[name] = text;
            } else {
                // A failed channel is null in JSON and the error word in text, and counts toward
                // the failure exit.
                row[name] = QJsonValue::Null;
                text = QStringLiteral("Ошибка");
                ++failed;
            }
            texts << name + QStringLiteral(": ") + text;
        }
        out.append(row);
        // Text lines appear as each controller finishes; JSON is printed only after all are
        // queried.
        if (!p.isSet(json))
            Out(ip + QStringLiteral("  ") + texts.join(QStringLiteral("  ")));
    }
    if (p.isSet(json))
        PrintJson(out);
    Err(QString::fromUtf8(zv::msg::ReadersDone));
    return failed > 0 ? Failed : Ok;
}

}  // namespace cli
