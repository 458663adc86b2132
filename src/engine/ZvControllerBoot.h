// The complete protocol engine: every operation on the equipment. Its core lives in
// link/ (TZvEngineCore), each subsystem's operations in its own folder; this class, above
// all of them, joins them over one core, one endpoint and one set of shared options.
#pragma once

#include "DiscoveryEngine.h"
#include "FirmwareEngine.h"
#include "ServerEngine.h"

class TZvControllerBoot : public TZvServerEngine, public TZvFirmwareEngine {
};
