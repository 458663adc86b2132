// The complete protocol engine: every operation on the equipment. Its core lives in
// link/ (TZvEngineCore), each subsystem's operations in its own folder; this class, above
// all of them, joins them over one core, one endpoint and one set of shared options.
#pragma once

#include "DiscoveryEngine.h"
#include "FirmwareEngine.h"
#include "ServerEngine.h"

#include <memory>

class TZvControllerBoot : public TZvServerEngine, public TZvFirmwareEngine {
public:
    TZvControllerBoot() = default;
    // An engine on another endpoint than its own UDP socket (see TZvEngineCore).
    explicit TZvControllerBoot(std::unique_ptr<TTransport> transport) : TZvEngineCore(std::move(transport)) {}
};
