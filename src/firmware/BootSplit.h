// Splitting a flashing selection over workers without ever splitting an address group.
#pragma once

#include "BusTarget.h"

#include <QList>

// Returns one list of targets per worker, the targets of one address adjacent (ordered by
// their "IP=BUS" text). Workers: the smaller of maxWorkers and the number of address
// groups, at least 1; each takes the same number of whole groups (rounded up), so every
// group is given to exactly one worker.
QList<QList<TTarget>> SplitBootWork(QList<TTarget> given, int maxWorkers);
