// The HTTPS transport of the service calls: one POST per call with the SOAP headers,
// run to completion on the calling thread with the connect and receive waits.
//
// Certificates are verified. A certificate that fails verification is refused during
// the handshake, before the request (which carries the password) is sent, unless its
// SHA-256 fingerprint is one of TrustedCertificates.
#pragma once

#include "SoapSecurity.h"
#include "StopToken.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QNetworkAccessManager;

class TSoapHttpClient {
public:
    TSoapHttpClient();
    ~TSoapHttpClient();
    TSoapHttpClient(const TSoapHttpClient &) = delete;
    TSoapHttpClient &operator=(const TSoapHttpClient &) = delete;

    int ConnectTimeout = 0;  // ms until the request is sent
    int ReceiveTimeout = 0;  // ms from the request sent to the whole reply
    QString URL;
    // The run the calls belong to: a stop aborts the call in progress, and no call is
    // made after it (ESoapError "Операция прервана").
    TStopToken Stop;

    // Outbound SOAP headers; handing over a header already in the list does nothing.
    // The headers are not owned and must outlive the calls.
    void AddHeader(const Security *header);
    const std::vector<const Security *> &Headers() const { return FHeaders; }

    // Fingerprints (SHA-256 of the DER form, upper-case hexadecimal) of certificates
    // the operator has chosen to trust for this server although they fail verification.
    QStringList TrustedCertificates;
    // Set when a call was refused for the server's certificate: its fingerprint and
    // what verification found wrong.
    QString RefusedCertificate;
    QString RefusedCertificateErrors;

    // Posts one envelope with the given SOAPAction value. Returns the body of a
    // successful reply; throws ESoapError with the fault, HTTP or transport text.
    QByteArray Post(const QByteArray &soapAction, const QByteArray &envelope);

private:
    std::vector<const Security *> FHeaders;
    std::unique_ptr<QNetworkAccessManager> FNam;
};

// SHA-256 of a certificate's DER form as upper-case hexadecimal without separators.
QString CertificateFingerprint(const QByteArray &der);
// The operator's form of a fingerprint: upper-case pairs joined by ":".
QString FingerprintDisplay(const QString &fingerprint);
// Accepts hexadecimal with or without ":" (any case); returns the 64-digit upper-case
// form, or an empty text when the input is not a SHA-256 fingerprint.
QString NormalizeFingerprint(const QString &text);
