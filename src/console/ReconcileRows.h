// A reconciliation as the grid shows it: the controllers found, each with the texts of
// its differences, and the expected ones not found with their last known values.
#pragma once

#include "ControllerRecords.h"
#include "GridModel.h"
#include "SiteDiff.h"

#include <vector>

struct TReconRows {
    TControllerDict Rows;           // in the grid's order (by address and bus address)
    std::vector<TGridRecon> States;  // per row, in the dictionary's order
    bool Compared = true;            // false: a stopped search's rows, nothing compared
};

// found: the search's controller records as found. A LAN device's difference shows on
// the rows of its controllers, on a row of its own when none shows it.
TReconRows ReconcileRows(const TSiteDiff &diff, const TControllerDict &found);
