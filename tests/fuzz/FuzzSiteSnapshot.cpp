// A site's snapshot file: what is read writes back to a file that reads the same, and a
// snapshot compared with itself differs in nothing.
#include "FuzzCheck.h"
#include "SiteDiff.h"

#include <QJsonDocument>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    if (!doc.isObject())
        return 0;
    const auto s = SnapshotFromJson(doc.object());
    if (!s)
        return 0;
    const QJsonObject written = SnapshotJson(*s);
    const auto again = SnapshotFromJson(written);
    FUZZ_CHECK(again);
    FUZZ_CHECK(*again == *s);
    FUZZ_CHECK(SnapshotJson(*again) == written);
    const TSiteDiff diff = CompareSites(*s, *s);
    FUZZ_CHECK(diff.Same());
    FUZZ_CHECK(diff.Expected == diff.Found);
    return 0;
}
