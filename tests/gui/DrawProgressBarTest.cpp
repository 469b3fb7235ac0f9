// The progress bar drawn into a bitmap, checked pixel by pixel.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>

#include "WindowTestEnv.h"
#include "ui/DrawProgressBar.h"

namespace {

// The toolkit session comes first: bitmaps need it.
struct Session
{
    Session() { window_test::app(); }
};

struct Canvas : Session
{
    Canvas() : bitmap(kWidth, kHeight, 24)
    {
        dc.SelectObject(bitmap);
        dc.SetBackground(*wxWHITE_BRUSH);
        dc.Clear();
        // The list's font (8 points), in which the cell hook measures the size text.
        wxFont font = *wxNORMAL_FONT;
        font.SetPointSize(8);
        dc.SetFont(font);
    }
    wxImage image()
    {
        dc.SelectObject(wxNullBitmap);
        return bitmap.ConvertToImage();
    }
    static const int kWidth = 300;
    static const int kHeight = 24;
    wxBitmap bitmap;
    wxMemoryDC dc;
};

wxColour pixel(const wxImage& image, int x, int y)
{
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
}

// Bar at (10, 2) 202 x 20: inner width 200, half 10, lowTop 2 + 20 - 10 - 1 = 11; the
// upper lines go from row 12 up, the lower ones from row 11 down, drawn in turns.
const int kX = 10, kY = 2, kW = 202, kH = 20;

TEST(DrawProgressBarTest, HalfFilledBlueThenGrey)
{
    Canvas canvas;
    DrawProgressBar(canvas.dc, kX, kY, kW, kH, 0, 50, 100);
    const wxImage image = canvas.image();
    // Filled part: x + 1 .. x + filled + 1 (filled = 100); upper half light blue.
    EXPECT_EQ(pixel(image, kX + 20, kY + 5), wxColour(113, 164, 204));
    // Lower half: mid - j * (mid - light) / 9, row 15 is j = 4; the bottom row is light.
    EXPECT_EQ(pixel(image, kX + 20, 15), wxColour(105, 153, 190));
    EXPECT_EQ(pixel(image, kX + 20, 20), wxColour(113, 164, 204));
    // Empty part: grey 240 above, 208 next to the middle below.
    EXPECT_EQ(pixel(image, kX + 180, kY + 5), wxColour(240, 240, 240));
    EXPECT_EQ(pixel(image, kX + 180, 15), wxColour(222, 222, 222));
    // Outlines: border colour along the filled part, grey 193 along the rest.
    EXPECT_EQ(pixel(image, kX + 20, kY), wxColour(91, 131, 164));
    EXPECT_EQ(pixel(image, kX + 180, kY), wxColour(193, 193, 193));
    // Nothing left of the bar.
    EXPECT_EQ(pixel(image, kX - 2, kY + 5), *wxWHITE);
}

// Suspended or failed: full and red whatever the count, with the real percentage.
TEST(DrawProgressBarTest, SuspendedFullRedWithRealPercentage)
{
    Canvas canvas;
    DrawProgressBar(canvas.dc, kX, kY, kW, kH, 1, 10, 100);
    const wxImage image = canvas.image();
    EXPECT_EQ(pixel(image, kX + 20, kY + 5), wxColour(203, 113, 113));
    EXPECT_EQ(pixel(image, kX + 190, kY + 5), wxColour(203, 113, 113));
    EXPECT_EQ(pixel(image, kX + 190, kY), wxColour(164, 91, 91));
    // "10%" in white over red somewhere in the middle.
    bool white = false;
    for (int x = kX + 80; x < kX + 120; ++x)
        for (int y = kY + 3; y < kY + kH - 3; ++y)
            white = white || pixel(image, x, y) == *wxWHITE;
    EXPECT_TRUE(white);
}

TEST(DrawProgressBarTest, EmptyAtZeroAndSizesAbove4GiB)
{
    Canvas canvas;
    DrawProgressBar(canvas.dc, kX, kY, kW, kH, 0, 0, 0);
    wxImage image = canvas.image();
    EXPECT_EQ(pixel(image, kX + 3, kY + 5), wxColour(240, 240, 240));
    EXPECT_EQ(pixel(image, kX + 3, kY), wxColour(193, 193, 193));

    // 5 GB of 6 GB: 5/6 of 200 = 166 pixels filled, not a 32-bit wrap.
    Canvas big;
    DrawProgressBar(big.dc, kX, kY, kW, kH, 0, 5000000000ULL, 6000000000ULL);
    image = big.image();
    EXPECT_EQ(pixel(image, kX + 160, kY + 5), wxColour(113, 164, 204));
    EXPECT_EQ(pixel(image, kX + 175, kY + 5), wxColour(240, 240, 240));
}

// The cell hook: bar right of the first 60 pixels, text cut to the size text; a
// cell of 72 pixels or less gets no bar.
TEST(DrawProgressBarTest, CellHookGeometryAndNarrowCell)
{
    Canvas canvas;
    wxString text = "12.3 Mo|050/100";
    DrawProgressBar(canvas.dc, 0, 0, 200, 24, text);
    EXPECT_EQ(text, "12.3 Mo");
    wxImage image = canvas.image();
    // Bar rectangle (60, 2, 133, 20).
    EXPECT_EQ(pixel(image, 59, 7), *wxWHITE);
    EXPECT_EQ(pixel(image, 62, 7), wxColour(113, 164, 204));
    EXPECT_EQ(pixel(image, 190, 7), wxColour(240, 240, 240));

    Canvas narrow;
    text = "12.3 Mo|050/100";
    DrawProgressBar(narrow.dc, 0, 0, 72, 24, text);
    EXPECT_EQ(text, "12.3 Mo");
    image = narrow.image();
    for (int x = 0; x < Canvas::kWidth; ++x)
        ASSERT_EQ(pixel(image, x, 7), *wxWHITE) << x;

    // Texts without the encoding are left alone.
    for (const char* plain : {"Terminé", "a|b", ""})
    {
        wxString unchanged = wxString::FromUTF8(plain);
        DrawProgressBar(narrow.dc, 0, 0, 200, 24, unchanged);
        EXPECT_EQ(unchanged, wxString::FromUTF8(plain));
    }
}

// First column of row y, from x on, whose pixel is not white; -1 when none.
int firstInk(const wxImage& image, int x, int y)
{
    for (; x < image.GetWidth(); ++x)
        if (pixel(image, x, y) != *wxWHITE)
            return x;
    return -1;
}

// A size text wider than the first 60 pixels (5200.0 Mo, 52000.0 Mo) moves the bar
// right: the text, drawn where the list draws it, and the bar never share a pixel
// column, whatever the cell's width. A cell too narrow for both keeps the text alone.
TEST(DrawProgressBarTest, WideSizeTextPushesTheBarRight)
{
    struct Row
    {
        const char* text;
        int width;
    };
    const Row rows[] = {
        {"12.3 Mo|050/100", 130},
        {"5200.0 Mo|02000000000/5452595200", 130},
        {"52000.0 Mo|02000000000/54525952000", 130},
        {"5200.0 Mo|12000000000/5452595200", 90},
        {"5200.0 Mo|12000000000/5452595200", 75},
        {"5200.0 Mo|02000000000/5452595200", 60},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.text) + " in " + std::to_string(row.width));
        Canvas canvas;
        wxString text = row.text;
        DrawProgressBar(canvas.dc, 0, 0, row.width, 24, text);
        wxCoord tw = 0, th = 0;
        canvas.dc.GetTextExtent(text, &tw, &th);
        const int textEnd = kCellTextInset + tw;
        const wxImage bar = canvas.image();
        const int barStart = firstInk(bar, 0, 12);
        if (barStart < 0)
        {
            // No bar: the cell is too narrow for text and bar side by side.
            EXPECT_LE(row.width - 7 - std::max(60, textEnd + 4), 5);
            continue;
        }
        EXPECT_GT(barStart, textEnd) << "text ends at " << textEnd;
        EXPECT_GE(barStart, 60);
        // The bar keeps its right edge, 7 pixels inside the cell.
        EXPECT_EQ(firstInk(bar, row.width - 7, 12), -1);
        EXPECT_NE(pixel(bar, row.width - 8, 2), *wxWHITE);
        // The text drawn as the list draws it lands left of the bar.
        Canvas both;
        wxString again = row.text;
        DrawProgressBar(both.dc, 0, 0, row.width, 24, again);
        both.dc.SetTextForeground(*wxBLACK);
        both.dc.DrawText(again, kCellTextInset, (24 - th) / 2);
        const wxImage drawn = both.image();
        for (int y = 0; y < 24; ++y)
            for (int x = barStart; x < row.width; ++x)
                ASSERT_EQ(pixel(drawn, x, y), pixel(bar, x, y)) << "text over the bar at " << x << "," << y;
    }
}

}  // namespace
