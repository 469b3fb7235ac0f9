#include "desktop/Flash.h"

#include <fstream>

#include <boost/filesystem.hpp>
#include <wx/utils.h>

#include "storage/Version.h"
#include "diag/ReportError.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace fs = boost::filesystem;

const char* const VERSION_COOKIE = "DownloaderVersion";
const char* const DOWN_MSG_COOKIE = "DownloaderDownMessage";
const char* const MESSAGE_START = "<<<<";
const char* const MESSAGE_END = ">>>>";

namespace {

void put16(std::string& out, size_t value)
{
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

}  // namespace

fs::path Flash::lsoRoot()
{
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty())
        home = wxGetHomeDir();
    return fs::path(std::string(home.utf8_str())) / ".macromedia" / "Flash_Player" / "#SharedObjects";
}

std::string Flash::sharedObject(const std::string& name, const std::string& value)
{
    // Every length is written in 16 bits: what does not fit is refused, never cut.
    if (29 + name.size() + value.size() > 0xFFFF)
        return std::string();
    std::string out("\x00\xBF", 2);
    // Length of the rest of the file; only its low 16 bits are written.
    out += std::string(2, '\0');
    put16(out, 29 + name.size() + value.size());
    out += "TCSO";
    out += std::string("\x00\x04\x00\x00\x00\x00", 6);
    put16(out, name.size());
    out += name;
    out += std::string(4, '\0');  // AMF0
    put16(out, 7);
    out += "content";
    out += '\x02';  // AMF0 string
    put16(out, value.size());
    out += value;
    out += '\0';
    return out;
}

bool Flash::messageIn(const std::string& bytes, std::string& message)
{
    const size_t start = bytes.find(MESSAGE_START);
    const size_t end = bytes.find(MESSAGE_END);
    if (start == std::string::npos || end == std::string::npos || start >= end)
        return false;
    const size_t from = start + std::string(MESSAGE_START).size();
    if (from > end)
        return false;
    message = bytes.substr(from, end - from);
    return true;
}

bool Flash::getLsoPaths(std::vector<fs::path>& folders)
{
    const fs::path root = lsoRoot();
    LOG_DEBUG(wxString::Format("Check if LSO root path exists : %s", wxString::FromUTF8(root.string())));
    folders.clear();
    boost::system::error_code error;
    if (!fs::is_directory(root, error))
    {
        LOG_DEBUG("LSO root path doesn't exist");
        return false;
    }
    LOG_DEBUG("Iterate through LSO subdirectories");
    try
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(root))
        {
            if (!fs::is_directory(entry.status()))
                continue;
            for (const fs::directory_entry& inner : fs::directory_iterator(entry.path()))
            {
                if (fs::is_directory(inner.status()))
                {
                    folders.push_back(entry.path());
                    break;
                }
            }
        }
    }
    catch (const fs::filesystem_error&)
    {}
    return !folders.empty();
}

bool Flash::getVarloLsoPaths(std::vector<fs::path>& folders)
{
    LOG_DEBUG("Call getLsoPaths()");
    if (!getLsoPaths(folders))
        return false;
    const std::string domain(Singleton<Preferences>::inst()->getFlashDomain().utf8_str());
    // A domain is one folder name: nothing that could leave the Flash folders.
    if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos)
        return false;
    try
    {
        for (fs::path& folder : folders)
        {
            folder /= domain;
            LOG_DEBUG(
                wxString::Format("Create Varlo LSO path if not existing : %s", wxString::FromUTF8(folder.string())));
            if (!fs::exists(folder) && !fs::create_directory(folder))
                return false;
        }
    }
    catch (const fs::filesystem_error&)
    {
        return false;
    }
    return true;
}

bool Flash::writeAppVersion()
{
    return writeString(VERSION_COOKIE, wxString::Format("%d", static_cast<int>(kVersionNumber)));
}

bool Flash::writeString(const wxString& name, const wxString& value)
{
    LOG_DEBUG(wxString::Format("Write Flash string cookie : %s = %s", name, value));
    LOG_DEBUG("Write cookie data in buffer");
    const std::string image = sharedObject(std::string(name.utf8_str()), std::string(value.utf8_str()));
    if (image.empty())
        return false;
    std::vector<fs::path> folders;
    LOG_DEBUG("Call getVarloLsoPaths()");
    if (!getVarloLsoPaths(folders))
        return false;
    LOG_DEBUG(wxString::Format("%d Varlo LSO path(s) found", static_cast<int>(folders.size())));
    bool ok = false;
    for (const fs::path& folder : folders)
    {
        const wxString file = wxString::FromUTF8((folder / (std::string(name.utf8_str()) + ".sol")).string());
        LOG_DEBUG(wxString::Format("Write flash cookie in file : %s", file));
        const bool written = filePutContents(file, image.data(), static_cast<int>(image.size()));
        ok = ok || written;
        LOG_DEBUG(
            wxString::Format("Flash cookie written : bytes = %d, ok = %d", static_cast<int>(image.size()), ok ? 1 : 0));
    }
    return ok;
}

bool Flash::readMessage(wxString& message)
{
    std::vector<fs::path> folders;
    if (!getVarloLsoPaths(folders))
        return false;
    bool found = false;
    try
    {
        for (const fs::path& folder : folders)
        {
            const fs::path file = folder / (std::string(DOWN_MSG_COOKIE) + ".sol");
            if (!found)
            {
                // A message is a store link: only the first megabyte is looked at.
                std::ifstream in(file.string(), std::ios::binary);
                std::string bytes(1024 * 1024, '\0'), text;
                in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
                bytes.resize(static_cast<size_t>(in.gcount()));
                if (messageIn(bytes, text))
                {
                    message = wxString::FromUTF8(text);
                    found = true;
                }
            }
            if (fs::exists(file))
                fs::remove(file);
        }
    }
    catch (const fs::filesystem_error&)
    {}
    return found;
}
