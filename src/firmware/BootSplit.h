// Splitting a flashing selection over workers without ever splitting an address group.
#pragma once

#include <QList>
#include <QStringList>

// Lines are address + "=" + bus address; lanSide holds the lines of controllers whose own
// LAN interface carries their address. Returns one list per worker, in the workers' line
// form (a LAN-side line carries a leading "+"). Workers: the smaller of maxWorkers and the
// number of address groups, at least 1; each takes the same number of whole groups
// (rounded up), so every group is given to exactly one worker.
QList<QStringList> SplitBootWork(QStringList all, const QStringList &lanSide, int maxWorkers);

// The address of a line ("+10.0.0.5=3" and "10.0.0.5=3" both give "10.0.0.5").
QString BootLineAddress(const QString &line);
