// The metadata notation: whatever is read writes and reads back the same, and a
// map that cannot be written holds a NUL (never cut).
#include <cstddef>
#include <cstdint>
#include <map>

#include "FuzzSupport.h"
#include "storage/JsonMap.h"

namespace {
std::map<wxString, wxString> written(const StringHashMapType& map)
{
    std::map<wxString, wxString> pairs;
    for (const auto& pair : map)
        if (!pair.second.empty())
            pairs[pair.first] = pair.second;
    return pairs;
}

bool holdsNul(const StringHashMapType& map)
{
    for (const auto& pair : map)
        if (!pair.second.empty() &&
            (pair.first.find(wxUniChar(0)) != wxString::npos || pair.second.find(wxUniChar(0)) != wxString::npos))
            return true;
    return false;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    StringHashMapType map;
    ConvertJsonToHashmap(fuzz::text(data, size), map);
    wxString json;
    if (!ConvertHashmapToJson(map, json))
    {
        if (!holdsNul(map))
            __builtin_trap();
        return 0;
    }
    StringHashMapType back;
    if (!ConvertJsonToHashmap(json, back) || written(back) != written(map))
        __builtin_trap();
    return 0;
}
