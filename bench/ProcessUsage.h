// What a process of a benchmark (usually zvsim) has used, read from /proc.
#pragma once

#include <QtGlobal>

// CPU time (user + system) that a process has spent, in milliseconds; 0 when unreadable.
double cpuMs(qint64 pid);

#include <QByteArray>
#include <QStringList>

// A program run to its end with its standard output kept (its errors dropped): how it
// exited, how long it took and the most memory it held.
struct TChildRun {
    int exitCode = -1;  // -1: did not start or did not exit normally
    qint64 ms = 0;
    long peakKiB = 0;   // maximum resident set size
    QByteArray out;
};
TChildRun runChild(const QString &program, const QStringList &args);
