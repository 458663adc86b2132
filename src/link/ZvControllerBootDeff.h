// The text tables that turn controller codes into Russian texts are the vocabulary's
// (Names.h); the operator's StopAll comes with them (StopToken.h).
#pragma once

#include "Names.h"
#include "StopToken.h"
