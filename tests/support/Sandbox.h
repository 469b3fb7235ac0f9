#pragma once

#include <string>

#include <gtest/gtest.h>
#include <wx/string.h>

// A fresh temporary folder for one test, used as HOME (and XDG_DATA_HOME is
// cleared), with the error log written inside it. Removed at the end of the test.
// Preferences and other singletons created during the test are destroyed first.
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
    std::string m_oldHome;
    bool m_hadHome = false;
};

// Reads a whole file; empty when missing.
std::string readWholeFile(const std::string& path);
