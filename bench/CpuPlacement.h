// Where a benchmark's processes run. On a virtual machine a wake-up on another CPU costs
// tens of microseconds and one on the same CPU almost nothing, and where the system puts
// two processes that talk is a lottery: a benchmark that compares two such pairs puts the
// tool on one CPU and the devices on another, as on two machines.
#pragma once

#include <QtGlobal>

#include <vector>

// The CPUs the calling thread may run on, in order.
std::vector<int> AllowedCpus();

// Puts the calling thread (and every thread it starts afterwards) on toolCpu and each
// process of devicePids on deviceCpu; false when any of them cannot be moved.
bool PlaceOnCpus(int toolCpu, int deviceCpu, const std::vector<qint64> &devicePids);
