// zvsoapd: a small HTTPS SOAP service that stands in for the access-control server in
// tests and demos. It answers the four operations of the import from a scenario file
// and records every connection and request it receives, one JSON object a line.
//
//   zvsoapd --cert C.pem --key K.pem --scenario S.json --record R.jsonl [--listen 127.0.0.1] [--port 0]
//
// Prints "zvsoapd: listening on ADDRESS:PORT" once it accepts connections.
#include "SoapScenario.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTimer>

#include <cstdio>

namespace {

// The scenario and record path shared by every exchange; main keeps one static instance so the
// reference each Exchange holds and the capture-less lambdas stay valid for the whole run.
struct Options {
    QJsonObject scenario;
    QString recordPath;
};

// Opens the file anew for each entry and appends one compact JSON object and a newline; an entry
// is lost without notice when the file cannot be opened.
void record(const Options &opt, const QJsonObject &entry)
{
    QFile f(opt.recordPath);
    if (f.open(QIODevice::Append))
        f.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

// One HTTP/1.1 request read from a connection; the connection is closed after the reply.
class Exchange : public QObject {
public:
    // The exchange is a child of its socket and is destroyed with it, and the socket deletes
    // itself once the peer disconnects.
    Exchange(QSslSocket *socket, const Options &opt) : QObject(socket), socket_(socket), opt_(opt)
    {
        connect(socket, &QSslSocket::readyRead, this, [this] { onData(); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    void onData()
    {
        buf_ += socket_->readAll();
        // Data accumulates until the blank line after the headers; once answered_ is set, later
        // data is still appended but never parsed again, so a connection gets one reply.
        const qsizetype headEnd = buf_.indexOf("\r\n\r\n");
        if (headEnd < 0 || answered_)
            return;
        // Lines are split on LF and trimmed, which removes the CR; names are lowercased, so
        // SOAPAction is found as soapaction, and a repeated header keeps its last value. Without
        // Content-Length the body is taken as empty.
        const QList<QByteArray> lines = buf_.left(headEnd).split('\n');
        QJsonObject headers;
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            headers.insert(QString::fromLatin1(name), QString::fromUtf8(value));
            if (name == "content-length")
                length = value.toLongLong();
        }
        // Example: headers ending at offset 120 with Content-Length 300 wait for 424 buffered
        // bytes; bytes beyond the body are ignored.
        if (buf_.size() < headEnd + 4 + length)
            return;
        answered_ = true;
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        const QByteArray body = buf_.mid(headEnd + 4, length);
        const QString operation = RequestOperation(body);
        record(opt_, {{"kind", "request"},
                      {"method", QString::fromLatin1(requestLine.value(0))},
                      {"path", QString::fromLatin1(requestLine.value(1))},
                      {"headers", headers},
                      {"operation", operation},
                      {"body", QString::fromUtf8(body)}});
        // The request is recorded before its answer is built, so a request that gets a fault still
        // appears in the record.
        const SoapAnswer answer = AnswerFor(opt_.scenario, operation, headers.value("soapaction").toString().toUtf8());
        QPointer<QSslSocket> socket(socket_);
        // The timer is bound to the socket's lifetime and the QPointer is checked too, so a peer
        // that closes during delayMs gets no reply and nothing is written to a deleted socket.
        QTimer::singleShot(answer.delayMs, socket_, [socket, answer] {
            if (!socket)
                return;
            // Only 200 and 500 go out as XML with their own reason phrases; any other status is
            // labelled Error with an HTML content type, matching the plain body that httpStatus
            // sends.
            const QByteArray reason = answer.status == 200 ? "OK" : answer.status == 500 ? "Internal Server Error" : "Error";
            QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + ' ' + reason + "\r\n";
            head += answer.status == 200 || answer.status == 500 ? "Content-Type: text/xml; charset=utf-8\r\n"
                                                                 : "Content-Type: text/html\r\n";
            if (!answer.encoding.isEmpty())
                head += "Content-Encoding: " + answer.encoding + "\r\n";
            // Content-Length counts the body as sent, after any compression; disconnectFromHost
            // closes once the written data has gone out.
            head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
            socket->write(head + answer.body);
            socket->disconnectFromHost();
        });
    }

    QSslSocket *socket_;
    const Options &opt_;
    QByteArray buf_;
    bool answered_ = false;
};

// A missing or unreadable file ends the process with exit code 2.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "zvsoapd: cannot read %s\n", qPrintable(path));
        std::exit(2);
    }
    return f.readAll();
}

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    p.addOption({"cert", "Server certificate (PEM).", "file"});
    p.addOption({"key", "Its private key (PEM, RSA or EC, unencrypted).", "file"});
    p.addOption({"scenario", "Answers of the operations (JSON).", "file"});
    p.addOption({"record", "Where received connections and requests are appended.", "file"});
    p.addOption({"listen", "Loopback address to listen on.", "address", "127.0.0.1"});
    p.addOption({"port", "TCP port (0: any free one).", "port", "0"});
    p.process(app);
    if (!p.isSet("cert") || !p.isSet("key") || !p.isSet("scenario") || !p.isSet("record")) {
        std::fprintf(stderr, "zvsoapd: --cert, --key, --scenario and --record are required\n");
        return 2;
    }

    static Options opt;
    QJsonParseError pe{};
    opt.scenario = QJsonDocument::fromJson(readFile(p.value("scenario")), &pe).object();
    if (pe.error != QJsonParseError::NoError) {
        std::fprintf(stderr, "zvsoapd: scenario: %s\n", qPrintable(pe.errorString()));
        return 2;
    }
    opt.recordPath = p.value("record");

    const QSslCertificate cert(readFile(p.value("cert")), QSsl::Pem);
    const QByteArray keyPem = readFile(p.value("key"));
    // The key is read as EC first and as RSA when that gives a null key.
    QSslKey key(keyPem, QSsl::Ec, QSsl::Pem);
    if (key.isNull())
        key = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
    if (cert.isNull() || key.isNull()) {
        std::fprintf(stderr, "zvsoapd: unreadable certificate or key\n");
        return 2;
    }
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(cert);
    conf.setPrivateKey(key);
    // Clients are not asked for certificates.
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);

    QSslServer server;
    server.setSslConfiguration(conf);
    // QSslServer hands out a connection only after its handshake, so each Exchange starts on an
    // encrypted socket; a connection entry is recorded when a handshake begins and
    // handshake-failed when it fails, so a rejected client leaves both.
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &server, [&server] {
        while (QTcpSocket *s = server.nextPendingConnection())
            new Exchange(static_cast<QSslSocket *>(s), opt);
    });
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, &server,
                     [](QSslSocket *) { record(opt, {{"kind", "connection"}}); });
    QObject::connect(&server, &QSslServer::errorOccurred, &server, [](QSslSocket *, QAbstractSocket::SocketError) {
        record(opt, {{"kind", "handshake-failed"}});
    });
    // With port 0 the system picks a free port, and the printed line shows the one actually bound,
    // so callers read it from stdout.
    if (!server.listen(QHostAddress(p.value("listen")), static_cast<quint16>(p.value("port").toUInt()))) {
        std::fprintf(stderr, "zvsoapd: cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }
    std::printf("zvsoapd: listening on %s:%u\n", qPrintable(server.serverAddress().toString()), server.serverPort());
    std::fflush(stdout);
    return app.exec();
}
