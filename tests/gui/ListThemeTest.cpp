// The list is readable whatever the desktop's theme: the text of a row stands out
// from the row's own background. Run once more under a dark theme
// (GTK_THEME=Adwaita:dark, see tests/CMakeLists.txt). With VARLO_SHOTS_DIR set, the
// window is saved there as main-window-<light|dark>.png.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/settings.h>
#include <wx/utils.h>

#include "WindowTestEnv.h"
#include "ui/ListCtrl.h"
#include "ui/MainWindow.h"

using namespace window_test;

namespace {

double luminance(unsigned char r, unsigned char g, unsigned char b)
{
    const auto linear = [](unsigned char c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

double contrast(double a, double b)
{
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

bool darkThemeAsked()
{
    const char* theme = getenv("GTK_THEME");
    return theme && std::string(theme).find(":dark") != std::string::npos;
}

// The screen's picture of a rectangle (ImageMagick's import of the X root window).
wxImage grab(const wxRect& rect, const std::string& file)
{
    const wxString command = wxString::Format("import -window root -crop %dx%d+%d+%d +repage %s", rect.width,
                                              rect.height, rect.x, rect.y, file);
    if (wxExecute(command, wxEXEC_SYNC) != 0)
        return wxImage();
    return wxImage(file, wxBITMAP_TYPE_PNG);
}

TEST(ListThemeTest, RowTextStandsOutFromItsBackground)
{
    app();
    if (darkThemeAsked())  // the theme did take: its list text is light
    {
        const wxColour text = wxSystemSettings::GetColour(wxSYS_COLOUR_LISTBOXTEXT);
        ASSERT_GT(luminance(text.Red(), text.Green(), text.Blue()), 0.5);
    }
    addDownload({21, "Nina Simone – Pastel Blues", "01 Be My Husband.flac", 3000, 1000, Download::PAUSED});
    addDownload({21, "Nina Simone – Pastel Blues", "02 Nobody Knows You.flac", 3000, 3000, Download::FINISHED});
    addDownload({21, "Nina Simone – Pastel Blues", "03 Ain't No Use.flac", 3000, 0, Download::WAITING});
    MainWindow* window = new MainWindow(app());
    window->SetSize(900, 400);
    window->Move(10, 10);
    window->Show();
    window->refreshDownloads(MainWindow::VIEW_EXPANDED);
    window->Raise();

    ListCtrl& list = *window->list();
    const int rowHeight = list.GetRowHeight();
    const int nameWidth = list.GetColumnWidth(0);
    // For the order row and two file rows, none selected (both background shades):
    // the best contrast of a pixel against the row's background.
    auto rowContrasts = [&](const wxImage& picture) {
        std::vector<std::pair<double, unsigned long>> found;
        for (int row = 0; row < 3; ++row)
        {
            std::map<unsigned long, int> counts;
            for (int y = row * rowHeight; y < (row + 1) * rowHeight; ++y)
                for (int x = 0; x < nameWidth; ++x)
                    ++counts[(picture.GetRed(x, y) << 16) | (picture.GetGreen(x, y) << 8) | picture.GetBlue(x, y)];
            const unsigned long background =
                std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                    return a.second < b.second;
                })->first;
            const double backgroundLuminance = luminance(background >> 16, (background >> 8) & 0xff, background & 0xff);
            double best = 1.0;
            for (int y = row * rowHeight; y < (row + 1) * rowHeight; ++y)
                for (int x = 24; x < nameWidth; ++x)  // past the fold icon
                    best = std::max(
                        best, contrast(backgroundLuminance,
                                       luminance(picture.GetRed(x, y), picture.GetGreen(x, y), picture.GetBlue(x, y))));
            found.emplace_back(best, background);
        }
        return found;
    };
    // The rows are drawn once the window is mapped and painted: look until they are.
    std::vector<std::pair<double, unsigned long>> contrasts;
    const auto shown = std::chrono::steady_clock::now();
    do
    {
        pump(100);
        const wxImage picture = grab(list.GetMainWindow()->GetScreenRect(), home() + "/rows.png");
        ASSERT_TRUE(picture.IsOk());
        contrasts = rowContrasts(picture);
    } while (std::any_of(contrasts.begin(), contrasts.end(), [](const auto& row) { return row.first < 4.5; }) &&
             std::chrono::steady_clock::now() - shown < std::chrono::seconds(15));
    for (size_t row = 0; row < contrasts.size(); ++row)
        EXPECT_GE(contrasts[row].first, 4.5) << "row " << row << " background " << std::hex << contrasts[row].second;

    if (const char* folder = getenv("VARLO_SHOTS_DIR"))
    {
        window->SetStatusText(wxString::FromUTF8("Vous utilisez la version la plus récente du Downloader Varlo"), 0);
        pump(300);
        grab(window->GetScreenRect(),
             std::string(folder) + (darkThemeAsked() ? "/main-window-dark.png" : "/main-window-light.png"));
    }
    window->Destroy();
    pump();
    clearList();
}

}  // namespace
