// Service commands: reboot a controller or one of its power channels, send a test key.
#include "ServiceKey.h"
#include "FirmwareEngine.h"
#include "ZvControllerBootDeff.h"

using namespace zv;

bool TZvFirmwareEngine::ContrReboot(const TTarget &To, uint8_t PwrChan)
{
    FNet.Open();
    TCanReply reply;
    // Sent once: the controller may be gone before it could answer.
    const bool sent = CanReadWrite(To, can::ClassService, &PwrChan, 1, can::CmdReboot, 0, true, reply);
    FNet.Close();
    return sent;
}

bool TZvFirmwareEngine::SendKey(const TTarget &To, bool IsExit, bool IsFace, const QString &Key)
{
    // A bad key text is refused before anything goes out.
    const std::array<uint8_t, service::KeyBytes> data = KeyBytes(KeyNumber(Key));
    FNet.Open();
    TCanReply reply;
    const bool acknowledged = CanReadWrite(To, can::ClassService, data.data(), service::KeyBytes,
                                           can::CmdTestKey, KeyFlags(IsExit, IsFace), true, reply);
    FNet.Close();
    return acknowledged;
}
