// The edits of other programs' files (mimeapps.list, Firefox's prefs.js and
// handlers.json), chosen by the first byte: an edited text keeps every byte
// outside the edited entry, a text left alone is byte for byte the input, and a
// second edit changes nothing.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "desktop/JsonSpan.h"
#include "desktop/UriProtocol.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::setUp();
    return 0;
}

namespace {
// True when `out` is `in` with `inserted` put in at one place.
bool isInsertion(const std::string& in, const std::string& out, const std::string& inserted)
{
    if (out.size() != in.size() + inserted.size())
        return false;
    size_t common = 0;
    while (common < in.size() && in[common] == out[common])
        ++common;
    for (size_t k = common + 1; k-- > 0;)
    {
        if (common - k > inserted.size())
            break;
        if (out.compare(0, k, in, 0, k) == 0 && out.compare(k, inserted.size(), inserted) == 0 &&
            out.compare(k + inserted.size(), std::string::npos, in, k, std::string::npos) == 0)
            return true;
    }
    return false;
}

void checkMimeapps(const std::string& in)
{
    std::string text = in;
    if (!setDefaultSchemeHandler(text))
    {
        if (text != in)
            __builtin_trap();
        return;
    }
    const std::string line = "x-scheme-handler/varlo=varlo.desktop\n";
    const std::string header = "[Default Applications]\n";
    if (!isInsertion(in, text, line) && !isInsertion(in, text, header + line) && !isInsertion(in, text, "\n" + line) &&
        !isInsertion(in, text, "\n" + header + line))
        __builtin_trap();
    std::string again = text;
    if (setDefaultSchemeHandler(again) || again != text)
        __builtin_trap();
}

void checkPrefsJs(const std::string& in)
{
    std::string text = in;
    if (!confirmPrefsJs(text))
    {
        if (text != in)
            __builtin_trap();
        return;
    }
    const std::string line = "user_pref(\"network.protocol-handler.warn-external.varlo\", false);\n";
    bool kept = text == in + line || text == in + "\n" + line;
    for (size_t at = in.find("true"); !kept && at != std::string::npos; at = in.find("true", at + 1))
        kept = text == in.substr(0, at) + "false" + in.substr(at + 4);
    if (!kept)
        __builtin_trap();
    std::string again = text;
    if (confirmPrefsJs(again) || again != text)
        __builtin_trap();
}

void checkHandlersJson(const std::string& in)
{
    std::string text = in;
    if (!confirmHandlersJson(text))
    {
        if (text != in)
            __builtin_trap();
        return;
    }
    jsonspan::Span root;
    if (!jsonspan::parse(text, root))
        __builtin_trap();
    // Only one span changed: what precedes and follows it is the input's.
    size_t prefix = 0;
    while (prefix < in.size() && prefix < text.size() && in[prefix] == text[prefix])
        ++prefix;
    size_t suffix = 0;
    while (suffix < in.size() - prefix && suffix < text.size() - prefix &&
           in[in.size() - 1 - suffix] == text[text.size() - 1 - suffix])
        ++suffix;
    const std::string added = text.substr(prefix, text.size() - prefix - suffix);
    if (added.find("{\"action\":4,\"ask\":false}") == std::string::npos && added.find("false") == std::string::npos &&
        !added.empty())
        __builtin_trap();
    std::string again = text;
    if (confirmHandlersJson(again) || again != text)
        __builtin_trap();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3)
    {
    case 0:
        checkMimeapps(in);
        break;
    case 1:
        checkPrefsJs(in);
        break;
    default:
        checkHandlersJson(in);
        break;
    }
    return 0;
}
