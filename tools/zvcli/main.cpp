// zvcli: every operation of the tool from the command line, for scripts.
#include "CliCommon.h"
#include "Commands.h"
#include "Interrupt.h"
#include "PacketTrace.h"
#include "ZvVersion.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

// One row of the command table: the name is compared with the first argument, the summary appears
// in the usage listing, and run receives the remaining arguments and returns the exit code.
struct Command {
    const char *name;
    const char *summary;
    int (*run)(const QStringList &args);
};

// Usage lists the commands in this order, and the lookup in main takes the first row whose name
// matches.
const Command Commands[] = {
    {"search", "find LAN devices (broadcast or one address) and the controllers behind them", cli::RunSearch},
    {"info", "read controller information: IP=BUS...", cli::RunInfo},
    {"netset", "write network settings into one LAN device", cli::RunNetset},
    {"flash", "flash controller firmware: [+]IP=BUS...", cli::RunFlash},
    {"flash-readers", "flash reader firmware on RBus channels of LAN controllers: IP=BUS...", cli::RunFlashReaders},
    {"readers", "reader model and firmware on channels 0 and 1: IP...", cli::RunReaders},
    {"reboot", "restart controllers or one power channel: IP=BUS...", cli::RunReboot},
    {"send-key", "send a test key to a controller: IP=BUS", cli::RunSendKey},
    {"import", "import converters and controllers from the access-control server", cli::RunImport},
    {"journal", "list the journal of device operations: [--run ID|--last] [--failed] [--targets] [--json]",
     cli::RunJournal},
    {"site", "the site book: save NAME, list, show NAME [--at TIME], diff, visits NAME", cli::RunSite},
};

// Command names are padded to 14 columns so that the summaries line up.
void usage(FILE *to)
{
    std::fputs("Usage: zvcli COMMAND [OPTIONS]   (zvcli COMMAND --help for its options)\n\nCommands:\n", to);
    for (const Command &c : Commands)
        std::fprintf(to, "  %-14s %s\n", c.name, c.summary);
    std::fputs("\nOptions of every command:\n"
               "  --trace FILE    write every datagram sent and received on UDP port 5001 to FILE\n"
               "                  (pcapng, for Wireshark or tshark with tools/wireshark/zv.lua)\n"
               "  --journal FILE  record device operations there (- for none; by default\n"
               "                  journal.jsonl in the user's data folder)\n"
               "  --version       print the version and exit\n"
               "\nResults go to stdout, engine log lines to stderr. Exit codes: 0 success,\n"
               "1 an operation failed for some device, 2 usage error or refused input.\n",
               to);
}

// Takes "--trace FILE" or "--trace=FILE" out of the arguments, wherever it stands.
// Returns false when the option has no file name.
bool takeTraceOption(QStringList &args, QString &file)
{
    // The scan starts at 1 to skip the program name and stops at "--", so a "--trace" after it is
    // left for the command. Only the first occurrence is removed.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        if (args[i].startsWith(QLatin1String("--trace="))) {
            // Eight is the length of "--trace=". For example, "--trace=a.pcapng" gives "a.pcapng",
            // while a bare "--trace=" gives an empty name and so returns false.
            file = args[i].mid(8);
            args.removeAt(i);
            return !file.isEmpty();
        }
        if (args[i] == QLatin1String("--trace")) {
            // A "--trace" that is the last argument has no file name after it.
            if (i + 1 >= args.size())
                return false;
            file = args[i + 1];
            args.remove(i, 2);
            return !file.isEmpty();
        }
    }
    // With no option found, file stays empty and main starts no trace.
    return true;
}

// The packet trace of one run: started before the command, written out after it.
class TraceScope {
public:
    bool start(const QString &file)
    {
        // on_ is set only after Start succeeds, so the destructor stops and reports only a trace
        // that actually began.
        TPacketTrace &t = TPacketTrace::Global();
        t.setErrorProc([](const QString &line) { cli::Err(line); });
        QString error;
        if (!t.Start(file, error)) {
            cli::Err(QStringLiteral("zvcli: не удалось создать файл записи обмена %1: %2").arg(file, error));
            return false;
        }
        on_ = true;
        return true;
    }
    // The scope is a local inside the command loop, so this runs after the command returns or
    // throws, and the packet count follows the command's own output.
    ~TraceScope()
    {
        if (!on_)
            return;
        TPacketTrace &t = TPacketTrace::Global();
        t.Stop();
        cli::Err(QStringLiteral("Обмен записан в файл: %1 (пакетов: %2)").arg(t.Path()).arg(t.Written()));
    }

private:
    bool on_ = false;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zvcli");
    QCoreApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
    // The handler is installed before any argument is read, so an interrupt at any point goes
    // through StopAll.
    cli::InstallInterruptHandler();
    // A file size limit (ulimit -f) reached by the journal or a trace fails that write,
    // which costs a line; it must not end the program in the middle of a transfer.
    std::signal(SIGXFSZ, SIG_IGN);
    QStringList args = app.arguments();
    QString traceFile;
    // The trace option is removed first, so "zvcli --trace f --version" and "zvcli --trace f info
    // ..." see the command in args[1].
    if (!takeTraceOption(args, traceFile)) {
        std::fputs("zvcli: --trace needs a file name\n", stderr);
        return cli::Usage;
    }
    if (args.size() >= 2 && args[1] == QLatin1String("--version")) {
        std::printf("zvcli %s\n", ZV_VERSION);
        return cli::Ok;
    }
    // With no command, usage goes to stderr with the usage exit code. An explicit help request
    // prints to stdout and succeeds.
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        usage(args.size() < 2 ? stderr : stdout);
        return args.size() < 2 ? cli::Usage : cli::Ok;
    }
    for (const Command &c : Commands) {
        if (args[1] != QLatin1String(c.name))
            continue;
        // A trace file that cannot be written costs a line, never the operation.
        TraceScope trace;
        if (!traceFile.isEmpty())
            trace.start(traceFile);
        try {
            // The command sees "zvcli COMMAND" as its program name.
            return c.run(QStringList{args[0] + u' ' + args[1]} + args.mid(2));
        } catch (const cli::UsageError &e) {
            // A UsageError ends with exit code 2. Any other std::exception ends with 1, since the
            // operation failed. Exceptions of other types are not caught here.
            cli::Err(QStringLiteral("zvcli %1: %2").arg(args[1], e.message));
            return cli::Usage;
        } catch (const std::exception &e) {
            cli::Err(QStringLiteral("zvcli %1: %2").arg(args[1], QString::fromLocal8Bit(e.what())));
            return cli::Failed;
        }
    }
    // Reached only when no table row matched args[1].
    std::fprintf(stderr, "zvcli: unknown command \"%s\"\n\n", qPrintable(args[1]));
    usage(stderr);
    return cli::Usage;
}
