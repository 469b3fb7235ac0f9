#include "desktop/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>

#include <wx/utils.h>

#include "storage/FileUtils.h"

const char* const IPC_TOPIC = "ADD_VLO";

namespace {

bool fitsSocketAddress(const wxString& path)
{
    std::string utf8;
    conv(utf8, path);
    return !utf8.empty() && utf8.size() < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

wxString instanceServiceName(const wxString& settingsFolder)
{
    const wxString inFolder = settingsFolder + "/DL.sock";
    if (fitsSocketAddress(inFolder))
        return inFolder;

    // A long settings folder: a per-user runtime folder, named after the folder so
    // that two settings folders never share a channel.
    wxString runtime;
    if (!wxGetEnv("XDG_RUNTIME_DIR", &runtime) || runtime.empty())
        return wxString();
    char hash[32];
    std::snprintf(hash, sizeof hash, "%016zx", std::hash<std::string>()(std::string(settingsFolder.utf8_str())));
    const wxString inRuntime = runtime + "/varlo-DL-" + hash + ".sock";
    return fitsSocketAddress(inRuntime) ? inRuntime : wxString();
}

InstanceLock::~InstanceLock()
{
    release();
}

void InstanceLock::release()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

bool InstanceLock::acquire(const wxString& settingsFolder)
{
    if (m_fd >= 0)
        return true;
    m_openError = 0;
    createDirectory(settingsFolder);
    std::string path;
    conv(path, settingsFolder + "/varlo.lock");
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
    {
        m_openError = errno;
        return false;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0)
    {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}
