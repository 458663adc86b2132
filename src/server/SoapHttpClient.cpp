#include "SoapHttpClient.h"

#include "LNetworkService.h"
#include "NetErrorText.h"
#include "StatusTexts.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>

#include <algorithm>

TSoapHttpClient::TSoapHttpClient() = default;
TSoapHttpClient::~TSoapHttpClient() = default;

void TSoapHttpClient::AddHeader(const Security *header)
{
    if (std::find(FHeaders.begin(), FHeaders.end(), header) == FHeaders.end())
        FHeaders.push_back(header);
}

QString CertificateFingerprint(const QByteArray &der)
{
    return QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toHex()).toUpper();
}

QString FingerprintDisplay(const QString &fingerprint)
{
    QStringList pairs;
    for (int i = 0; i + 1 < fingerprint.size(); i += 2)
        pairs << fingerprint.mid(i, 2);
    return pairs.join(u':');
}

QString NormalizeFingerprint(const QString &text)
{
    QString hex = text.trimmed();
    hex.remove(u':');
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return sha256.match(hex).hasMatch() ? hex.toUpper() : QString();
}

QByteArray TSoapHttpClient::Post(const QByteArray &soapAction, const QByteArray &envelope)
{
    if (Stop.Stopped())
        throw ESoapError(QString::fromUtf8(zv::status::Stopped));
    if (!FNam) {
        FNam = std::make_unique<QNetworkAccessManager>();
        // The service is reached directly; a proxy from the environment would see the
        // request, and redirects are not followed so the password goes nowhere else.
        FNam->setProxy(QNetworkProxy::NoProxy);
        FNam->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    }
    QNetworkRequest req{QUrl(URL)};
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(lns::ContentType));
    req.setRawHeader("SOAPAction", soapAction);
    req.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Qt stops decompressing a reply that grows far beyond its compressed size; not before
    // the reply's own limit, so that a long reply of repetitive XML still arrives.
    req.setDecompressedSafetyCheckThreshold(lns::MaxReplyBytes);

    std::unique_ptr<QNetworkReply> reply(FNam->post(req, envelope));
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool connectTimedOut = false;
    bool receiveTimedOut = false;
    bool sent = false;
    RefusedCertificate.clear();
    RefusedCertificateErrors.clear();

    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] {
        if (!sent) {
            sent = true;
            timer.start(ReceiveTimeout);
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError> &errors) {
        QSslCertificate cert = reply->sslConfiguration().peerCertificate();
        if (cert.isNull() && !errors.isEmpty())
            cert = errors.first().certificate();
        const QString fp = CertificateFingerprint(cert.toDer());
        if (!cert.isNull() && TrustedCertificates.contains(fp)) {
            reply->ignoreSslErrors(errors);
            return;
        }
        QStringList texts;
        for (const QSslError &e : errors)
            if (const QString t = SslErrorText(e); !texts.contains(t))
                texts << t;
        RefusedCertificate = cert.isNull() ? QString() : fp;
        RefusedCertificateErrors = texts.join(QStringLiteral("; "));
    });
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
        (sent ? receiveTimedOut : connectTimedOut) = true;
        reply->abort();
    });
    // A body beyond what any reply needs is not read to its end. What arrived counts as
    // decompressed.
    bool tooLong = false;
    qint64 arrived = 0;
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64) {
        arrived = received;
        if (received > lns::MaxReplyBytes && !tooLong) {
            tooLong = true;
            reply->abort();
        }
    });
    // The body is taken as it arrives: Qt's buffer of it stays small and the whole is
    // never copied once more at the end.
    QByteArray body;
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (length > 0 && length <= lns::MaxReplyBytes && reply->rawHeader("Content-Encoding").isEmpty())
            body.reserve(length);
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] { body += reply->readAll(); });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // A stop comes from another thread: the abort is queued to this one.
    bool stopped = false;
    const TStopWake wake = Stop.OnStop([&loop, &stopped, r = reply.get()] {
        QMetaObject::invokeMethod(&loop, [&stopped, r] {
            stopped = true;
            r->abort();
        }, Qt::QueuedConnection);
    });
    timer.start(ConnectTimeout);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    timer.stop();

    if (stopped || Stop.Stopped())
        throw ESoapError(QString::fromUtf8(zv::status::Stopped));

    if (tooLong)
        throw ESoapError(zv::msg::ReplyTooLarge(lns::MaxReplyBytes));
    if (connectTimedOut)
        throw ESoapError(QStringLiteral("Превышено время ожидания подключения к серверу"));
    if (receiveTimedOut)
        throw ESoapError(QStringLiteral("Превышено время ожидания ответа сервера"));
    if (!RefusedCertificate.isEmpty() || !RefusedCertificateErrors.isEmpty())
        throw ESoapError(QStringLiteral("Сертификат сервера не прошёл проверку: ") + RefusedCertificateErrors);

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    body += reply->readAll();
    if (status == 0)
        throw ESoapError(NetworkErrorText(reply->error(), reply->errorString()));
    if (status < 200 || status > 299) {
        if (const std::optional<QString> fault = SoapFaultText(body))
            throw ESoapError(*fault);
        const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        throw ESoapError(QStringLiteral("HTTP %1 %2").arg(status).arg(reason).trimmed());
    }
    // A successful status whose body did not arrive whole is no success.
    if (reply->error() != QNetworkReply::NoError) {
        const bool encoded = !reply->rawHeader("Content-Encoding").trimmed().isEmpty()
                             && reply->rawHeader("Content-Encoding").trimmed().toLower() != "identity";
        if (encoded && reply->error() == QNetworkReply::UnknownContentError) {
            // Qt stops decompressing only past the limit set above; what it had passed on
            // lags behind what it had decompressed by less than this.
            constexpr qint64 DecompressLag = 1024 * 1024;
            if (arrived >= lns::MaxReplyBytes - DecompressLag)
                throw ESoapError(zv::msg::ReplyTooLarge(lns::MaxReplyBytes));
            throw ESoapError(QStringLiteral("Ответ сервера не распакован (%1)").arg(reply->errorString()));
        }
        throw ESoapError(NetworkErrorText(reply->error(), reply->errorString()));
    }
    return body;
}
