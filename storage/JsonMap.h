#pragma once

#include <wx/hashmap.h>
#include <wx/string.h>

// A file's metadata: text key to text value.
WX_DECLARE_STRING_HASH_MAP(wxString, StringHashMapType);

// Writes the map as {"k" : "v", ...}; pairs with an empty value are left out.
// False (and an empty text) when a written key or value holds a NUL character,
// which the notation cannot carry.
bool ConvertHashmapToJson(const StringHashMapType& map, wxString& json);
// Clears the map and fills it from the text; false when the text is malformed,
// a string holding a NUL character included (pairs read before the error stay
// in the map). Typographic punctuation is
// replaced by its plain form; a typographic double quote inside a string opened
// by a plain one is kept as a double quote in the text.
bool ConvertJsonToHashmap(const wxString& json, StringHashMapType& map);
