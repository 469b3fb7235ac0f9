#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <wx/string.h>

extern const char* const VERSION_COOKIE;
extern const char* const DOWN_MSG_COOKIE;
extern const char* const MESSAGE_START;
extern const char* const MESSAGE_END;

// Flash Player's local shared objects as a mailbox with the store's web pages:
// the program leaves its version in "DownloaderVersion" and takes (once) a store
// link that a page left in "DownloaderDownMessage". Only the folders Flash Player
// keeps for the store's domain are touched. Reached through Singleton<Flash>.
class Flash
{
public:
    bool writeAppVersion();
    bool writeString(const wxString& name, const wxString& value);
    bool readMessage(wxString& message);

    // Flash Player's per-user folders under the LSO root.
    bool getLsoPaths(std::vector<boost::filesystem::path>& folders);
    // The store's folder in each of them, created when missing.
    bool getVarloLsoPaths(std::vector<boost::filesystem::path>& folders);

    // ~/.macromedia/Flash_Player/#SharedObjects
    static boost::filesystem::path lsoRoot();
    // The shared-object file holding one string property "content".
    static std::string sharedObject(const std::string& name, const std::string& value);
    // The text between the first "<<<<" and the first ">>>>" when in that order.
    static bool messageIn(const std::string& bytes, std::string& message);
};
