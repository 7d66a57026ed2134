// Grid layout: up to 32 cells in up to 8 columns and 16 rows inside the current container. The
// caller declares the columns, adds cells with a drawing callback each; endGrid measures every
// cell in a measure pass, sizes the rows to the tallest content, draws each cell's skin and runs
// each callback in its place. Also the wrap test of a flowing row and the separator line.
#pragma once
#include "ui/context.h"

enum { GRID_COLUMNS_MAX = 8, GRID_ROWS_MAX = 16, GRID_CELLS_MAX = 32 };

struct GridCellDesc {
  int column, row;
  int columnSpan, rowSpan;
  int alignX, alignY;  // 0 start, 1 centre, 2 end
  float margin;        // inner margin of the cell
};

typedef void (*GridCellFn)(Context *ctx, void *user);

// Opens a grid in the current container (one at a time: a second is warned about once and
// ignored). Widths may be null; a width of 0 or less makes the column flexible.
void beginGrid(Context *ctx, const float *columnWidths, int columns, int rows);
// Adds a cell; ignored without an open grid, a description or a callback, or past 32 cells.
void gridCell(Context *ctx, const GridCellDesc *desc, GridCellFn callback, void *user);
// Lays out and draws the grid and closes it. The cells are run from a copy, so a callback may open
// a grid of its own; a measure pass that cannot start leaves the grid undrawn for the frame.
void endGrid(Context *ctx);
// In a row: moves to the next line when an item of itemWidth no longer fits; 1 when it wrapped.
int containerWrap(Context *ctx, float available, float itemWidth);
// A two-pixel separator along the open container, then past it.
void containerSeparator(Context *ctx);
