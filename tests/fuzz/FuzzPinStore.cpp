// The pin store: a file of any content pins only well-formed fingerprints, and a pin
// added to it is read back.
#include "CertPinStore.h"
#include "FuzzCheck.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pins.json"));
    {
        QFile f(path);
        FUZZ_CHECK(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char *>(data), static_cast<qint64>(size));
    }
    const QString server = QStringLiteral("server.example:8443");
    const TCertPinStore store(path);
    static const QRegularExpression fingerprint(QStringLiteral("^[0-9A-F]{64}$"));
    for (const QString &pin : store.Pins(server))
        FUZZ_CHECK(fingerprint.match(pin).hasMatch());
    const QString fp(64, u'A');
    TCertPinStore writer(path);
    if (writer.Pin(server, fp))
        FUZZ_CHECK(TCertPinStore(path).Pins(server).contains(fp));
    return 0;
}
