// The process table read from /proc: a running browser is found by its name.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "desktop/OsOperations.h"
#include "support/Sandbox.h"

namespace fs = boost::filesystem;

extern char** environ;

namespace {

class ProcessLookupTest : public Sandbox
{
protected:
    void TearDown() override
    {
        for (pid_t pid : m_children)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        Sandbox::TearDown();
    }

    // Runs "sleep" under another name (its process name becomes that name).
    pid_t runAs(const std::string& name)
    {
        const std::string copy = path("bin/" + name);
        fs::create_directories(path("bin"));
        fs::copy_file("/bin/sleep", copy, fs::copy_option::overwrite_if_exists);
        std::string seconds = "60";
        char* argv[] = {const_cast<char*>(copy.c_str()), &seconds[0], nullptr};
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, copy.c_str(), nullptr, nullptr, argv, environ), 0);
        m_children.push_back(pid);
        // Wait until the kernel shows the new name.
        for (int i = 0; i < 100; ++i)
        {
            bool found = false;
            int found_pid = 0;
            if (isProcessLaunched(wxString::FromUTF8(name), found, found_pid) && found)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return pid;
    }

    std::vector<pid_t> m_children;
};

TEST_F(ProcessLookupTest, FindsAProcessByTheEndOfItsNameIgnoringCase)
{
    // The process table is the machine's: a name of this run's own (no browser's
    // name, which the browser test below runs at the same time), within the 15
    // characters the kernel keeps.
    const std::string tag = std::to_string(getpid() % 100000);
    const pid_t pid = runAs("my-Lookup" + tag);
    bool found = false;
    int foundPid = 0;
    ASSERT_TRUE(isProcessLaunched(wxString::FromUTF8("LOOKUP" + tag), found, foundPid));
    EXPECT_TRUE(found);
    EXPECT_EQ(foundPid, pid);
    wxString path;
    ASSERT_TRUE(findProcessFullpath(pid, path));
    EXPECT_EQ(path, wxString::FromUTF8(this->path("bin/my-Lookup" + tag)));

    ASSERT_TRUE(isProcessLaunched("no-such-program-xyz", found, foundPid));
    EXPECT_FALSE(found);
    EXPECT_FALSE(findProcessFullpath(999999999, path));
}

TEST_F(ProcessLookupTest, ABrowserIsChosenOnlyWhenOneOrThreeRun)
{
    wxString path;
    EXPECT_FALSE(findLaunchedBrowser(path));  // none (this machine runs no browser)
    runAs("firefox-bin");
    ASSERT_TRUE(findLaunchedBrowser(path));
    EXPECT_EQ(path, wxString::FromUTF8(this->path("bin/firefox-bin")));
    runAs("Safari");
    EXPECT_FALSE(findLaunchedBrowser(path));  // two: no choice
}

TEST_F(ProcessLookupTest, FocusIsOnlyForOurOwnWindow)
{
    int raised = 0;
    setFocusHandler([&] {
        ++raised;
        return true;
    });
    EXPECT_TRUE(setFocusToPid(static_cast<int>(getpid())));
    EXPECT_FALSE(setFocusToPid(1));
    EXPECT_EQ(raised, 1);
    setFocusHandler(nullptr);
    EXPECT_FALSE(setFocusToPid(static_cast<int>(getpid())));
}

// A program started for the desktop (xdg-open, a browser) gets the standard three
// descriptors only, even one of ours opened without close-on-exec.
TEST_F(ProcessLookupTest, SpawnedProgramsGetOnlyTheStandardDescriptors)
{
    const std::string copy = path("bin/fdprobe");
    fs::create_directories(path("bin"));
    fs::copy_file("/bin/sleep", copy, fs::copy_option::overwrite_if_exists);
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 3);
    ASSERT_TRUE(spawnDetached({copy, "60"}));
    ::close(inheritable);
    bool found = false;
    int pid = 0;
    for (int i = 0; i < 100 && !found; ++i)
    {
        isProcessLaunched("fdprobe", found, pid);
        if (!found)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(found);
    std::vector<std::string> descriptors;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        descriptors.push_back(entry.path().filename().string());
    std::sort(descriptors.begin(), descriptors.end());
    kill(pid, SIGKILL);  // spawnDetached's own thread reaps it
    EXPECT_EQ(descriptors, (std::vector<std::string>{"0", "1", "2"}));
}

// The one rule for addresses a store page may hand to the browser.
TEST(WebAddressTest, HttpAndHttpsOnly)
{
    const std::pair<const char*, bool> cases[] = {
        {"http://store.example/a", true},  {"https://store.example/", true},
        {"HTTPS://store.example/", true},  {"http://", false},
        {"file:///etc/passwd", false},     {"javascript:alert(1)", false},
        {"ftp://store.example/", false},   {"mailto:a@b.example", false},
        {" http://store.example/", false}, {"http://a b.example/", false},
        {"http://a.example/\n", false},    {"httpx://a.example/", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isWebAddress(c.first), c.second) << c.first;
}

}  // namespace
