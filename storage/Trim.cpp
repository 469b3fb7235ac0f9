#include "storage/Trim.h"

namespace {

template <class Char>
std::basic_string<Char> trimmed(const std::basic_string<Char>& text, const Char* blanks)
{
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::basic_string<Char>::npos)
        return std::basic_string<Char>();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string trim(const std::string& text)
{
    return trimmed(text, " \t\r\n\v\f");
}

std::wstring trim(const std::wstring& text)
{
    return trimmed(text, L" \t\r\n\v\f");
}
