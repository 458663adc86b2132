/*
 * Reads and sets CPU affinity with the Linux scheduler calls: AllowedCpus lists the CPUs in the
 * calling thread's mask, and PlaceOnCpus pins the caller to one CPU and each listed pid to
 * another.
 */
#include "CpuPlacement.h"

#include <sched.h>

std::vector<int> AllowedCpus()
{
    cpu_set_t mine;
    CPU_ZERO(&mine);
    std::vector<int> cpus;
    // If the mask cannot be read, the list comes back empty.
    if (::sched_getaffinity(0, sizeof mine, &mine) != 0)
        return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);
    return cpus;
}

bool PlaceOnCpus(int toolCpu, int deviceCpu, const std::vector<qint64> &devicePids)
{
    cpu_set_t tool, device;
    CPU_ZERO(&tool);
    CPU_SET(toolCpu, &tool);
    CPU_ZERO(&device);
    CPU_SET(deviceCpu, &device);
    bool ok = ::sched_setaffinity(0, sizeof tool, &tool) == 0;
    for (const qint64 pid : devicePids)
        ok = ::sched_setaffinity(static_cast<pid_t>(pid), sizeof device, &device) == 0 && ok;
    return ok;
}
