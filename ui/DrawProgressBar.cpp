#include "ui/DrawProgressBar.h"

#include <algorithm>

#include <wx/brush.h>
#include <wx/pen.h>

namespace {

// Between the end of the size text and the bar.
constexpr int kBarGap = 4;

struct BarColours
{
    wxColour light;
    wxColour mid;
    wxColour border;
};

const BarColours& barColours(int colourIndex)
{
    static const BarColours normal{wxColour(113, 164, 204), wxColour(100, 145, 180), wxColour(91, 131, 164)};
    static const BarColours suspended{wxColour(203, 113, 113), wxColour(181, 99, 99), wxColour(164, 91, 91)};
    return colourIndex == 1 ? suspended : normal;
}

uint64_t readNumber(const wxString& text)
{
    unsigned long long value = 0;
    return text.ToULongLong(&value) ? value : 0;
}

void line(wxDC& dc, const wxColour& colour, int x1, int x2, int y)
{
    dc.SetPen(wxPen(colour, 1, wxPENSTYLE_SOLID));
    dc.DrawLine(x1, y, x2, y);
}

// mid - (j * (mid - light)) / (half - 1), per channel, truncated toward zero.
unsigned char shade(unsigned char mid, unsigned char light, int j, int steps)
{
    return static_cast<unsigned char>(mid - (j * (mid - light)) / steps);
}

}  // namespace

void DrawProgressBar(wxDC& dc, int x, int y, int width, int height, wxString& text)
{
    const int bar = text.Find('|');
    if (bar == wxNOT_FOUND || text.Find('/') == wxNOT_FOUND)
        return;
    const wxString head = text.Left(bar);
    const wxString tail = text.Mid(bar + 1);
    long colourIndex = 0;
    if (!tail.Left(1).ToLong(&colourIndex))
        colourIndex = 0;
    const wxString rest = tail.Mid(1);
    const uint64_t numerator = readNumber(rest.BeforeFirst('/'));
    const uint64_t denominator = readNumber(rest.AfterFirst('/'));
    // The bar keeps its right edge; its left edge leaves room for the size text
    // ("5200.0 Mo" is wider than the 60 pixels in most fonts) and a small gap.
    wxCoord textWidth = 0;
    if (!head.empty())
        dc.GetTextExtent(head, &textWidth, nullptr);
    const int left = std::max(60, kCellTextInset + static_cast<int>(textWidth) + kBarGap);
    DrawProgressBar(dc, x + left, y + 2, width - 7 - left, height - 4, static_cast<int>(colourIndex), numerator,
                    denominator);
    text = head;
}

void DrawProgressBar(wxDC& dc, int x, int y, int w, int h, int colourIndex, uint64_t numerator, uint64_t denominator)
{
    if (w <= 5)
        return;
    const int inner = w - 2;
    int filled = 0;
    if (colourIndex == 1)
        filled = inner;
    else if (denominator != 0)
    {
        // Sizes above 4 GiB: the product of a width and a byte count needs more than 64 bits.
        const unsigned __int128 share = static_cast<unsigned __int128>(inner) * numerator / denominator;
        filled = share > static_cast<unsigned __int128>(inner) ? inner : static_cast<int>(share);
    }
    const BarColours& colours = barColours(colourIndex);

    const int half = (h + 1) / 2;
    const int lowTop = y + h - half - 1;
    const int steps = std::max(half - 1, 1);
    if (h > 2)
    {
        for (int i = 0; i < half; ++i)
        {
            line(dc, wxColour(240, 240, 240), x + filled + 1, x + w - 1, y + half - i);
            const unsigned char g = static_cast<unsigned char>(208 + (32 * i) / steps);
            line(dc, wxColour(g, g, g), x + filled + 1, x + w - 1, lowTop + i);
        }
    }
    if (filled != 0 && h > 2)
    {
        for (int j = 0; j < half; ++j)
        {
            line(dc, colours.light, x + 1, x + filled + 1, y + half - j);
            const wxColour& mid = colours.mid;
            const wxColour& light = colours.light;
            line(dc,
                 wxColour(shade(mid.Red(), light.Red(), j, steps), shade(mid.Green(), light.Green(), j, steps),
                          shade(mid.Blue(), light.Blue(), j, steps)),
                 x + 1, x + filled + 1, lowTop + j);
        }
    }

    const double percent =
        denominator == 0 ? 0.0 : static_cast<double>(numerator) * 100.0 / static_cast<double>(denominator);
    const wxString label = wxString::Format("%.0f%%", percent);
    wxCoord tw = 0, th = 0;
    dc.GetTextExtent(label, &tw, &th);
    const int tx = x + w / 2 - tw / 2;
    const int ty = y + h / 2 - th / 2;
    dc.SetBrush(*wxTRANSPARENT_BRUSH);

    dc.SetClippingRegion(x + 1, y, filled + 1, h);
    dc.SetTextForeground(*wxWHITE);
    dc.DrawText(label, tx, ty);
    if (filled > 0)
    {
        dc.SetPen(wxPen(colours.border, 1, wxPENSTYLE_SOLID));
        dc.DrawRectangle(x + 1, y, w - 1, h);
    }
    dc.DestroyClippingRegion();

    dc.SetClippingRegion(x + filled + 1, y, w - filled - 1, h);
    dc.SetTextForeground(*wxBLACK);
    dc.DrawText(label, tx, ty);
    if (filled < inner)
    {
        dc.SetPen(wxPen(wxColour(193, 193, 193), 1, wxPENSTYLE_SOLID));
        dc.DrawRectangle(x + 1, y, w - 1, h);
    }
    dc.DestroyClippingRegion();
}
