#pragma once

#include <string>

// A fresh temporary folder used as HOME (XDG_DATA_HOME cleared), so that the
// settings, the download list and the error log of a test or a tool never touch
// the user's own. close() (also run by the destructor) destroys the preferences
// and the proxy once the reports are written, restores HOME and removes the folder.
class SettingsSandbox
{
public:
    // name: the start of the folder's name, for example "varlo-test".
    explicit SettingsSandbox(const std::string& name);
    ~SettingsSandbox();
    SettingsSandbox(const SettingsSandbox&) = delete;
    SettingsSandbox& operator=(const SettingsSandbox&) = delete;

    const std::string& root() const { return m_root; }
    // Absolute path of a file or folder inside the sandbox.
    std::string path(const std::string& relative) const;
    void close();

private:
    std::string m_root;
    std::string m_oldHome;
    bool m_hadHome = false;
    bool m_open = false;
};

// Reads a whole file; empty when missing.
std::string readWholeFile(const std::string& path);
