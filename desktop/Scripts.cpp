#include "desktop/Scripts.h"

#include <cctype>
#include <cstring>

namespace {

// The text with a backslash before every backslash and double quote (a string of
// the script language).
std::string escapedText(const char* text)
{
    std::string escaped;
    for (const char* c = text ? text : ""; *c; ++c)
    {
        if (*c == '\\' || *c == '"')
            escaped += '\\';
        escaped += *c;
    }
    return escaped;
}

}  // namespace

char* strescat(char* dest, const char* src)
{
    const std::string escaped = escapedText(src);
    std::memcpy(dest + std::strlen(dest), escaped.c_str(), escaped.size() + 1);
    return dest;
}

void ScriptText::append(const std::string& part)
{
    if (!m_fits)
        return;
    // The terminating zero needs its byte in the area too.
    if (m_text.size() + part.size() + 1 > m_area)
    {
        m_fits = false;
        return;
    }
    m_text += part;
}

ScriptText& ScriptText::add(const char* text)
{
    append(text);
    return *this;
}

ScriptText& ScriptText::quoted(const char* value)
{
    append(escapedText(value));
    return *this;
}

ScriptText& ScriptText::number(long value)
{
    append(std::to_string(value));
    return *this;
}

namespace {

bool finish(const ScriptText& text, std::string& script)
{
    if (!text.fits())
        return false;
    script = text.text();
    return true;
}

}  // namespace

bool openFinderScript(const char* path, std::string& script)
{
    ScriptText t(kLargeScriptArea);
    t.add("set dirpath to \"").quoted(path).add("\"\n");
    t.add("do shell script (\"open \" & quoted form of POSIX path of (dirpath as string))\n");
    return finish(t, script);
}

bool getProxySettingsScript(std::string& script)
{
    ScriptText t(kScriptArea);
    t.add("set cfg to do shell script \"scutil --proxy |grep -E 'HTTPEnable|HTTPProxy|HTTPPort'\" without altering "
          "line endings\n");
    t.add("return cfg");
    return finish(t, script);
}

bool installDiskImageScript(const char* diskpath, const char* destpath, std::string& script)
{
    ScriptText t(kScriptArea);
    t.add("set diskpath to \"").quoted(diskpath).add("\"\n");
    t.add("set destpath to \"").quoted(destpath).add("\"\n");
    t.add("try\n");
    t.add(" set devname to do shell script (\"hdiutil attach \" & quoted form of POSIX path of (diskpath as string) & "
          "\" -mount required -nobrowse |grep \\\"Varlo\\\" |cut -f1-1 -d \\\" \\\"\")\n");
    t.add(" set volname to do shell script (\"mount |grep \" & quoted form of devname & \" |cut -f3- -d \\\" \\\" "
          "|sed \\\"s/ [(].*//\\\"\")\n");
    t.add(" do shell script (\"cp -r \" & quoted form of (volname & \"/Downloader Varlo.app\") & \" \" & quoted form "
          "of POSIX path of (destpath as string))\n");
    t.add(" do shell script (\"hdiutil detach \" & quoted form of devname & \" -force\")\n");
    t.add(" return \"OK\"\n");
    t.add("on error\n");
    t.add(" return \"NOK\"\n");
    t.add("end error");
    return finish(t, script);
}

bool openLocationScript(const char* application, const char* address, std::string& script)
{
    ScriptText t(kScriptArea);
    t.add("try\n");
    t.add(" tell application \"").quoted(application).add("\"\n");
    t.add("  activate\n");
    t.add("  open location \"").quoted(address).add("\"\n");
    t.add("  return \"OK\"\n");
    t.add(" end tell\n");
    t.add("on error\n");
    t.add(" return \"NOK\"\n");
    t.add("end error");
    return finish(t, script);
}

bool setFocusToPidScript(int pid, std::string& script)
{
    ScriptText t(kScriptArea);
    t.add("try\n");
    t.add(" tell application \"System Events\"\n");
    t.add("  set myapp to application processes whose unix id is ").number(pid).add("\n");
    t.add("  set frontmost of first item of myapp to true\n");
    t.add(" end tell\n");
    t.add(" return \"OK\"\n");
    t.add("on error\n");
    t.add(" return \"NOK\"\n");
    t.add("end error");
    return finish(t, script);
}

bool installMountedByUserImageScript(const char* volname, const char* destpath, const char* dmgpath, int pid,
                                     std::string& script)
{
    ScriptText t(kScriptArea);
    t.add("set volname to \"").quoted(volname).add("\"\n");
    t.add("set destpath to \"").quoted(destpath).add("\"\n");
    t.add("set dmgpath to \"").quoted(dmgpath).add("\"\n");
    t.add("try\n");
    t.add(" tell application \"System Events\"\n");
    t.add("  set otherapps to application processes whose name is \"varlo\" and unix id is not ").number(pid).add("\n");
    t.add("  repeat with a in otherapps\n");
    t.add("   do shell script (\"kill \" & unix id of a)\n");
    t.add("  end repeat\n");
    t.add(" end tell\n");
    t.add(" do shell script (\"cp -r \" & quoted form of (volname & \"/Downloader Varlo.app\") & \" \" & quoted form "
          "of POSIX path of (destpath as string))\n");
    t.add(" try\n");
    t.add("  do shell script (\"hdiutil detach \" & quoted form of volname & \" -force\")\n");
    t.add("  do shell script (\"rm \" & quoted form of POSIX path of (dmgpath as string))\n");
    t.add(" on error\n");
    t.add(" end error\n");
    t.add(" return \"OK\"\n");
    t.add("on error\n");
    t.add(" return \"NOK\"\n");
    t.add("end error");
    return finish(t, script);
}

bool getMountedImageDmgScript(const char* volname, const char* tempfile, std::string& script)
{
    ScriptText t(kLargeScriptArea);
    t.add("set volname to \"").quoted(volname).add("\"\n");
    t.add("set tempfile to \"").quoted(tempfile).add("\"\n");
    t.add("do shell script (\"hdiutil info -plist >\" & quoted form of tempfile)\n");
    t.add("tell application \"System Events\"\n");
    t.add(" set volplist to contents of property list file tempfile\n");
    t.add(" tell property list item \"images\" of volplist\n");
    t.add("  repeat with img in property list items\n");
    t.add("   set imgprop to value of img\n");
    t.add("   repeat with sysent in |system-entities| of imgprop\n");
    t.add("    try\n");
    t.add("     if |mount-point| of sysent = volname then\n");
    t.add("      do shell script (\"rm \" & quoted form of tempfile)\n");
    t.add("      return \"OK:\" & |image-path| of imgprop\n");
    t.add("     end if\n");
    t.add("    end try\n");
    t.add("   end repeat\n");
    t.add("  end repeat\n");
    t.add(" end tell\n");
    t.add("end tell\n");
    t.add("do shell script (\"rm \" & quoted form of tempfile)\n");
    t.add("return \"NOK\"");
    return finish(t, script);
}

bool addToiTunesScript(const char* path, const char* artist, const char* album, const char* name, const char* year,
                       const char* genre, const char* composer, const char* playlist, std::string& script)
{
    auto given = [](const char* value) { return value && *value; };
    auto digitsOnly = [](const char* value) {
        for (const char* c = value; *c; ++c)
            if (!std::isdigit(static_cast<unsigned char>(*c)))
                return false;
        return true;
    };
    ScriptText t(kScriptArea);
    t.add(" tell application \"iTunes\"\n");
    t.add("  launch\n");
    t.add("   try\n");
    t.add("     set t to (add POSIX file \"").quoted(path).add("\" to library playlist 1)\n");
    if (given(artist))
        t.add("set artist of t to \"").quoted(artist).add("\"\n");
    if (given(album))
        t.add("set album of t to \"").quoted(album).add("\"\n");
    if (given(name))
        t.add("set name of t to \"").quoted(name).add("\"\n");
    if (given(year) && digitsOnly(year))
        t.add("set year of t to ").add(year).add("\n");
    if (given(genre))
        t.add("set genre of t to \"").quoted(genre).add("\"\n");
    if (given(composer))
        t.add("set composer of t to \"").quoted(composer).add("\"\n");
    t.add("    delay 0.1\n");
    t.add("    if not (exists user playlist \"")
        .quoted(playlist)
        .add("\") then make new playlist with properties "
             "{name:\"")
        .quoted(playlist)
        .add("\"}\n");
    t.add("    duplicate (t) to playlist \"").quoted(playlist).add("\"\n");
    t.add("   on error errText number errNum\n");
    t.add("     return errText\n");
    t.add("   end try\n");
    t.add("  return \"OK\"\n");
    t.add(" end tell\n");
    return finish(t, script);
}

bool isOkResult(const char* result)
{
    return result && std::strcmp(result, "\"OK\"") == 0;
}
