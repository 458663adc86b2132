/*
 * Maps Qt's certificate-verification reasons and network error codes onto fixed Russian texts for
 * the operator. Reasons or codes without a text of their own get a generic phrase. Qt's text is
 * added in brackets: always for an unlisted certificate reason, and for a transport failure only
 * when a detail is given.
 */
#include "NetErrorText.h"

QString SslErrorText(const QSslError &error)
{
    // Some Qt reasons share one text. The three issuer-lookup and first-certificate reasons all
    // read as an unknown issuer, and both signature-check reasons read as a wrong signature.
    switch (error.error()) {
    case QSslError::SelfSignedCertificate:
        return QStringLiteral("сертификат самоподписанный");
    case QSslError::SelfSignedCertificateInChain:
        return QStringLiteral("в цепочке сертификатов есть самоподписанный");
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
        return QStringLiteral("издатель сертификата неизвестен");
    case QSslError::CertificateExpired:
        return QStringLiteral("срок действия сертификата истёк");
    case QSslError::CertificateNotYetValid:
        return QStringLiteral("срок действия сертификата ещё не начался");
    case QSslError::HostNameMismatch:
        return QStringLiteral("сертификат выдан другому имени узла");
    case QSslError::CertificateRevoked:
        return QStringLiteral("сертификат отозван");
    case QSslError::CertificateUntrusted:
        return QStringLiteral("сертификат не заслуживает доверия");
    case QSslError::CertificateRejected:
        return QStringLiteral("сертификат отклонён");
    case QSslError::CertificateSignatureFailed:
    case QSslError::UnableToDecryptCertificateSignature:
        return QStringLiteral("подпись сертификата неверна");
    case QSslError::InvalidCaCertificate:
        return QStringLiteral("сертификат удостоверяющего центра недействителен");
    case QSslError::InvalidPurpose:
        return QStringLiteral("сертификат не предназначен для сервера");
    case QSslError::NoPeerCertificate:
        return QStringLiteral("сервер не предъявил сертификат");
    case QSslError::CertificateBlacklisted:
        return QStringLiteral("сертификат в списке запрещённых");
    // Any other reason, for example QSslError::UnspecifiedError, leaves the switch and takes the
    // generic phrase below, so a new Qt reason still produces a readable text.
    default:
        break;
    }
    return QStringLiteral("ошибка проверки сертификата (%1)").arg(error.errorString());
}

QString NetworkErrorText(QNetworkReply::NetworkError code, const QString &detail)
{
    QString text;
    // TemporaryNetworkFailureError and NetworkSessionFailedError both read as an unavailable
    // network, and every unlisted code reads as "Ошибка сети".
    switch (code) {
    case QNetworkReply::ConnectionRefusedError:
        text = QStringLiteral("Сервер отказал в подключении");
        break;
    case QNetworkReply::RemoteHostClosedError:
        text = QStringLiteral("Сервер закрыл соединение");
        break;
    case QNetworkReply::HostNotFoundError:
        text = QStringLiteral("Сервер не найден");
        break;
    case QNetworkReply::TimeoutError:
        text = QStringLiteral("Превышено время ожидания сервера");
        break;
    case QNetworkReply::OperationCanceledError:
        text = QStringLiteral("Подключение прервано");
        break;
    case QNetworkReply::SslHandshakeFailedError:
        text = QStringLiteral("Не удалось установить защищённое соединение");
        break;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        text = QStringLiteral("Сеть недоступна");
        break;
    default:
        text = QStringLiteral("Ошибка сети");
        break;
    }
    // The brackets are added only for a non-empty detail. HostNotFoundError with an empty detail
    // gives just "Сервер не найден", never "Сервер не найден ()".
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + u')';
}
