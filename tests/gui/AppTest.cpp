// The application object outside its main loop.
#include <stdexcept>

#include <gtest/gtest.h>

#include "gui/DLApp.h"

namespace {

TEST(AppTest, VersionNumberAndText)
{
    EXPECT_EQ(DLApp::getVersion(), 10404000u);
    EXPECT_EQ(DLApp::getVersionString(DLApp::getVersion()), "1.4.4");
    EXPECT_EQ(DLApp::getVersionString(21203000), "2.12.3");
    EXPECT_EQ(DLApp::getNom(), "Downloader Varlo");
}

TEST(AppTest, UpdateCheckAddressForms)
{
    struct Case
    {
        const char* urlTemplate;
        const char* expected;
    };
    const Case cases[] = {
        {"http://www.varlo.fr/suivi/maj_gestionnaire_telechargements/num_version=%u/os_version=%s",
         "http://www.varlo.fr/suivi/maj_gestionnaire_telechargements/num_version=10404000/os_version=Linux"},
        {"http://staging/maj", "http://staging/maj/num_version=10404000/os_version=Linux"},
        {"http://staging/maj/", "http://staging/maj/num_version=10404000/os_version=Linux"},
        // A template from Preferences.ini is filled, never used as a format.
        {"http://s/%s/%n/%s", "http://s/Linux/%n/%s"},
        {"http://s/os=%s&v=%u", "http://s/os=Linux&v=10404000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SelfUpdate::updateCheckUrl(c.urlTemplate, DLApp::getVersion()), c.expected) << c.urlTemplate;
}

// A worker that cannot start throws an int from an event handler: the main loop
// must go on. Anything else is not ours to swallow.
TEST(AppTest, MainLoopSwallowsIntegerExceptionsOnly)
{
    DLApp app;
    try
    {
        throw 1;
    }
    catch (...)
    {
        EXPECT_TRUE(app.OnExceptionInMainLoop());
    }
    try
    {
        throw std::runtime_error("boom");
    }
    catch (...)
    {
        EXPECT_THROW(app.OnExceptionInMainLoop(), std::runtime_error);
    }
}

}  // namespace
