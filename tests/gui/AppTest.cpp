// The application object outside its main loop.
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/DLApp.h"

namespace {

TEST(AppTest, VersionNumberAndText)
{
    EXPECT_EQ(DLApp::getVersion(), 10404000u);
    EXPECT_EQ(DLApp::getVersionString(DLApp::getVersion()), "1.4.4");
    EXPECT_EQ(DLApp::getVersionString(21203000), "2.12.3");
    EXPECT_EQ(DLApp::getNom(), "Downloader Varlo");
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
