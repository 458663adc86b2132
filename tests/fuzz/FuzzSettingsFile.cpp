// The settings file: whatever is read writes back to a file that reads the same.
#include "FuzzCheck.h"
#include "ZvConf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    bool ok = false;
    const TConf conf = TConf::FromJson(bytes, &ok);
    if (!ok)
        FUZZ_CHECK(conf == TConf());
    const QByteArray written = conf.ToJson();
    bool again = false;
    FUZZ_CHECK(TConf::FromJson(written, &again) == conf);
    FUZZ_CHECK(again);
    FUZZ_CHECK(TConf::FromJson(written).ToJson() == written);
    return 0;
}
