// `cmake --install` of the build: the layout a package manager gets, and the
// program started from it finds its ressources/ in <prefix>/share/varlo.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "support/ProgramRunner.h"
#include "support/Sandbox.h"
#include "support/TestHttpServer.h"

namespace fs = boost::filesystem;

extern char** environ;

namespace {

TEST(InstallLayoutTest, InstalledProgramFindsItsRessources)
{
    ProgramRunner program;
    const std::string prefix = program.root();
    ASSERT_EQ(runCommand({"cmake", "--install", VARLO_BINARY_DIR, "--prefix", prefix}), 0);

    EXPECT_TRUE(fs::is_regular_file(prefix + "/bin/varlo"));
    EXPECT_FALSE(fs::exists(prefix + "/bin/ressources"));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/varlo/ressources/accueil.html"));
    for (int size : {16, 32, 48, 64, 128, 256})
        EXPECT_TRUE(fs::is_regular_file(prefix + "/share/icons/hicolor/" + std::to_string(size) + "x" +
                                        std::to_string(size) + "/apps/varlo.png"))
            << size;
    const std::string entry = readWholeFile(prefix + "/share/applications/varlo.desktop");
    // Store links and order files (paths or file:// addresses).
    EXPECT_NE(entry.find("\nExec=varlo %U\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/varlo;application/x-varlo-order;text/x-varlo-order;\n"),
              std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nIcon=varlo\n"), std::string::npos) << entry;
    // The desktop data beside it.
    for (const char* file : {"/share/icons/hicolor/scalable/apps/varlo.svg", "/share/mime/packages/varlo.xml",
                             "/share/metainfo/fr.varlo.downloader.metainfo.xml", "/share/man/man1/varlo.1.gz",
                             "/share/doc/varlo/copyright", "/share/doc/varlo/changelog.gz"})
        EXPECT_TRUE(fs::is_regular_file(prefix + file)) << file;

    TestHttpServer store;
    store.respond(TestHttpServer::Response::text("update=false\n"));
    program.writeHomeFile(".local/share/varlo/Preferences.ini",
                          "[preferences]\nver_140_installed=1\ndebug=1\ndebug_url_update=" + store.url("/maj/") +
                              "\ndebug_url_report=" + store.url("/suivi/") + "\n");
    program.useExecutable(prefix + "/bin/varlo");
    ASSERT_TRUE(program.start({}));
    ASSERT_TRUE(program.waitForLog("### Application successfully initialized ###", 60)) << program.log();
    EXPECT_EQ(program.log().find("Image not found"), std::string::npos) << program.log();
    EXPECT_EQ(program.terminate(SIGTERM, 30), 0);
}

// Images and the home page are found through the folder that holds ressources/,
// whatever folder the program starts in, which it leaves as it is; a missing image
// is named in the log.
TEST(InstallLayoutTest, ImagesAreFoundFromAnyWorkingDirectory)
{
    TestHttpServer store;
    store.respond(TestHttpServer::Response::text("update=false\n"));
    const struct
    {
        const char* workingDirectory;
        const char* removedImage;
    } cases[] = {{"/", nullptr}, {"/tmp", nullptr}, {"/", "ressources/moins16.png"}, {"/", "ressources/boutique.png"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.workingDirectory) + " " + (c.removedImage ? c.removedImage : "-"));
        ProgramRunner program;
        program.prepare(VARLO_BINARY_DIR);
        const std::string folder = program.root() + "/bin";
        if (c.removedImage)
            fs::remove(folder + "/" + c.removedImage);
        program.writeHomeFile(".local/share/varlo/Preferences.ini",
                              "[preferences]\nver_140_installed=1\ndebug=1\ndebug_url_update=" + store.url("/maj/") +
                                  "\ndebug_url_report=" + store.url("/suivi/") + "\n");
        program.setWorkingDirectory(c.workingDirectory);
        ASSERT_TRUE(program.start({}));
        ASSERT_TRUE(program.waitForLog("### Application successfully initialized ###", 60)) << program.log();
        const std::string log = program.log();
        if (c.removedImage)
            EXPECT_NE(log.find("Image not found: " + folder + "/" + c.removedImage), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("Image not found"), std::string::npos) << log;
        boost::system::error_code ec;
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(program.pid()) + "/cwd", ec).string(), c.workingDirectory);
        EXPECT_EQ(program.terminate(SIGTERM, 30), 0);
    }
}

}  // namespace
