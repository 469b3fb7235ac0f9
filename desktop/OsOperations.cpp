#include "desktop/OsOperations.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "storage/FileUtils.h"

extern char** environ;

bool spawnDetached(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return false;
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return false;
    // xdg-open may wait for the program it opens: reap it without blocking the caller.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

namespace {

bool xdgOpen(const wxString& target)
{
    std::string utf8;
    conv(utf8, target);
    // "--" is not understood by xdg-open; a target starting with "-" would be an option.
    if (utf8.empty() || utf8[0] == '-')
        return false;
    return spawnDetached({"xdg-open", utf8});
}

}  // namespace

bool openFinder(const wxString& folder)
{
    return xdgOpen(folder);
}

bool launchDefaultBrowser(const wxString& url)
{
    return xdgOpen(url);
}
