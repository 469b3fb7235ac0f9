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

}  // namespace
