#pragma once

#include <string>
#include <vector>

// Firefox's preference file (prefs.js): statements user_pref("name", value);
// (also pref and sticky_pref) between white space and comments (// and # to the
// end of the line, /* ... */). Names and string values are quoted with " or ' and
// may hold escapes (\\ \" \' \n \r \xHH \uHHHH). Values: true, false, an integer
// with an optional sign, or a string.
namespace prefsjs {

struct Preference
{
    std::string function;   // user_pref, pref or sticky_pref
    std::string name;       // unescaped, UTF-8
    size_t valueBegin = 0;  // the value's bytes in the text
    size_t valueEnd = 0;
    std::string value;  // as written (a string value with its quotes)
};

// Every preference statement of the text, in order. False when the text is not
// exactly such a file (a stray byte, an unterminated string or comment, a
// malformed escape, a NUL byte): nothing is found then.
bool parse(const std::string& text, std::vector<Preference>& preferences);

}  // namespace prefsjs
