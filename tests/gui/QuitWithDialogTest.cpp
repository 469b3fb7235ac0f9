// A quit request from the system while a modal dialog waits for the user: the
// dialog ends as cancelled and the program quits at once, saving its list.
#include <signal.h>

#include <chrono>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/ScreenWindows.h"

namespace fs = boost::filesystem;

namespace {

TEST(QuitWithDialogTest, SigtermEndsTheErrorDialogAndQuits)
{
    ProgramRunner program;
    program.prepare(VARLO_BINARY_DIR);
    program.writeHomeFile(".local/share/varlo/Preferences.ini", "[preferences]\nver_140_installed=1\n");
    // An order without any file: the program says so in an error dialog.
    program.writeHomeFile("empty.vlot", "[commande]\nnumero=5\nnom=Vide\n");
    ASSERT_TRUE(program.start({program.home() + "/empty.vlot"}));
    ASSERT_TRUE(program.waitForLog(";2303;", 60)) << program.log();
    // The error dialog is on the screen: the program waits in it for the user.
    ASSERT_FALSE(screen::waitForWindow("Erreur", screen::Role::Dialog, std::chrono::seconds(30)).empty());

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(program.terminate(SIGTERM, 30), 0) << program.log();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    EXPECT_LT(seconds.count(), 15);  // not waiting for a click
    const std::string log = program.log();
    EXPECT_NE(log.find("### Application stopped ###"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(program.home() + "/.local/share/varlo/Downloads.ini"));
}

}  // namespace
