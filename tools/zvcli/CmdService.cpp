// reboot and send-key: one class-1 command per controller.
#include "CliCommon.h"
#include "Commands.h"

#include "ServiceKey.h"
#include "ZvControllerBoot.h"
#include "ZvProtocol.h"
#include "Messages.h"

#include <QElapsedTimer>

#include <stdexcept>

namespace cli {

// Restarts each IP=BUS target in turn and journals every attempt; without --power-channel the
// channel stays PwrChanController, meaning the whole controller.
int RunReboot(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption channel("power-channel", "Restart only power channel 1..4 (default: the whole controller).",
                                     "N");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({channel, verbose});
    p.addPositionalArgument("TARGET", "IP=BUS of a controller.", "IP=BUS...");
    Parse(p, args, "Restarts controllers, or one of their power channels.");
    // Only whole numbers 1..4 are accepted: "0", "5" or "2x" become a usage error before anything
    // is sent.
    uint8_t pwrChan = zv::service::PwrChanController;
    if (p.isSet(channel)) {
        bool ok = false;
        const int v = p.value(channel).toInt(&ok);
        if (!ok || v < 1 || v > 4)
            throw UsageError{QStringLiteral("--power-channel: канал питания 1..4, а не \"%1\"").arg(p.value(channel))};
        pwrChan = static_cast<uint8_t>(v);
    }
    QList<TTarget> targets;
    // All targets are parsed before the engine is made, so one bad target stops the run with
    // nothing sent.
    for (const QString &t : p.positionalArguments())
        targets << ParseTarget(t);
    if (targets.isEmpty())
        throw UsageError{QStringLiteral("не указан ни один контроллер (IP=BUS)")};

    auto engine = MakeEngine(p.isSet(verbose));
    // One success text serves every target; with --power-channel 2 it names channel 2.
    const QString done = pwrChan == zv::service::PwrChanController
                             ? QString::fromUtf8(zv::msg::RebootDone)
                             : QStringLiteral("Перезагрузка каналов %1 выполнена").arg(pwrChan);
    int failed = 0;
    for (const TTarget &t : targets) {
        QElapsedTimer clock;
        clock.start();
        // The result only says whether the command went out; the failure text is built from the
        // target so each one is named.
        const bool sent = engine->ContrReboot(t, pwrChan);
        const QString text = sent ? done : QStringLiteral("Команда перезагрузки не отправлена: %1").arg(t.Text());
        if (!sent) {
            ++failed;
            Err(text);
        }
        // Every target gets a journal record whether sent or not; retransmissions are recorded as
        // 0 here, unlike send-key, which reads the engine's count.
        JournalAppend(QJsonObject{{"op", QLatin1String(zv::journal::OpReboot)},
                                  {"ip", t.Ip.Text()},
                                  {"bus", t.Bus},
                                  {"power", pwrChan},
                                  {"result", sent ? "ok" : "failed"},
                                  {"text", text},
                                  {"elapsed_ms", clock.elapsed()},
                                  {"retransmissions", 0}});
    }
    // The success line is printed once if at least one target succeeded; each failure was already
    // reported on its own.
    if (failed < targets.size())
        Out(done);
    return failed > 0 ? Failed : Ok;
}

// Needs --key and exactly one target, both checked before the engine is made; the exit is Failed
// when the controller does not confirm.
int RunSendKey(const QStringList &args)
{
    QCommandLineParser p;
    const QCommandLineOption key("key", "Key (card) number; characters other than digits are dropped.", "TEXT");
    const QCommandLineOption exitReader("exit", "As presented at the exit reader (default: entry).");
    const QCommandLineOption face("face", "As a face identification.");
    const QCommandLineOption verbose("verbose", "Diagnostic log lines on stderr.");
    p.addOptions({key, exitReader, face, verbose});
    p.addPositionalArgument("TARGET", "IP=BUS of a controller (BUS 255 when unknown).", "IP=BUS");
    Parse(p, args, "Makes a controller act as if a key had been presented at its reader.");
    if (!p.isSet(key))
        throw UsageError{QStringLiteral("не указан ключ (--key TEXT)")};
    try {
        // KeyNumber is called only to validate: its result is dropped and the raw text goes to
        // SendKey, while its invalid_argument message becomes a usage error.
        KeyNumber(p.value(key));
    } catch (const std::invalid_argument &e) {
        throw UsageError{QString::fromStdString(e.what())};
    }
    if (p.positionalArguments().size() != 1)
        throw UsageError{QStringLiteral("нужен ровно один контроллер (IP=BUS)")};
    const TTarget t = ParseTarget(p.positionalArguments().front());

    auto engine = MakeEngine(p.isSet(verbose));
    QElapsedTimer clock;
    clock.start();
    // --exit selects the exit reader, otherwise the entry reader is used; --face marks the key as
    // a face identification.
    const bool sent = engine->SendKey(t, p.isSet(exitReader), p.isSet(face), p.value(key));
    const QString text = sent ? QStringLiteral("Ключ отправлен: %1").arg(t.Text())
                              : QStringLiteral("Контроллер %1 не подтвердил ключ").arg(t.Text());
    // The record is written whether or not the controller confirmed, with the retransmission count
    // the engine holds after the call.
    JournalAppend(QJsonObject{{"op", QLatin1String(zv::journal::OpTestKey)},
                              {"ip", t.Ip.Text()},
                              {"bus", t.Bus},
                              {"result", sent ? "ok" : "no-answer"},
                              {"text", text},
                              {"elapsed_ms", clock.elapsed()},
                              {"retransmissions", static_cast<qint64>(engine->Retransmissions())}});
    if (!sent) {
        Err(text);
        return Failed;
    }
    Out(text);
    return Ok;
}

}  // namespace cli
