#pragma once

#include <string>

// Files that belong to other programs (mimeapps.list, Firefox's prefs.js and
// handlers.json): read whole and bounded, replaced in one step so that the other
// program never finds a missing or half-written file.

enum class ForeignRead
{
    Read,        // the whole file is in the text
    Missing,     // no file at the path (nor behind a link)
    Unreadable,  // present but not a regular file, not readable or over the bound
};

// Reads the file the path names (a symbolic link is followed) when it is a regular
// file of at most maxBytes bytes. Never blocks on a FIFO or a device.
ForeignRead readForeignFile(const std::string& path, std::string& text, size_t maxBytes);

// Replaces the file with the text: written to a new file in the same folder,
// synced, given the old file's mode, then renamed over it (rename(2)) and the
// folder synced. A symbolic link is followed and its target replaced, the link
// kept. A new file gets newMode. On any failure the old file is untouched and the
// temporary copy removed.
bool replaceForeignFile(const std::string& path, const std::string& text, unsigned newMode = 0644);
