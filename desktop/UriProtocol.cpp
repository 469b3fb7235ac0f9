#include "desktop/UriProtocol.h"

#include <dirent.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "desktop/ForeignFile.h"
#include "desktop/JsonSpan.h"
#include "desktop/OrderMimeType.h"
#include "desktop/OsOperations.h"
#include "desktop/PrefsJs.h"
#include "diag/ReportError.h"
#include "net/Proxy.h"
#include "storage/FileUtils.h"
#include "storage/Preferences.h"
#include "storage/Singleton.h"

namespace {

const char* const kSchemesOpen = "<RDF:Seq RDF:about=\"urn:schemes:root\">";
const char* const kSeqClose = "</RDF:Seq>";
const char* const kRdfClose = "</RDF:RDF>";
const char* const kHandlerAbout = "RDF:about=\"urn:scheme:handler:varlo\"";
const char* const kSchemeAbout = "RDF:about=\"urn:scheme:varlo\"";
const char* const kAlwaysAskTrue = "NC:alwaysAsk=\"true\"";
const char* const kListEntry = "  <RDF:li RDF:resource=\"urn:scheme:varlo\"/>\n  ";
const char* const kSchemeBlock = "  <RDF:Description RDF:about=\"urn:scheme:varlo\"\n"
                                 "                 NC:value=\"varlo\">\n"
                                 "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:varlo\"/>\n"
                                 "  </RDF:Description>\n"
                                 "  <RDF:Description RDF:about=\"urn:scheme:handler:varlo\"\n"
                                 "                   NC:useSystemDefault=\"true\"\n"
                                 "                   NC:alwaysAsk=\"false\" />\n";
const char* const kPrefLine = "user_pref(\"network.protocol-handler.warn-external.varlo\", false);\n";
// Firefox's handler actions: 4 hands the link to the system's default program.
const char* const kHandlersEntry = "{\"action\":4,\"ask\":false}";

const char* const kSchemeMime = "x-scheme-handler/varlo";
// The first line after the XML declaration of packaging/varlo.xml: a file with it is ours.
const char* const kMimeXmlMark = "<!-- The order files of the Varlo music store, opened by Downloader Varlo. -->";
const char* const kDesktopFile = "varlo.desktop";
// The last line of every desktop entry this program writes.
const char* const kGeneratedMark = "X-Varlo-Generated=true";
const size_t kMaxDesktopEntry = 64 * 1024;

// The update-mime-database run under way (it runs beside the program). One at a
// time: two runs over one folder side by side could leave the older one's database
// last. A run asked for meanwhile starts once the current one ends.
std::mutex s_mimeUpdateMutex;
std::condition_variable s_mimeUpdateEnded;
bool s_mimeUpdateRunning = false;
std::string s_mimeUpdateNext;  // the folder of the run asked for meanwhile, or empty

// Starts a run over the folder; s_mimeUpdateMutex is held.
void startMimeUpdate(const std::string& folder)
{
    s_mimeUpdateRunning = true;
    const auto ended = [] {
        std::lock_guard<std::mutex> lock(s_mimeUpdateMutex);
        const std::string next = s_mimeUpdateNext;
        s_mimeUpdateNext.clear();
        if (!next.empty())
        {
            startMimeUpdate(next);
            return;
        }
        s_mimeUpdateRunning = false;
        s_mimeUpdateEnded.notify_all();
    };
    if (!spawnDetached({"update-mime-database", folder}, ended))
    {
        s_mimeUpdateRunning = false;
        s_mimeUpdateEnded.notify_all();
    }
}

wxString homeFolder()
{
    wxString home;
    if (!wxGetEnv("HOME", &home) || home.empty())
        home = wxGetHomeDir();
    return home;
}

wxString xdgFolder(const char* variable, const char* fallback)
{
    wxString folder;
    if (wxGetEnv(variable, &folder) && !folder.empty())
        return folder;
    return homeFolder() + fallback;
}

// Other programs' files are small; a bigger one is not ours to rewrite.
const size_t kMaxForeignFile = 16 * 1024 * 1024;

std::string systemPath(const wxString& path)
{
    std::string name;
    conv(name, path);
    return name;
}

// Edits a file of another program in one step; a file that is missing, cannot be
// read whole or that the edit cannot read exactly stays as it is.
bool editFile(const wxString& path, bool (*edit)(std::string&))
{
    std::string text;
    if (readForeignFile(systemPath(path), text, kMaxForeignFile) != ForeignRead::Read || !edit(text))
        return false;
    return replaceForeignFile(systemPath(path), text);
}

struct KeyFileDeleter
{
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileDeleter>;

// The text read as a key file (mimeapps.list, desktop entries); null when GLib
// cannot read it exactly.
KeyFile loadKeyFile(const std::string& text)
{
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, &error))
    {
        g_clear_error(&error);
        return nullptr;
    }
    return file;
}

// The key's value in the group, when the key file has it.
bool keyFileValue(GKeyFile* file, const char* group, const char* key, std::string& value)
{
    gchar* text = g_key_file_get_value(file, group, key, nullptr);
    if (!text)
        return false;
    value = text;
    g_free(text);
    return true;
}

// A line feed ends the text, so that a line can be added after it.
void endWithLineFeed(std::string& text)
{
    if (!text.empty() && text.back() != '\n')
        text += '\n';
}

// Exec line quoting of the desktop entry format, for a path with reserved
// characters: the argument in double quotes
// with " ` $ \ escaped, then backslashes doubled as in every string value, and
// "%" written "%%" (field codes).
std::string execArgument(const std::string& path)
{
    // Plain paths stay unquoted: simple launchers (xdg-open's own) split the line on spaces.
    if (path.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos)
        return path;
    std::string quoted = "\"";
    for (char c : path)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string value;
    for (char c : quoted)
        value += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return value;
}

}  // namespace

const char* const kOrderMimeTypes[2] = {"application/x-varlo-order", "text/x-varlo-order"};

bool checkUriProtocol(bool firstLaunch)
{
    LOG_DEBUG("Check IE protocol");
    LOG_DEBUG("Check IE security policy");
    if (firstLaunch)
    {
        LOG_DEBUG("First time launching, check URI protocol confirmation of browsers");
        checkFirefoxProtocolConfirm();
    }
    LOG_DEBUG("Register application");
    // A per-user installation (self-update) is the one the desktop should start.
    wxString executable = Preferences::settingsFolderPath() + "/app/current/varlo";
    const bool perUserCopy = fileExist(executable);
    if (!perUserCopy)
        executable = wxStandardPaths::Get().GetExecutablePath();
    LOG_DEBUG("Call registerApp");
    registerApp(systemPath(executable).c_str(), perUserCopy);
    return true;
}

bool checkAssociation()
{
    return true;
}

bool extractAppPath(const wxString& path, wxString& bundle)
{
    wxString t = path;
    while (!t.empty())
    {
        if (t.EndsWith(".app"))
        {
            bundle = t;
            return true;
        }
        const int slash = t.Find('/', true);
        t = slash == wxNOT_FOUND ? wxString() : t.Left(slash);
    }
    return false;
}

std::string localFileOfUri(const std::string& uri)
{
    if (uri.compare(0, 7, "file://") != 0)
        return std::string();
    gchar* host = nullptr;
    gchar* file = g_filename_from_uri(uri.c_str(), &host, nullptr);
    std::string path;
    if (file && (!host || std::string(host) == "localhost"))
        path = file;
    g_free(file);
    g_free(host);
    return path;
}

std::string desktopEntryText(const std::string& executable, bool visible)
{
    if (executable.empty() || executable.find_first_of("\r\n") != std::string::npos)
        return std::string();
    // TryExec: once the program is gone, the desktop ignores the entry.
    std::string tryExec;
    for (char c : executable)
        tryExec += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return std::string("[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Downloader Varlo\n"
                       "Comment=Téléchargement des achats de la boutique Varlo\n"
                       "TryExec=") +
           tryExec +
           "\n"
           "Exec=" +
           execArgument(executable) +
           " %U\n"
           "Terminal=false\n" +
           (visible ? "Icon=varlo\nCategories=Network;FileTransfer;\n" : "NoDisplay=true\n") +
           "MimeType=x-scheme-handler/varlo;" + kOrderMimeTypes[0] + ";" + kOrderMimeTypes[1] + ";\n" + kGeneratedMark +
           "\n";
}

bool isGeneratedDesktopEntry(const std::string& text)
{
    if (text.find(std::string("\n") + kGeneratedMark + "\n") != std::string::npos)
        return true;
    // Written by earlier versions, without the mark.
    const std::string head = "[Desktop Entry]\nType=Application\nName=Downloader Varlo\n"
                             "Comment=Téléchargement des achats de la boutique Varlo\nExec=";
    const std::string tail = "\nTerminal=false\nNoDisplay=true\nMimeType=x-scheme-handler/varlo;\n";
    return text.compare(0, head.size(), head) == 0 && text.size() > head.size() + tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0 &&
           text.find('\n', head.size()) == text.size() - tail.size();
}

bool installedSchemeHandler(const std::string& dataDirs, std::string& id, bool& visible,
                            std::vector<std::string>* declared)
{
    std::istringstream folders(dataDirs.empty() ? std::string("/usr/local/share:/usr/share") : dataDirs);
    std::string folder;
    while (std::getline(folders, folder, ':'))
    {
        if (folder.empty() || folder[0] != '/')
            continue;  // relative entries are invalid in the list
        const std::string applications = folder + "/applications";
        DIR* dir = opendir(applications.c_str());
        if (!dir)
            continue;
        std::vector<std::string> names;
        while (const dirent* entry = readdir(dir))
        {
            const std::string name = entry->d_name;
            if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0)
                names.push_back(name);
        }
        closedir(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
        {
            std::string text;
            if (readForeignFile(applications + "/" + name, text, kMaxDesktopEntry) != ForeignRead::Read ||
                text.find(kSchemeMime) == std::string::npos)
                continue;
            const KeyFile file = loadKeyFile(text);
            if (!file)
                continue;
            const char* const group = G_KEY_FILE_DESKTOP_GROUP;
            gchar** types =
                g_key_file_get_string_list(file.get(), group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, nullptr, nullptr);
            bool handles = false;
            std::vector<std::string> orderTypes;
            for (gchar** type = types; type && *type; ++type)
            {
                handles = handles || std::string(*type) == kSchemeMime;
                for (const char* order : kOrderMimeTypes)
                    if (std::string(*type) == order)
                        orderTypes.push_back(order);
            }
            g_strfreev(types);
            if (!handles || g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_HIDDEN, nullptr))
                continue;
            if (declared)
                *declared = orderTypes;
            id = name;
            visible = !g_key_file_get_boolean(file.get(), group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, nullptr);
            return true;
        }
    }
    return false;
}

bool setDefaultSchemeHandler(std::string& mimeapps, const std::string& desktopId, const std::string& mimeType)
{
    static const char* const kGroup = "Default Applications";
    const KeyFile file = loadKeyFile(mimeapps);
    if (!file)
        return false;  // not ours to repair
    std::string chosen;
    if (keyFileValue(file.get(), kGroup, mimeType.c_str(), chosen))
        return false;  // set already, to us or to a program the user chose

    const std::string line = mimeType + "=" + desktopId + "\n";
    // Our line ends the first group of that name (the one a reader merges the
    // others into): it goes before the next group's header; every other byte stays.
    const std::string groupHeader = std::string("[") + kGroup + "]";
    std::string edited;
    bool inGroup = false, placed = false;
    size_t lineStart = 0;
    while (lineStart < mimeapps.size() && !placed)
    {
        size_t lineEnd = mimeapps.find('\n', lineStart);
        if (lineEnd == std::string::npos)
            lineEnd = mimeapps.size();
        const std::string text = mimeapps.substr(lineStart, lineEnd - lineStart);
        const size_t first = text.find_first_not_of(" \t");
        const bool header = first != std::string::npos && text[first] == '[';
        if (header && inGroup)
        {
            edited = mimeapps.substr(0, lineStart) + line + mimeapps.substr(lineStart);
            placed = true;
        }
        else if (header)
        {
            const size_t last = text.find_last_not_of(" \t\r");
            inGroup = text.compare(first, last - first + 1, groupHeader) == 0;
        }
        lineStart = lineEnd + 1;
    }
    if (!placed)
    {
        edited = mimeapps;
        endWithLineFeed(edited);
        if (!inGroup)
            edited += groupHeader + "\n";
        edited += line;
    }

    // What a reader of the edited file finds is checked before it is written.
    const KeyFile check = loadKeyFile(edited);
    if (!check || !keyFileValue(check.get(), kGroup, mimeType.c_str(), chosen) || chosen != desktopId)
        return false;
    mimeapps = edited;
    return true;
}

bool registerApp(const char* executable, bool perUserCopy)
{
    wxString dataDirs;
    wxGetEnv("XDG_DATA_DIRS", &dataDirs);
    std::string installedId;
    bool installedVisible = false;
    std::vector<std::string> handledTypes;
    const bool installed = installedSchemeHandler(systemPath(dataDirs), installedId, installedVisible, &handledTypes);

    const wxString applications = xdgFolder("XDG_DATA_HOME", "/.local/share") + "/applications";
    const std::string entryPath = systemPath(applications + "/" + kDesktopFile);
    std::string current;
    const ForeignRead existing = readForeignFile(entryPath, current, kMaxDesktopEntry);
    // A per-user file of the same name that we did not write is the user's own.
    const bool ours =
        existing == ForeignRead::Missing || (existing == ForeignRead::Read && isGeneratedDesktopEntry(current));

    std::string handlerId;
    if (!installed || perUserCopy)
    {
        // Over a visible installed entry ours is visible too: the menu item stays.
        const std::string entry = desktopEntryText(executable ? executable : "", installed && installedVisible);
        if (entry.empty() || !ours)
            return false;
        createDirectory(applications);
        if (current != entry && !replaceForeignFile(entryPath, entry))
            return false;
        handlerId = kDesktopFile;
        handledTypes.assign(std::begin(kOrderMimeTypes), std::end(kOrderMimeTypes));
        // Without an installed package the desktop learns the order files from us.
        if (!installed)
            installOrderMimeTypes(true);
    }
    else
    {
        // An entry left by an earlier start would hide the installed one.
        if (existing == ForeignRead::Read && ours)
            ::unlink(entryPath.c_str());
        handlerId = installedId;
        installOrderMimeTypes(false);
    }

    // What "xdg-mime default <id> x-scheme-handler/varlo" writes, unless the user
    // chose a handler already; a file we cannot read exactly stays untouched.
    const wxString config = xdgFolder("XDG_CONFIG_HOME", "/.config");
    const std::string mimeappsPath = systemPath(config + "/mimeapps.list");
    std::string mimeapps;
    const ForeignRead read = readForeignFile(mimeappsPath, mimeapps, kMaxForeignFile);
    if (read == ForeignRead::Unreadable)
        return true;
    bool changed = setDefaultSchemeHandler(mimeapps, handlerId);
    for (const std::string& type : handledTypes)
        changed = setDefaultSchemeHandler(mimeapps, handlerId, type) || changed;
    if (changed)
    {
        createDirectory(config);
        replaceForeignFile(mimeappsPath, mimeapps);
    }
    return true;
}

bool installOrderMimeTypes(bool install)
{
    const wxString dataHome = xdgFolder("XDG_DATA_HOME", "/.local/share");
    if (!dataHome.StartsWith("/"))
        return false;  // a relative data folder is invalid: nothing is written from it
    const wxString mime = dataHome + "/mime";
    const std::string file = systemPath(mime + "/packages/varlo.xml");
    std::string current;
    const ForeignRead existing = readForeignFile(file, current, kMaxDesktopEntry);
    // A file of that name without our first line is the user's own.
    const bool ours = existing == ForeignRead::Missing ||
                      (existing == ForeignRead::Read && current.find(kMimeXmlMark) != std::string::npos &&
                       current.find(kMimeXmlMark) < 100);
    if (!ours)
        return false;
    if (install)
    {
        if (current == kOrderMimeXml)
            return false;
        createDirectory(mime + "/packages");
        if (!replaceForeignFile(file, kOrderMimeXml))
            return false;
    }
    else
    {
        if (existing != ForeignRead::Read || ::unlink(file.c_str()) != 0)
            return false;
    }
    // The desktop reads the types from the database the tool builds; without the
    // tool (shared-mime-info) the file waits for it.
    LOG_DEBUG("Update the MIME database of the user");
    std::lock_guard<std::mutex> lock(s_mimeUpdateMutex);
    if (s_mimeUpdateRunning)
        s_mimeUpdateNext = systemPath(mime);
    else
        startMimeUpdate(systemPath(mime));
    return true;
}

bool waitForMimeDatabaseUpdates(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(s_mimeUpdateMutex);
    return s_mimeUpdateEnded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [] { return !s_mimeUpdateRunning; });
}

bool confirmMimeTypesRdf(std::string& text)
{
    const size_t handler = text.find(kHandlerAbout);
    if (handler != std::string::npos)
    {
        // Only an attribute of the handler's own element is changed.
        const size_t ask = text.find(kAlwaysAskTrue, handler);
        const size_t elementEnd = text.find('>', handler);
        if (ask == std::string::npos || elementEnd == std::string::npos || ask > elementEnd)
            return false;
        const size_t value = ask + std::string("NC:alwaysAsk=\"").size();
        text.replace(value, 4, "false");
        return true;
    }
    if (text.find(kSchemeAbout) != std::string::npos)
        return false;
    const size_t schemes = text.find(kSchemesOpen);
    const size_t seqClose = schemes == std::string::npos ? std::string::npos : text.find(kSeqClose, schemes);
    const size_t rdfClose = text.find(kRdfClose);
    if (seqClose == std::string::npos || rdfClose == std::string::npos || rdfClose < seqClose)
        return false;
    text.insert(rdfClose, kSchemeBlock);
    text.insert(seqClose, kListEntry);
    return true;
}

bool confirmPrefsJs(std::string& text)
{
    std::vector<prefsjs::Preference> preferences;
    if (!prefsjs::parse(text, preferences))
        return false;
    const std::string key = "network.protocol-handler.warn-external.varlo";
    // Firefox applies the statements in order: the last one for the key counts.
    const prefsjs::Preference* found = nullptr;
    for (const prefsjs::Preference& preference : preferences)
        if (preference.name == key && preference.function == "user_pref")
            found = &preference;
    if (!found)
    {
        endWithLineFeed(text);
        text += kPrefLine;
        return true;
    }
    if (found->value != "true")
        return false;
    text.replace(found->valueBegin, found->valueEnd - found->valueBegin, "false");
    return true;
}

bool confirmHandlersJson(std::string& text)
{
    jsonspan::Span root, schemes, varlo;
    if (!jsonspan::parse(text, root) || text[root.begin] != '{')
        return false;
    // A name given twice is read the way Firefox reads it: the last one counts.
    if (jsonspan::member(text, root, "schemes", schemes) == jsonspan::Member::Absent)
        return jsonspan::setMember(text, root, "schemes", std::string("{\"varlo\":") + kHandlersEntry + "}");
    if (text[schemes.begin] != '{')
        return false;
    const jsonspan::Member entry = jsonspan::member(text, schemes, "varlo", varlo);
    if (entry != jsonspan::Member::Absent && text.compare(varlo.begin, varlo.end - varlo.begin, kHandlersEntry) == 0)
        return false;
    return jsonspan::setMember(text, schemes, "varlo", kHandlersEntry);
}

void checkFirefoxProtocolConfirm()
{
    boost::filesystem::path profile;
    if (!Singleton<Proxy>::inst()->getFirefoxProfilePath(profile))
        return;
    const wxString folder = wxString::FromUTF8(profile.string());
    editFile(folder + "/mimeTypes.rdf", confirmMimeTypesRdf);
    editFile(folder + "/prefs.js", confirmPrefsJs);
    editFile(folder + "/handlers.json", confirmHandlersJson);
}
