// What a process of a benchmark (usually zvsim) has used, read from /proc.
#pragma once

#include <QtGlobal>

// CPU time (user + system) that a process has spent, in milliseconds; 0 when unreadable.
double cpuMs(qint64 pid);
