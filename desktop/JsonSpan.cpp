#include "desktop/JsonSpan.h"

#include <cctype>
#include <cstring>
#include "storage/FileUtils.h"

namespace jsonspan {
namespace {

const int kMaxDepth = 256;
// The one-letter escapes and the characters they stand for.
const char kEscapes[] = "\"\\/bfnrt";
const char kDecoded[] = "\"\\/\b\f\n\r\t";

class Scanner
{
public:
    explicit Scanner(const std::string& text, size_t at = 0) : m_text(text), m_at(at) {}

    void skipSpace()
    {
        while (m_at < m_text.size() && m_text[m_at] != '\0' && std::strchr(" \t\r\n", m_text[m_at]))
            ++m_at;
    }

    bool value(int depth)
    {
        if (depth > kMaxDepth || m_at >= m_text.size())
            return false;
        const char c = m_text[m_at];
        if (c == '{' || c == '[')
            return container(depth);
        if (c == '"')
            return string();
        if (c == '-' || (c >= '0' && c <= '9'))
            return number();
        return literal("true") || literal("false") || literal("null");
    }

    // A string; decoded, when given, receives its text with the escapes decoded
    // (\uHHHH as UTF-8, a surrogate pair as one character, a lone half as U+FFFD).
    bool string(std::string* decoded = nullptr)
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return false;
        if (decoded)
            decoded->clear();
        unsigned highSurrogate = 0;
        for (++m_at; m_at < m_text.size(); ++m_at)
        {
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            unsigned code = c;
            if (c == '"')
            {
                ++m_at;
                if (decoded && highSurrogate)
                    appendUtf8(*decoded, 0xFFFD);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c == '\\')
            {
                if (++m_at >= m_text.size())
                    return false;
                const char e = m_text[m_at];
                if (e == 'u')
                {
                    code = 0;
                    for (int i = 0; i < 4; ++i)
                    {
                        if (++m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at])))
                            return false;
                        const char h = m_text[m_at];
                        code = code * 16 + static_cast<unsigned>(h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
                    }
                }
                else if (e == '\0' || !std::strchr(kEscapes, e))
                    return false;
                else
                    code = static_cast<unsigned char>(kDecoded[std::strchr(kEscapes, e) - kEscapes]);
                if (decoded)
                    addCode(*decoded, code, highSurrogate, true);
                continue;
            }
            if (decoded)
                addCode(*decoded, code, highSurrogate, false);
        }
        return false;
    }

    size_t at() const { return m_at; }
    bool atEnd() const { return m_at == m_text.size(); }

private:
    // One decoded unit: a raw byte (kept as it is) or an escaped UTF-16 unit.
    static void addCode(std::string& out, unsigned code, unsigned& highSurrogate, bool escaped)
    {
        if (escaped && code >= 0xDC00 && code <= 0xDFFF && highSurrogate)
        {
            appendUtf8(out, 0x10000 + ((highSurrogate - 0xD800) << 10) + (code - 0xDC00));
            highSurrogate = 0;
            return;
        }
        if (highSurrogate)
            appendUtf8(out, 0xFFFD);
        highSurrogate = 0;
        if (!escaped)
            out += static_cast<char>(code);
        else if (code >= 0xD800 && code <= 0xDBFF)
            highSurrogate = code;
        else if (code >= 0xDC00 && code <= 0xDFFF)
            appendUtf8(out, 0xFFFD);
        else
            appendUtf8(out, code);
    }

    // An object or an array, from its opening bracket to the closing one: values
    // separated by commas, each after its key and ':' in an object.
    bool container(int depth)
    {
        const bool keyed = m_text[m_at] == '{';
        const char close = keyed ? '}' : ']';
        ++m_at;
        skipSpace();
        if (m_at < m_text.size() && m_text[m_at] == close)
            return ++m_at, true;
        while (true)
        {
            skipSpace();
            if (keyed && !key())
                return false;
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (m_at >= m_text.size())
                return false;
            if (m_text[m_at] == close)
                return ++m_at, true;
            if (m_text[m_at] != ',')
                return false;
            ++m_at;
        }
    }

    // A member's key and the ':' after it.
    bool key()
    {
        if (!string())
            return false;
        skipSpace();
        if (m_at >= m_text.size() || m_text[m_at] != ':')
            return false;
        ++m_at;
        skipSpace();
        return true;
    }

    bool number()
    {
        const size_t start = m_at;
        if (m_text[m_at] == '-')
            ++m_at;
        const size_t integer = m_at;
        if (!digits())
            return false;
        // JSON writes no leading zero: "01" is not a number.
        if (m_text[integer] == '0' && m_at - integer > 1)
            return false;
        if (m_at < m_text.size() && m_text[m_at] == '.')
        {
            ++m_at;
            if (!digits())
                return false;
        }
        if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E'))
        {
            ++m_at;
            if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return m_at > start;
    }

    // One or more decimal digits.
    bool digits()
    {
        const size_t start = m_at;
        while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
            ++m_at;
        return m_at > start;
    }

    bool literal(const char* word)
    {
        const size_t n = std::strlen(word);
        if (m_text.compare(m_at, n, word) != 0)
            return false;
        m_at += n;
        return true;
    }

    const std::string& m_text;
    size_t m_at;
};

}  // namespace

bool parse(const std::string& text, Span& value)
{
    Scanner scanner(text);
    scanner.skipSpace();
    value.begin = scanner.at();
    if (!scanner.value(0))
        return false;
    value.end = scanner.at();
    scanner.skipSpace();
    return scanner.atEnd();
}

Member member(const std::string& text, const Span& object, const std::string& key, Span& value)
{
    if (object.end <= object.begin || text[object.begin] != '{')
        return Member::Absent;
    // The object was validated by parse(): its members are walked without checks.
    Member result = Member::Absent;
    size_t position = object.begin + 1;
    while (true)
    {
        Scanner scanner(text, position);
        scanner.skipSpace();
        if (scanner.at() >= object.end || text[scanner.at()] != '"')
            return result;
        std::string name;
        scanner.string(&name);
        scanner.skipSpace();
        Scanner after(text, scanner.at() + 1);  // past ':'
        after.skipSpace();
        const size_t valueBegin = after.at();
        after.value(0);
        if (name == key)
        {
            result = result == Member::Absent ? Member::Found : Member::Duplicate;
            value.begin = valueBegin;
            value.end = after.at();
        }
        after.skipSpace();
        position = after.at() + 1;  // past ',' or '}'
    }
}

bool setMember(std::string& text, const Span& object, const std::string& key, const std::string& json)
{
    Span existing;
    const Member found = member(text, object, key, existing);
    if (found != Member::Absent)
    {
        text.replace(existing.begin, existing.end - existing.begin, json);
        return true;
    }
    Scanner inside(text, object.begin + 1);
    inside.skipSpace();
    const bool empty = text[inside.at()] == '}';
    text.insert(object.begin + 1, "\"" + key + "\":" + json + (empty ? "" : ","));
    return true;
}

}  // namespace jsonspan
