#pragma once

#include <cstddef>
#include <string>

// The desktop operations' script texts, built exactly in fixed areas. A text that
// would not fit its area is refused (never shortened, never run); nothing is
// written past an area. On this desktop the texts are not interpreted: the
// operations in OsOperations carry out their effect natively.

const size_t kScriptArea = 1000;
const size_t kLargeScriptArea = 1024;  // openFinder, getMountedImageDmg
const size_t kResultArea = 255;
const size_t kLargeResultArea = 1000;  // getMountedImageDmg

// Appends src to the zero-terminated text in dest, each backslash written as two
// and each double quote as backslash + double quote. The caller guarantees room
// (2 * strlen(src) + 1 bytes after the current text).
char* strescat(char* dest, const char* src);

// A script text under construction in an area of a fixed size.
class ScriptText
{
public:
    explicit ScriptText(size_t area) : m_area(area) {}
    // Literal text, written as is.
    ScriptText& add(const char* text);
    // A value between double quotes of the script, escaped.
    ScriptText& quoted(const char* value);
    ScriptText& number(long value);
    // False when the text and its terminating zero exceeded the area.
    bool fits() const { return m_fits; }
    const std::string& text() const { return m_text; }

private:
    void append(const std::string& part);

    size_t m_area;
    std::string m_text;
    bool m_fits = true;
};

// Each returns true and fills `script` when the text fits its area.
bool openFinderScript(const char* path, std::string& script);
bool getProxySettingsScript(std::string& script);
bool installDiskImageScript(const char* diskpath, const char* destpath, std::string& script);
bool openLocationScript(const char* application, const char* address, std::string& script);
bool setFocusToPidScript(int pid, std::string& script);
bool installMountedByUserImageScript(const char* volname, const char* destpath, const char* dmgpath, int pid,
                                     std::string& script);
bool getMountedImageDmgScript(const char* volname, const char* tempfile, std::string& script);
// The music-library script (artist .. composer may be null: no line).
bool addToiTunesScript(const char* path, const char* artist, const char* album, const char* name, const char* year,
                       const char* genre, const char* composer, const char* playlist, std::string& script);

// A result in its displayed form is the script string "OK".
bool isOkResult(const char* result);
