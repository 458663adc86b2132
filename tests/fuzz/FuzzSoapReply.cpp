// Server replies: any body either reads or fails with ESoapError, never crashes or
// recurses without bound; the driver walk turns what was read into records that point
// only at converters the reply named.
#include "FuzzCheck.h"
#include "LNetworkService.h"
#include "ServerImport.h"

#include <set>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    try {
        switch (data[0] % 5) {
        case 0:
            ReadGetVariableReply(body);
            break;
        case 1:
            ReadGetAllNetsReply(body);
            break;
        case 2:
            ReadGetNetServersReply(body);
            break;
        case 3:
            SoapFaultText(body);
            break;
        default: {
            const std::vector<LDriverFullInfo> drivers = ReadGetServerDriversFullInfoReply(body);
            std::set<QString> asked;
            const TControllerDict records = ControllerRecordsFromDrivers(drivers, [&](TIpv4 ip) {
                asked.insert(ip.Text());  // as the records show it
                return QStringLiteral("MAC-") + ip.Text();
            });
            for (const auto &[id, rec] : records) {
                // A controller's address is one its converter named (cut as shown), or none.
                FUZZ_CHECK(!rec.Ip || asked.count(rec.IpText()) == 1);
                FUZZ_CHECK(!rec.Ip == rec.ConvId.isEmpty());
            }
            break;
        }
        }
    } catch (const ESoapError &e) {
        FUZZ_CHECK(!e.Text.isEmpty());
    }
    return 0;
}
