#pragma once

#include <string>

// Finds members of a JSON text without rebuilding it, so that an edit keeps every
// other byte of the file (Firefox's handlers.json). Validates the whole text.
namespace jsonspan {

struct Span
{
    size_t begin = 0;  // first byte of the value
    size_t end = 0;    // one past its last byte
};

// True when the text is one valid JSON value (surrounding white space allowed);
// value receives the span of that value.
bool parse(const std::string& text, Span& value);

enum class Member
{
    Absent,
    Found,
    Duplicate,  // the name appears more than once: value is the last one, which a JSON reader
                // such as Firefox's JSON.parse takes
};

// In the object at span `object` (validated by parse): the member named `key`,
// compared after its escapes are decoded ("sch\u0065mes" is "schemes").
// Absent too when the value is not an object.
Member member(const std::string& text, const Span& object, const std::string& key, Span& value);

// Sets member `key` of the object at span `object` to the JSON text `json`:
// replaces its value when present (the last one when the name appears more than
// once: the one a reader takes), else adds it as the first member.
bool setMember(std::string& text, const Span& object, const std::string& key, const std::string& json);

}  // namespace jsonspan
