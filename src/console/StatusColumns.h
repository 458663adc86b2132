// The grid's status columns (flashing, reader channels, applied settings) grow to their
// longest text as the texts arrive, up to a width that leaves room for the other columns;
// a longer text is read whole in its cell's tooltip. A column is never made narrower.
#pragma once

class QTableView;
class TGridModel;

// The widest a status column grows by itself.
inline constexpr int MaxStatusColumnWidth = 320;

void FitStatusColumns(QTableView *view, TGridModel *model);
