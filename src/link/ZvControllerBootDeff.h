// The global stop flag; the text tables that turn controller codes into Russian texts
// are the vocabulary's (Names.h).
#pragma once

#include "Names.h"

#include <atomic>

// Set by the operator's stop (and the tab change); cleared when a run starts.
// Written by the window thread and read by the workers, hence atomic.
extern std::atomic<bool> StopAll;
