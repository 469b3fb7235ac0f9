#include "support/SettingsSandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "diag/ReportError.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace fs = boost::filesystem;

SettingsSandbox::SettingsSandbox(const std::string& name)
{
    const fs::path root = fs::temp_directory_path() / fs::unique_path(name + "-%%%%-%%%%-%%%%");
    fs::create_directories(root);
    m_root = root.string();
    const char* home = std::getenv("HOME");
    m_hadHome = home != nullptr;
    if (home)
        m_oldHome = home;
    setenv("HOME", m_root.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ReportError::setLogDirectory(wxString::FromUTF8(m_root));
    m_open = true;
}

SettingsSandbox::~SettingsSandbox()
{
    close();
}

void SettingsSandbox::close()
{
    if (!m_open)
        return;
    m_open = false;
    ReportError::waitForReports(60000);
    Singleton<Preferences>::destroy();
    Singleton<Proxy>::destroy();
    ReportError::waitForReports(60000);
    ReportError::setLogDirectory(wxString());
    if (m_hadHome)
        setenv("HOME", m_oldHome.c_str(), 1);
    else
        unsetenv("HOME");
    boost::system::error_code ignored;
    fs::remove_all(m_root, ignored);
}

std::string SettingsSandbox::path(const std::string& relative) const
{
    return (fs::path(m_root) / relative).string();
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
