// zvcli: every operation of the tool from the command line, for scripts.
#include "CliCommon.h"
#include "Commands.h"
#include "Interrupt.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace {

struct Command {
    const char *name;
    const char *summary;
    int (*run)(const QStringList &args);
};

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
};

void usage(FILE *to)
{
    std::fputs("Usage: zvcli COMMAND [OPTIONS]   (zvcli COMMAND --help for its options)\n\nCommands:\n", to);
    for (const Command &c : Commands)
        std::fprintf(to, "  %-14s %s\n", c.name, c.summary);
    std::fputs("\nResults go to stdout, engine log lines to stderr. Exit codes: 0 success,\n"
               "1 an operation failed for some device, 2 usage error or refused input.\n"
               "Every command takes --journal FILE (- for none): device operations are recorded there,\n"
               "by default in journal.jsonl in the user's data folder.\n",
               to);
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("zvcli");
    cli::InstallInterruptHandler();
    const QStringList args = app.arguments();
    if (args.size() < 2 || args[1] == "--help" || args[1] == "-h") {
        usage(args.size() < 2 ? stderr : stdout);
        return args.size() < 2 ? cli::Usage : cli::Ok;
    }
    for (const Command &c : Commands) {
        if (args[1] != QLatin1String(c.name))
            continue;
        try {
            // The command sees "zvcli COMMAND" as its program name.
            return c.run(QStringList{args[0] + u' ' + args[1]} + args.mid(2));
        } catch (const cli::UsageError &e) {
            cli::Err(QStringLiteral("zvcli %1: %2").arg(args[1], e.message));
            return cli::Usage;
        } catch (const std::exception &e) {
            cli::Err(QStringLiteral("zvcli %1: %2").arg(args[1], QString::fromLocal8Bit(e.what())));
            return cli::Failed;
        }
    }
    std::fprintf(stderr, "zvcli: unknown command \"%s\"\n\n", qPrintable(args[1]));
    usage(stderr);
    return cli::Usage;
}
