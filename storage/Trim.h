#pragma once

#include <string>

// The text without the blanks (space, tab, CR, LF, VT, FF) at either end; empty
// when it holds nothing else. The one trim of the program: header values, INI
// keys and values, proxy settings.
std::string trim(const std::string& text);
std::wstring trim(const std::wstring& text);
