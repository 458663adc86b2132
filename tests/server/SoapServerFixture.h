// Starts zvsoapd (the test HTTPS SOAP service) with a scenario for one test and reads
// back what it received. The server's self-signed certificate is made at test time.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

class SoapServerRunner {
public:
    SoapServerRunner();
    ~SoapServerRunner();

    // Starts the service with the given scenario; returns once it listens.
    bool start(const QJsonObject &scenario);
    void stop();
    // "127.0.0.1:port", the server text the import is given.
    QString address() const { return address_; }
    // SHA-256 of the certificate's DER form, upper-case hexadecimal.
    static QString fingerprint();
    // Everything recorded so far; requests() only the HTTP requests.
    QJsonArray records() const;
    QJsonArray requests() const;
    QString dir() const { return tmp_.path(); }

private:
    QTemporaryDir tmp_;
    std::unique_ptr<QProcess> proc_;
    QString address_;
};

// A scenario that imports the given drivers: version "7.3", one network, one device server.
QJsonObject ImportScenario(const QJsonArray &drivers);
// Driver entries of a scenario.
QJsonObject ConverterDriver(const QString &id, const QString &ip);
QJsonObject ControllerDriver(const QString &id, const QString &parent, const QString &name, int bus,
                             const QString &hwName);
