// The WS-Security header that carries the operator's credentials on every service call:
// a Timestamp (Created, Expires) and a UsernameToken with the password in plain text.
#pragma once

#include <QDateTime>
#include <QString>
#include <QXmlStreamWriter>

#include <memory>
#include <optional>

namespace wss {
// OASIS Web Services Security 1.0 (2004/01).
inline constexpr char SecextNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd";
inline constexpr char UtilityNs[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd";
// A stamp stays valid for one hour and five minutes after its creation.
inline constexpr int ExpiresAfterSecs = 3900;
}  // namespace wss

// Schema types of the utility namespace that no request uses; kept so that the
// header's vocabulary is complete in one place.
enum class tTimestampFault { wsu_MessageExpired };
QString tTimestampFaultText(tTimestampFault f);  // "wsu:MessageExpired"

// A text element of the secext namespace with an optional utility Id attribute.
struct AttributedString {
    QString Text;
    std::optional<QString> Id;  // written only once set
};

struct Timestamp {
    std::optional<QDateTime> Created;
    std::optional<QDateTime> Expires;
    // Created = now, then Expires = now (read again) + 3900 s; both local wall-clock time.
    void Stamp();
};

struct UsernameToken {
    QString Username;
    QString Password;  // sent without a Type attribute
};

// The SOAP header object. MustUnderstand is false and the actor empty, so the element
// carries neither attribute.
struct Security {
    bool MustUnderstand = false;
    std::unique_ptr<Timestamp> FTimestamp;
    std::unique_ptr<UsernameToken> FUsernameToken;
};

// A fresh header for one import run, stamped once.
std::unique_ptr<Security> MakeSecurity(const QString &login, const QString &password);

// Local date-time as "yyyy-MM-ddThh:mm:ss.zzz" followed by the zone offset at that
// instant ("+03:00", "-05:00") or "Z" when the offset is zero.
QString WsuDateTimeText(const QDateTime &local);

// Writes the Security element (and its children) into an open Header element.
void WriteSecurityHeader(QXmlStreamWriter &w, const Security &sec);
