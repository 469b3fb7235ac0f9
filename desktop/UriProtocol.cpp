#include "desktop/UriProtocol.h"

#include <unistd.h>

#include <sstream>

#include <boost/filesystem.hpp>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include "desktop/JsonSpan.h"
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
const char* const kSchemeBlock =
    "  <RDF:Description RDF:about=\"urn:scheme:varlo\"\n"
    "                 NC:value=\"varlo\">\n"
    "    <NC:handlerProp RDF:resource=\"urn:scheme:handler:varlo\"/>\n"
    "  </RDF:Description>\n"
    "  <RDF:Description RDF:about=\"urn:scheme:handler:varlo\"\n"
    "                   NC:useSystemDefault=\"true\"\n"
    "                   NC:alwaysAsk=\"false\" />\n";
const char* const kPrefKey = "\"network.protocol-handler.warn-external.varlo\"";
const char* const kPrefLine = "user_pref(\"network.protocol-handler.warn-external.varlo\", false);\n";
// Firefox's handler actions: 4 hands the link to the system's default program.
const char* const kHandlersEntry = "{\"action\":4,\"ask\":false}";

const char* const kSchemeMime = "x-scheme-handler/varlo";
const char* const kDesktopFile = "varlo.desktop";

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

bool readText(const wxString& path, std::string& text)
{
    std::string name;
    conv(name, path);
    FILE* file = std::fopen(name.c_str(), "rb");
    if (!file)
        return false;
    text.clear();
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

// Written beside the file and renamed over it: a reader never sees half a file.
bool replaceText(const wxString& path, const std::string& text)
{
    const wxString temporary = path + ".varlo~";
    if (!filePutContents(temporary, text.data(), static_cast<int>(text.size())) ||
        !fileRename(temporary, path, true))
    {
        fileRemove(temporary);
        return false;
    }
    return true;
}

bool editFile(const wxString& path, bool (*edit)(std::string&))
{
    std::string text;
    if (!readText(path, text) || !edit(text))
        return false;
    return replaceText(path, text);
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
    if (!fileExist(executable))
        executable = wxStandardPaths::Get().GetExecutablePath();
    std::string path;
    conv(path, executable);
    LOG_DEBUG("Call registerApp");
    registerApp(path.c_str());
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

std::string desktopEntryText(const std::string& executable)
{
    if (executable.empty() || executable.find_first_of("\r\n") != std::string::npos)
        return std::string();
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Downloader Varlo\n"
           "Comment=Téléchargement des achats de la boutique Varlo\n"
           "Exec=" + execArgument(executable) + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=x-scheme-handler/varlo;\n";
}

bool setDefaultSchemeHandler(std::string& mimeapps)
{
    const std::string wantedLine = std::string(kSchemeMime) + "=" + kDesktopFile;
    std::istringstream in(mimeapps);
    std::string line, out;
    bool inDefaults = false, sectionSeen = false, done = false;
    while (std::getline(in, line))
    {
        if (!line.empty() && line[0] == '[')
        {
            if (inDefaults && !done)
            {
                out += wantedLine + "\n";
                done = true;
            }
            inDefaults = line.rfind("[Default Applications]", 0) == 0;
            sectionSeen = sectionSeen || inDefaults;
        }
        else if (inDefaults && line.rfind(std::string(kSchemeMime) + "=", 0) == 0)
        {
            // Already set, to us or to a program the user chose: left as it is.
            return false;
        }
        out += line + "\n";
    }
    if (!done)
    {
        if (!sectionSeen)
        {
            if (!out.empty() && out.substr(out.size() - 2) != "\n\n")
                out += "\n";
            out += "[Default Applications]\n";
        }
        out += wantedLine + "\n";
    }
    mimeapps = out;
    return true;
}

bool registerApp(const char* executable)
{
    const std::string entry = desktopEntryText(executable ? executable : "");
    if (entry.empty())
        return false;
    const wxString applications = xdgFolder("XDG_DATA_HOME", "/.local/share") + "/applications";
    createDirectory(applications);
    const wxString entryPath = applications + "/" + kDesktopFile;
    std::string current;
    if (!(readText(entryPath, current) && current == entry) && !replaceText(entryPath, entry))
        return false;

    // What "xdg-mime default varlo.desktop x-scheme-handler/varlo" writes.
    const wxString config = xdgFolder("XDG_CONFIG_HOME", "/.config");
    createDirectory(config);
    const wxString mimeappsPath = config + "/mimeapps.list";
    std::string mimeapps;
    readText(mimeappsPath, mimeapps);
    if (setDefaultSchemeHandler(mimeapps))
        replaceText(mimeappsPath, mimeapps);
    return true;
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
    const size_t key = text.find(kPrefKey);
    if (key == std::string::npos)
    {
        text += kPrefLine;
        return true;
    }
    const size_t lineEnd = text.find(';', key);
    const size_t value = text.find("true", key);
    if (lineEnd == std::string::npos || value == std::string::npos || value > lineEnd)
        return false;
    text.replace(value, 4, "false");
    return true;
}

bool confirmHandlersJson(std::string& text)
{
    jsonspan::Span root, schemes, varlo;
    if (!jsonspan::parse(text, root) || text[root.begin] != '{')
        return false;
    if (!jsonspan::member(text, root, "schemes", schemes))
    {
        jsonspan::setMember(text, root, "schemes", std::string("{\"varlo\":") + kHandlersEntry + "}");
        return true;
    }
    if (text[schemes.begin] != '{')
        return false;
    if (jsonspan::member(text, schemes, "varlo", varlo) &&
        text.compare(varlo.begin, varlo.end - varlo.begin, kHandlersEntry) == 0)
        return false;
    jsonspan::setMember(text, schemes, "varlo", kHandlersEntry);
    return true;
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
