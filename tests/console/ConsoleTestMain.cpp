// gtest entry point for the window's tests: an off-screen application with the dialog
// settings in force, Qt's Russian texts, private configuration and data folders, and a
// screen of a known size (ZV_TEST_SCREEN, "WIDTHxHEIGHT"; the program's default or
// 1400x900 unless given).
#include "MessDlgs.h"
#include "UiLanguage.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char **argv)
{
    QTemporaryDir config;
    QTemporaryDir data;
#ifndef ZV_TEST_SCREEN_DEFAULT
#define ZV_TEST_SCREEN_DEFAULT "1400x900"
#endif
    const QByteArray screen = qEnvironmentVariableIsEmpty("ZV_TEST_SCREEN") ? QByteArray(ZV_TEST_SCREEN_DEFAULT)
                                                                             : qgetenv("ZV_TEST_SCREEN");
    const QList<QByteArray> wh = screen.split('x');
    if (wh.size() != 2) {
        std::fprintf(stderr, "ZV_TEST_SCREEN must read WIDTHxHEIGHT\n");
        return 2;
    }
    const QString screens = config.filePath("screens.json");
    QFile file(screens);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write("{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " + wh[0] + ", \"height\": " + wh[1]
               + ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screens));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ZorvanControllerConfig"));
    LoadQtRussian();
    SetDlgDefaultsInForce();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
