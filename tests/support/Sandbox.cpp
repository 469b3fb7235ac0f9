#include "support/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "diag/ReportError.h"
#include "net/Proxy.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace fs = boost::filesystem;

void Sandbox::SetUp()
{
    fs::path root = fs::temp_directory_path() / fs::unique_path("varlo-test-%%%%-%%%%-%%%%");
    fs::create_directories(root);
    m_root = root.string();
    const char* home = std::getenv("HOME");
    m_hadHome = home != nullptr;
    if (home)
        m_oldHome = home;
    setenv("HOME", m_root.c_str(), 1);
    unsetenv("XDG_DATA_HOME");
    ReportError::setLogDirectory(wxString::FromUTF8(m_root));
}

void Sandbox::TearDown()
{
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

std::string Sandbox::path(const std::string& relative) const
{
    return (fs::path(m_root) / relative).string();
}

std::string Sandbox::writeFile(const std::string& relative, const std::string& content) const
{
    fs::path p = fs::path(m_root) / relative;
    fs::create_directories(p.parent_path());
    std::ofstream out(p.string(), std::ios::binary | std::ios::trunc);
    out << content;
    return p.string();
}

std::string Sandbox::readFile(const std::string& relative) const
{
    return readWholeFile(path(relative));
}

std::string Sandbox::logText() const
{
    ReportError::waitForReports(60000);
    return readWholeFile(path("error.log"));
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
