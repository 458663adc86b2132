/*
 * Builds and writes the WS-Security SOAP header. MakeSecurity fills a Security with a freshly
 * stamped Timestamp and a UsernameToken. WsuDateTimeText renders its dates, and
 * WriteSecurityHeader emits the elements into a header element the caller has opened. The writer
 * reads only the two owned parts, so a Security with either part null leaves that element out.
 */
#include "SoapSecurity.h"

#include <cstdlib>

QString tTimestampFaultText(tTimestampFault f)
{
    // Only wsu_MessageExpired has a name; any other value cast into the enum falls through to an
    // empty text.
    switch (f) {
    case tTimestampFault::wsu_MessageExpired:
        return QStringLiteral("wsu:MessageExpired");
    }
    return {};
}

void Timestamp::Stamp()
{
    Created = QDateTime::currentDateTime();
    Expires = QDateTime::currentDateTime().addSecs(wss::ExpiresAfterSecs);
}

std::unique_ptr<Security> MakeSecurity(const QString &login, const QString &password)
{
    auto sec = std::make_unique<Security>();
    // The stamp is taken once here, so every call that reuses this header carries the same Created
    // and Expires.
    sec->FTimestamp = std::make_unique<Timestamp>();
    sec->FTimestamp->Stamp();
    sec->FUsernameToken = std::make_unique<UsernameToken>();
    sec->FUsernameToken->Username = login;
    sec->FUsernameToken->Password = password;
    return sec;
}

QString WsuDateTimeText(const QDateTime &local)
{
    QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const int offset = local.offsetFromUtc();
    if (offset == 0)
        return text + u'Z';
    // The offset is in seconds and its sign is written separately. For example, -19800 gives 330
    // minutes, then "-" and "05:30", while 10800 gives "+03:00".
    const int minutes = std::abs(offset) / 60;
    text += offset > 0 ? u'+' : u'-';
    text += QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text;
}

void WriteSecurityHeader(QXmlStreamWriter &w, const Security &sec)
{
    const QString secext = QLatin1String(wss::SecextNs);
    const QString utility = QLatin1String(wss::UtilityNs);
    w.writeNamespace(secext, QStringLiteral("wsse"));
    w.writeNamespace(utility, QStringLiteral("wsu"));
    w.writeStartElement(secext, QStringLiteral("Security"));
    // Each part, and each date within the Timestamp, is written only when present; the
    // UsernameToken writes Username before Password.
    if (sec.FTimestamp) {
        w.writeStartElement(utility, QStringLiteral("Timestamp"));
        if (sec.FTimestamp->Created)
            w.writeTextElement(utility, QStringLiteral("Created"), WsuDateTimeText(*sec.FTimestamp->Created));
        if (sec.FTimestamp->Expires)
            w.writeTextElement(utility, QStringLiteral("Expires"), WsuDateTimeText(*sec.FTimestamp->Expires));
        w.writeEndElement();
    }
    if (sec.FUsernameToken) {
        w.writeStartElement(secext, QStringLiteral("UsernameToken"));
        w.writeTextElement(secext, QStringLiteral("Username"), sec.FUsernameToken->Username);
        w.writeTextElement(secext, QStringLiteral("Password"), sec.FUsernameToken->Password);
        w.writeEndElement();
    }
    w.writeEndElement();
}
