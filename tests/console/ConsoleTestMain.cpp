// gtest entry point for the window's tests: an off-screen application with the dialog
// settings in force and a private configuration folder.
#include "MessDlgs.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QTemporaryDir data;  // the window's journal, never the user's
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZorvanControllerConfig"));
    SetDlgDefaultsInForce();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
