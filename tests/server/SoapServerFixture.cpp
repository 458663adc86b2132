/*
 * Runs the zvsoapd test service as a child process for one test, giving it a JSON scenario file
 * and reading back the JSON-lines record it writes, and builds scenario objects for driver
 * imports. All runners in the process share one key pair and self-signed certificate, made by
 * openssl on first use and kept in a static temporary folder. Each runner has its own temporary
 * folder for its scenario and record. start() stops any server already running, writes the
 * scenario, clears the old record, launches the process and waits for the line that gives its
 * address; records() and requests() read the record file at any time after that.
 */
#include "SoapServerFixture.h"

#include "ServerImport.h"
#include "SimFixture.h"
#include "SoapHttpClient.h"

#include <QFile>
#include <QJsonDocument>
#include <QSslCertificate>

#include <gtest/gtest.h>

namespace {

// One key pair and certificate per test process, in a folder that lives as long as it.
const QTemporaryDir &certDir()
{
    static QTemporaryDir dir;
    // The lambda runs only on the first call, so openssl is started once per process. A failure is
    // reported again on every later call that asks for the folder.
    static const bool made = [] {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", dir.filePath("key.pem"), "-out", dir.filePath("cert.pem"), "-days", "2", "-subj",
                       "/CN=zvsoapd.test"});
        // The wait is twenty seconds at most. A timeout or a nonzero exit code both count as
        // failure.
        return openssl.waitForFinished(20000) && openssl.exitCode() == 0;
    }();
    if (!made)
        ADD_FAILURE() << "openssl could not make the test certificate";
    return dir;
}

}  // namespace

SoapServerRunner::SoapServerRunner() = default;

SoapServerRunner::~SoapServerRunner()
{
    stop();
}

QString SoapServerRunner::fingerprint()
{
    // If the certificate file cannot be opened, the result is an empty string.
    QFile f(certDir().filePath("cert.pem"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The PEM text from the file is parsed and converted to DER, and CertificateFingerprint hashes
    // those DER bytes rather than the file's text.
    return CertificateFingerprint(QSslCertificate(f.readAll(), QSsl::Pem).toDer());
}

bool SoapServerRunner::start(const QJsonObject &scenario)
{
    // start() can be called again on the same runner: the previous process is stopped first, so
    // only one server writes to this folder's record.
    stop();
    QFile f(tmp_.filePath("scenario.json"));
    if (!f.open(QIODevice::WriteOnly)) {
        ADD_FAILURE() << "cannot write scenario";
        return false;
    }
    f.write(QJsonDocument(scenario).toJson());
    f.close();
    // The old record is removed so that records() shows only what the new server writes. Until the
    // server writes something, records() is empty.
    QFile::remove(tmp_.filePath("record.jsonl"));

    proc_ = std::make_unique<QProcess>();
    proc_->start(BuiltProgram("zvsoapd"), {"--cert", certDir().filePath("cert.pem"), "--key",
                                           certDir().filePath("key.pem"), "--scenario", tmp_.filePath("scenario.json"),
                                           "--record", tmp_.filePath("record.jsonl")});
    QByteArray out;
    // Reads stdout until at least one whole line has arrived. Each wait allows five seconds, so a
    // server that never prints fails the test instead of hanging it.
    while (!out.contains('\n')) {
        if (!proc_->waitForReadyRead(5000)) {
            ADD_FAILURE() << "zvsoapd did not start: " << proc_->readAllStandardError().toStdString();
            return false;
        }
        out += proc_->readAllStandardOutput();
    }
    const QByteArray prefix = "zvsoapd: listening on ";
    const qsizetype at = out.indexOf(prefix);
    if (at < 0) {
        ADD_FAILURE() << "unexpected zvsoapd output: " << out.toStdString();
        return false;
    }
    address_ = QString::fromLatin1(out.mid(at + prefix.size()).trimmed());
    return true;
}

void SoapServerRunner::stop()
{
    if (!proc_)
        return;
    // The process is asked to terminate first and is killed only if it has not exited after five
    // seconds. The last wait lets a killed process finish before the QProcess is destroyed.
    proc_->terminate();
    if (!proc_->waitForFinished(5000))
        proc_->kill();
    proc_->waitForFinished(2000);
    proc_.reset();
}

QJsonArray SoapServerRunner::records() const
{
    QJsonArray out;
    QFile f(tmp_.filePath("record.jsonl"));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    // Each nonblank line is parsed as one JSON object. A line that is not a valid JSON object
    // still appends an empty object rather than being skipped.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.trimmed().isEmpty())
            out.append(QJsonDocument::fromJson(line).object());
    return out;
}

QJsonArray SoapServerRunner::requests() const
{
    QJsonArray out;
    // Keeps only the records whose "kind" field equals the string "request", in file order.
    for (const QJsonValue &r : records())
        if (r.toObject().value("kind") == "request")
            out.append(r);
    return out;
}

QJsonObject ImportScenario(const QJsonArray &drivers)
{
    // The keys are the operation names the scenario answers. The given drivers become the reply to
    // GetServerDriversFullInfo; the other three replies are fixed.
    return {{"GetVariable", QJsonObject{{"value", "7.3"}}},
            {"GetAllNets", QJsonObject{{"nets", QJsonArray{"6f1c0b7e-3A9d-4c1e-9F00-aa11bb22cc33"}}}},
            {"GetNetServers",
             QJsonObject{{"servers", QJsonArray{QJsonObject{{"id", "11111111-0000-0000-0000-00000000000a"},
                                                            {"type", "DataServer"}},
                                                QJsonObject{{"id", "22222222-0000-0000-0000-00000000000B"},
                                                            {"type", "DeviceServer"}}}}}},
            {"GetServerDriversFullInfo", QJsonObject{{"drivers", drivers}}}};
}

QJsonObject ConverterDriver(const QString &id, const QString &ip)
{
    // A converter has a null parent. Its properties are name/value pairs, with the port fixed at
    // 5001 and the IP address taken from the argument.
    return {{"id", id},
            {"type", QLatin1String(imp::ConverterDriverType)},
            {"name", "Converter " + ip},
            {"parent", QJsonValue::Null},
            {"properties", QJsonArray{QJsonArray{"Port", "5001"}, QJsonArray{"IpAddress", ip}}}};
}

QJsonObject ControllerDriver(const QString &id, const QString &parent, const QString &name, int bus,
                             const QString &hwName)
{
    // A controller names its parent's id and carries its bus address as text; for example, bus 3
    // becomes "3".
    return {{"id", id},
            {"type", "Brenmoor.Zorvan.Driver.Acs.CanController2Driver, Zorvan.Driver.Acs"},
            {"name", name},
            {"parent", parent},
            {"properties",
             QJsonArray{QJsonArray{"HardwareName", hwName}, QJsonArray{"BusAddress", QString::number(bus)}}}};
}
