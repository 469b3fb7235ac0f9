#pragma once

#include <cstdint>

#include <wx/dc.h>
#include <wx/string.h>

// The list draws a cell's text this far from the cell's left edge.
constexpr int kCellTextInset = 4;

// The "Avancement" cell: its text encodes the size text and the bar as
// "<size text>|<colour index><bytes received>/<total size>". The cell hook draws
// the bar right of the first 60 pixels and cuts the text down to the size text.
// A size text wider than those pixels (in the dc's font) moves the bar's left
// edge right, so that the two never overlap. A text without "|" or "/" is left alone.
void DrawProgressBar(wxDC& dc, int x, int y, int width, int height, wxString& text);

// The bar itself: colour index 0 blue, 1 red (suspended or failed: always full,
// with the real percentage printed). Nothing is drawn when w <= 5.
void DrawProgressBar(wxDC& dc, int x, int y, int w, int h, int colourIndex, uint64_t numerator, uint64_t denominator);
