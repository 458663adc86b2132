/*
 * Defines the single StopAll flag, which starts cleared.
 */
#include "ZvControllerBootDeff.h"

// Atomic, so threads can set and read it without a lock.
std::atomic<bool> StopAll{false};
