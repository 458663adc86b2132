// zvconfig: the operator's window.
#include "MessDlgs.h"
#include "UiLanguage.h"
#include "Unit1.h"
#include "ZvVersion.h"
#include "Names.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv)
{
#if defined(Q_OS_UNIX)
    // A file size limit reached by the journal, the memo log or a trace fails that write,
    // which costs a log line; it must not end the program in the middle of a transfer.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zvconfig %s\n", ZV_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: zvconfig [--version]\n\n"
                        "Opens the window of %s %s; see zvconfig(1).\n", zv::names::Product, ZV_VERSION);
            return 0;
        }
    }
#if defined(Q_OS_LINUX)
    // Without a display Qt would abort with a terse platform message; say what is wrong.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "zvconfig: no display found (DISPLAY is not set); the window cannot be shown.\n");
        return 1;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(zv::names::Product));
    // Standard buttons and the file dialog in the window's language.
    LoadQtRussian();
    QApplication::setApplicationVersion(QStringLiteral(ZV_VERSION));
    SetDlgDefaultsInForce();
    TForm1 form;
    form.show();
    return app.exec();
}
