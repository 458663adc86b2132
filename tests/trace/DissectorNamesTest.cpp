// The dissector names the codes of a trace as the program names them: its tables agree
// with the vocabulary entry for entry, and a code without a name gets the same fallback.
#include "Names.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>

#include <functional>
#include <map>

#include <gtest/gtest.h>

namespace {

QString DissectorText()
{
    QFile f(QStringLiteral(ZV_SOURCE_DIR "/tools/wireshark/zv.lua"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The entries [code] = "text" of the Lua table `local NAME = { ... }`.
std::map<unsigned, QString> LuaTable(const QString &lua, const QString &name)
{
    std::map<unsigned, QString> out;
    const QRegularExpression head(QStringLiteral("^local %1 = \\{").arg(name), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = head.match(lua);
    if (!m.hasMatch())
        return out;
    const qsizetype end = lua.indexOf(u'}', m.capturedEnd());
    const QString body = lua.mid(m.capturedEnd(), end - m.capturedEnd());
    static const QRegularExpression entry(QString::fromLatin1(R"re(\[(\d+)\]\s*=\s*"([^"]*)")re"));
    for (auto it = entry.globalMatch(body); it.hasNext();) {
        const QRegularExpressionMatch e = it.next();
        out[e.captured(1).toUInt()] = e.captured(2);
    }
    return out;
}

}  // namespace

TEST(DissectorNames, EveryTableNamesTheCodesTheVocabularyNamesAndNoOthers)
{
    const QString lua = DissectorText();
    ASSERT_FALSE(lua.isEmpty());
    const QString unknown = QString::fromUtf8(zv::names::Unknown);
    const struct {
        const char *table;
        std::function<QString(unsigned)> name;
        std::function<bool(unsigned)> named;
    } cases[] = {
        {"TYPE_AP", TypeApName, [](unsigned c) { return c < TypeApNames.size(); }},
        {"STATUS_TEXT", ContrErrTextOf, [](unsigned c) { return c < ContrErrText.size(); }},
        {"RDR_MODELS", ReaderModelName, [&](unsigned c) { return ReaderModelName(c) != unknown; }},
    };
    for (const auto &c : cases) {
        const std::map<unsigned, QString> table = LuaTable(lua, QString::fromLatin1(c.table));
        ASSERT_FALSE(table.empty()) << c.table << " not found in the dissector";
        for (unsigned code = 0; code < 256; ++code) {
            const auto it = table.find(code);
            if (c.named(code)) {
                ASSERT_NE(it, table.end()) << c.table << " lacks code " << code;
                EXPECT_EQ(it->second, c.name(code)) << c.table << " code " << code;
            } else {
                EXPECT_EQ(it, table.end()) << c.table << " names code " << code << ", the program does not";
            }
        }
    }
}

TEST(DissectorNames, ACodeWithoutANameGetsTheProgramsFallback)
{
    const QString lua = DissectorText();
    // Type and reader model: the one text for an unknown code.
    static const QRegularExpression named(QString::fromLatin1(R"re((TYPE_AP|RDR_MODELS)\[.*?\] or "([^"]*)")re"));
    int uses = 0;
    for (auto it = named.globalMatch(lua); it.hasNext(); ++uses)
        EXPECT_EQ(it.next().captured(2), QString::fromUtf8(zv::names::Unknown));
    EXPECT_GE(uses, 3);
    // Status: the generic text followed by the code.
    static const QRegularExpression status(QString::fromLatin1(R"re(STATUS_TEXT\[([a-z.]+)\] or \("([^"]*)" \.\. \1\))re"));
    const QRegularExpressionMatch m = status.match(lua);
    ASSERT_TRUE(m.hasMatch());
    EXPECT_EQ(m.captured(2) + QStringLiteral("200"), ContrErrTextOf(200));
}
