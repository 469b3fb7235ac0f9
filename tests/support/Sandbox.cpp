#include "support/Sandbox.h"

#include <fstream>

#include <boost/filesystem.hpp>

#include "diag/ReportError.h"

namespace fs = boost::filesystem;

void Sandbox::SetUp()
{
    m_sandbox.reset(new SettingsSandbox("varlo-test"));
    m_root = m_sandbox->root();
}

void Sandbox::TearDown()
{
    m_sandbox.reset();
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
