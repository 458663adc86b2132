// zvconfig: the operator's window.
#include "MessDlgs.h"
#include "UiLanguage.h"
#include "Unit1.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
#if defined(Q_OS_LINUX)
    // Without a display Qt would abort with a terse platform message; say what is wrong.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "zvconfig: no display found (DISPLAY is not set); the window cannot be shown.\n");
        return 1;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZorvanControllerConfig"));
    // Standard buttons and the file dialog in the window's language.
    LoadQtRussian();
    SetDlgDefaultsInForce();
    TForm1 form;
    form.show();
    return app.exec();
}
