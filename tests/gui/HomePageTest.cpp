// The home page in the web view: painted at once from its local file, painted
// again where a dialog covered it, and whole (it fits, or it has a scroll bar to
// reach the rest).
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <wx/utils.h>
#include <wx/webview.h>

#include "WindowTestEnv.h"
#include "ui/DialogError.h"
#include "ui/MainWindow.h"

using namespace window_test;

namespace {

// The screen's picture of a rectangle (ImageMagick's import of the X root window).
wxImage grab(const wxRect& rect)
{
    const std::string file = home() + "/page.png";
    const wxString command = wxString::Format("import -window root -crop %dx%d+%d+%d +repage %s", rect.width,
                                              rect.height, rect.x, rect.y, file);
    if (wxExecute(command, wxEXEC_SYNC) != 0)
        return wxImage();
    return wxImage(file, wxBITMAP_TYPE_PNG);
}

// Pixels of the page's purple header in a band of the picture.
int headerPixels(const wxImage& picture, int top, int bottom)
{
    int count = 0;
    for (int y = top; y < bottom && y < picture.GetHeight(); ++y)
        for (int x = 0; x < picture.GetWidth(); ++x)
        {
            const int r = picture.GetRed(x, y), g = picture.GetGreen(x, y), b = picture.GetBlue(x, y);
            if (r >= 0x60 && r <= 0x90 && g >= 0x28 && g <= 0x55 && b >= 0x90 && b <= 0xc0)
                ++count;
        }
    return count;
}

class HomePageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        app();
        m_window = new MainWindow(app());
        m_window->SetSize(710, 480);
        m_window->Move(10, 10);
    }
    void TearDown() override
    {
        m_window->Destroy();
        pump();
    }
    wxWindow& page() const { return *m_window->FindWindow("webkitctrl"); }
    MainWindow* m_window = nullptr;
};

TEST_F(HomePageTest, PaintsAtOnceRepaintsAfterADialogAndScrolls)
{
    // Shown as soon as it is loaded (the engine's start-up, a second or more on a busy
    // machine, comes before and is not ours to shorten).
    const auto shown = std::chrono::steady_clock::now();
    auto loaded = shown;
    bool wasLoaded = false;
    page().Bind(wxEVT_WEBVIEW_LOADED, [&](wxWebViewEvent& event) {
        loaded = std::chrono::steady_clock::now();
        wasLoaded = true;
        event.Skip();
    });
    m_window->Show();
    wxRect area;
    int header = 0;
    while (std::chrono::steady_clock::now() - shown < std::chrono::seconds(10))
    {
        pump(50);
        area = page().GetScreenRect();
        header = headerPixels(grab(area), 0, 40);
        if (header > area.width * 20)
            break;
    }
    const auto painted = std::chrono::steady_clock::now() - shown;
    ASSERT_GT(header, area.width * 20) << "the page never painted";
    ASSERT_TRUE(wasLoaded);
    const long long loadedMs = std::chrono::duration_cast<std::chrono::milliseconds>(loaded - shown).count();
    const long long paintedMs = std::chrono::duration_cast<std::chrono::milliseconds>(painted).count();
    // Each picture taken costs 0.1 to 0.3 s on a busy machine. Before, the page came
    // 2 to 4 s after its load there.
    EXPECT_LT(paintedMs - loadedMs, 1500) << "loaded after " << loadedMs << " ms, painted after " << paintedMs;

    // A dialog over the page, closed: the page shows again where it was.
    DialogError* dialog = new DialogError(m_window, "Commande illisible", "Contacter le service client",
                                          "https://www.varlo.fr/aide/contact", "Downloader Varlo");
    dialog->Move(area.x, area.y);
    dialog->Show();
    pump(500);
    dialog->Destroy();
    const auto closed = std::chrono::steady_clock::now();
    int again = 0;
    while (std::chrono::steady_clock::now() - closed < std::chrono::seconds(10))
    {
        pump(50);
        again = headerPixels(grab(area), 0, 40);
        if (again > area.width * 20)
            break;
    }
    EXPECT_GT(again, area.width * 20) << "the page was not painted again";

    // Longer than the window is high: a scroll bar on the right edge of the page.
    const wxImage picture = grab(area);
    int thumb = 0;
    for (int y = 0; y < picture.GetHeight(); ++y)
        for (int x = picture.GetWidth() - 10; x < picture.GetWidth(); ++x)
            if (picture.GetRed(x, y) == 0xc9 && picture.GetGreen(x, y) == 0xb5 && picture.GetBlue(x, y) == 0xdd)
                ++thumb;
    EXPECT_GT(thumb, 6 * 40) << "no scroll bar";
}

}  // namespace
