#pragma once

#include <string>

// The music library of this desktop: the file keeps its place in the download
// folder; its tags are written into it (TagLib) and it is listed in the purchases
// playlist, an M3U8 file in the download folder.

struct MusicTags
{
    // UTF-8; null or empty: the tag is left as it is.
    const char* artist = nullptr;
    const char* album = nullptr;
    const char* name = nullptr;
    const char* year = nullptr;  // written only when made of decimal digits
    const char* genre = nullptr;
    const char* composer = nullptr;
};

// "<store name> - Vos achats"
std::string purchasesPlaylistName();

// Adds the file: tags, then one playlist entry (none when it is already listed).
// Answers "\"OK\"" (the displayed form of success) or an error text.
std::string addToMusicLibrary(const std::string& path, const MusicTags& tags, const std::string& playlistFolder,
                              const std::string& playlistName);
