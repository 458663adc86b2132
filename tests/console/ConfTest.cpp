// The settings file's text: exact bytes written, what reading tolerates.
#include "ZvConf.h"

#include <QStringDecoder>
#include <gtest/gtest.h>

namespace {

// Six fields, with a Windows path to show backslash doubling and one empty value.
TConf sample()
{
    TConf c;
    c.setLastip("192.168.1.10");
    c.setKey("98706");
    c.setUrl("srv.local");
    c.setLogin("admin");
    c.setLastDir("C:\\Firmware\\ctrl");
    c.setLastDirRdr("");
    return c;
}

}  // namespace

TEST(ConfJson, SixKeysInOrderOnOneLineWithDoubledBackslashes)
{
    EXPECT_EQ(sample().ToJson(),
              QByteArray(R"({"lastip":"192.168.1.10","key":"98706","url":"srv.local","login":"admin",)"
                         R"("lastDir":"C:\\Firmware\\ctrl","lastDirRdr":""})"));
}

TEST(ConfJson, EveryCharacterOutsidePrintableAsciiIsAUEscape)
{
    TConf c;
    c.setLastDir(QStringLiteral("D:\\Прошивки\\v2"));
    c.setLogin(QStringLiteral("a\"b\tc\x01") + QChar(0x7F));
    c.setKey(QString::fromUtf8("\xF0\x9F\x94\x91"));  // outside the BMP: two code units
    const QByteArray json = c.ToJson();
    EXPECT_EQ(json,
              QByteArray(R"({"lastip":"","key":"\ud83d\udd11","url":"","login":"a\"b\tc\u0001\u007f",)"
                         R"("lastDir":"D:\\\u041f\u0440\u043e\u0448\u0438\u0432\u043a\u0438\\v2","lastDirRdr":""})"));
    for (char ch : json)
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7F);
}

TEST(ConfJson, WhatIsWrittenReadsBackUnchanged)
{
    // Round trip with Cyrillic text, a backslash and a quote inside values.
    TConf c = sample();
    c.setLastDirRdr(QStringLiteral("/home/инженер/Считыватели"));
    c.setLogin(QStringLiteral("ко\\\"нтр"));
    EXPECT_EQ(TConf::FromJson(c.ToJson()), c);
}

TEST(ConfJson, ByteOrderMarksAreHonoured)
{
    const QByteArray json = sample().ToJson();
    QStringEncoder utf16(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    // Latin-1 conversion keeps the bytes unchanged because the written JSON is printable ASCII
    // only.
    const QByteArray withUtf16 = utf16.encode(QString::fromLatin1(json));
    EXPECT_EQ(TConf::FromJson(withUtf16), sample());
    EXPECT_EQ(TConf::FromJson("\xEF\xBB\xBF" + json), sample());
}

TEST(ConfJson, TextThatIsNoObjectFillsNothingAndOddValuesStayEmpty)
{
    // Empty text, invalid JSON, scalars, arrays and truncated objects all give a default TConf.
    for (const char *text : {"", "not json", "\"a string\"", "42", "[1,2]", "{\"lastip\":"})
        EXPECT_EQ(TConf::FromJson(text), TConf()) << text;
    // A number or null leaves its field empty, unknown keys are ignored, and string values are
    // still taken.
    const TConf c = TConf::FromJson(R"({"url":5,"login":"op","extra":"x","lastip":null})");
    EXPECT_EQ(c.url(), "");
    EXPECT_EQ(c.login(), "op");
    EXPECT_EQ(c.lastip(), "");
}
