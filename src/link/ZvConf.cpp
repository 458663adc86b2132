/*
 * Writes the six settings strings as one line of ASCII JSON built by hand. Reads them back with
 * Qt's JSON parser, after decoding the file bytes by their byte-order mark. Writing and reading
 * each keep their own table of the same keys, so a key added to one must be added to the other.
 */
#include "ZvConf.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <array>

namespace {

QString escapeJson(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out += QLatin1String("\\\""); break;
        case u'\\': out += QLatin1String("\\\\"); break;
        case u'\b': out += QLatin1String("\\b"); break;
        case u'\f': out += QLatin1String("\\f"); break;
        case u'\n': out += QLatin1String("\\n"); break;
        case u'\r': out += QLatin1String("\\r"); break;
        case u'\t': out += QLatin1String("\\t"); break;
        default:
            if (u < 0x20 || u > 0x7E)
                out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString decodeFile(const QByteArray &bytes)
{
    // Without a byte-order mark the file is taken as the system's 8-bit encoding;
    // a file this program wrote is plain ASCII either way.
    const auto bom = QStringConverter::encodingForData(bytes);
    // Without a byte-order mark the optional is empty, so the system encoding is used. The decoded
    // text is re-encoded as UTF-8 for the parser.
    QStringDecoder decoder(bom.value_or(QStringConverter::System));
    return decoder.decode(bytes);
}

}  // namespace

QByteArray TConf::ToJson() const
{
    const std::array<std::pair<const char *, const QString *>, 6> pairs{{
        {"lastip", &flastip},
        {"key", &fkey},
        {"url", &furl},
        {"login", &flogin},
        {"lastDir", &flastDir},
        {"lastDirRdr", &flastDirRdr},
    }};
    QString out = QStringLiteral("{");
    for (const auto &[name, value] : pairs) {
        // Until the first pair, out holds only the opening brace, so a comma goes before every
        // pair but the first.
        if (out.size() > 1)
            out += u',';
        out += u'"' + QLatin1String(name) + QLatin1String("\":\"") + escapeJson(*value) + u'"';
    }
    out += u'}';
    // toLatin1 loses nothing here: the keys are ASCII literals, and escapeJson left only printable
    // ASCII.
    return out.toLatin1();
}

TConf TConf::FromJson(const QByteArray &bytes, bool *ok)
{
    TConf conf;
    const QJsonDocument doc = QJsonDocument::fromJson(decodeFile(bytes).toUtf8());
    if (ok != nullptr)
        *ok = doc.isObject();
    if (!doc.isObject())
        return conf;
    const QJsonObject o = doc.object();
    const std::array<std::pair<const char *, QString *>, 6> pairs{{
        {"lastip", &conf.flastip},
        {"key", &conf.fkey},
        {"url", &conf.furl},
        {"login", &conf.flogin},
        {"lastDir", &conf.flastDir},
        {"lastDirRdr", &conf.flastDirRdr},
    }};
    for (const auto &[name, value] : pairs)
        *value = o.value(QLatin1String(name)).toString();
    return conf;
}

QString ConfFilePath()
{
    return ConfFolder() + QStringLiteral("/Config.zvf");
}
