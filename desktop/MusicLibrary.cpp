#include "desktop/MusicLibrary.h"

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

std::string purchasesPlaylistName()
{
    return "Varlo - Vos achats";
}

namespace {

bool digitsOnly(const char* text)
{
    for (const char* c = text; *c; ++c)
        if (!std::isdigit(static_cast<unsigned char>(*c)))
            return false;
    return true;
}

void setTag(TagLib::PropertyMap& properties, const char* key, const char* value)
{
    if (value && *value)
        properties.replace(key, TagLib::StringList(TagLib::String(value, TagLib::String::UTF8)));
}

// The entry as the playlist lists it: relative to the playlist's folder when the
// file is inside it, else absolute.
std::string playlistEntry(const std::string& path, const std::string& folder)
{
    const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
    if (!prefix.empty() && path.compare(0, prefix.size(), prefix) == 0)
        return path.substr(prefix.size());
    return path;
}

bool addPlaylistEntry(const std::string& playlist, const std::string& entry, std::string& error)
{
    std::string existing;
    {
        std::ifstream in(playlist, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        existing = text.str();
    }
    std::istringstream lines(existing);
    for (std::string line; std::getline(lines, line);)
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line == entry)
            return true;
    }
    std::ofstream out(playlist, std::ios::binary | std::ios::app);
    if (existing.empty())
        out << "#EXTM3U\n";
    else if (existing.back() != '\n')
        out << "\n";
    out << entry << "\n";
    out.close();
    if (!out)
    {
        error = "La playlist n'a pas pu être écrite : " + playlist;
        return false;
    }
    return true;
}

}  // namespace

std::string addToMusicLibrary(const std::string& path, const MusicTags& tags, const std::string& playlistFolder,
                              const std::string& playlistName)
{
    struct stat info
    {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "Fichier introuvable : " + path;

    TagLib::FileRef file(path.c_str());
    if (file.isNull() || !file.file())
        return "Format de fichier non reconnu : " + path;
    TagLib::PropertyMap properties = file.file()->properties();
    setTag(properties, "ARTIST", tags.artist);
    setTag(properties, "ALBUM", tags.album);
    setTag(properties, "TITLE", tags.name);
    if (tags.year && digitsOnly(tags.year))
        setTag(properties, "DATE", tags.year);
    setTag(properties, "GENRE", tags.genre);
    setTag(properties, "COMPOSER", tags.composer);
    file.file()->setProperties(properties);
    if (!file.save())
        return "Les informations n'ont pas pu être écrites dans " + path;

    std::string error;
    const std::string playlist = playlistFolder + "/" + playlistName + ".m3u8";
    if (!addPlaylistEntry(playlist, playlistEntry(path, playlistFolder), error))
        return error;
    return "\"OK\"";
}
