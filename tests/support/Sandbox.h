#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "support/SettingsSandbox.h"

// A test in its own settings sandbox (SettingsSandbox): a fresh HOME with the
// error log inside it, removed at the end of the test after the preferences and
// other singletons created during the test are destroyed.
class Sandbox : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of a file or folder inside the sandbox.
    std::string path(const std::string& relative) const;
    wxString wxPath(const std::string& relative) const { return wxString::FromUTF8(path(relative)); }
    // Writes a file (parents created); returns its absolute path.
    std::string writeFile(const std::string& relative, const std::string& content) const;
    std::string readFile(const std::string& relative) const;
    // The lines of error.log (report threads are waited for first).
    std::string logText() const;

    std::string m_root;

private:
    std::unique_ptr<SettingsSandbox> m_sandbox;
};
