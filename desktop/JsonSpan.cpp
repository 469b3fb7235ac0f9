#include "desktop/JsonSpan.h"

#include <cctype>
#include <cstring>

namespace jsonspan
{
namespace {

const int kMaxDepth = 256;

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

    bool string()
    {
        if (m_at >= m_text.size() || m_text[m_at] != '"')
            return false;
        for (++m_at; m_at < m_text.size(); ++m_at)
        {
            const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
            if (c == '"')
            {
                ++m_at;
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
                    for (int i = 0; i < 4; ++i)
                        if (++m_at >= m_text.size() || !std::isxdigit(static_cast<unsigned char>(m_text[m_at])))
                            return false;
                }
                else if (e == '\0' || !std::strchr("\"\\/bfnrt", e))
                    return false;
            }
        }
        return false;
    }

    size_t at() const { return m_at; }
    bool atEnd() const { return m_at == m_text.size(); }

private:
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
        if (!digits())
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

bool member(const std::string& text, const Span& object, const std::string& key, Span& value)
{
    if (object.end <= object.begin || text[object.begin] != '{')
        return false;
    // The object was validated by parse(): its members are walked without checks.
    const std::string wanted = "\"" + key + "\"";
    size_t position = object.begin + 1;
    while (true)
    {
        Scanner scanner(text, position);
        scanner.skipSpace();
        if (scanner.at() >= object.end || text[scanner.at()] != '"')
            return false;
        const size_t keyBegin = scanner.at();
        scanner.string();
        const bool found = text.compare(keyBegin, scanner.at() - keyBegin, wanted) == 0;
        scanner.skipSpace();
        Scanner after(text, scanner.at() + 1);  // past ':'
        after.skipSpace();
        const size_t valueBegin = after.at();
        after.value(0);
        if (found)
        {
            value.begin = valueBegin;
            value.end = after.at();
            return true;
        }
        after.skipSpace();
        position = after.at() + 1;  // past ',' or '}'
    }
}

void setMember(std::string& text, const Span& object, const std::string& key, const std::string& json)
{
    Span existing;
    if (member(text, object, key, existing))
    {
        text.replace(existing.begin, existing.end - existing.begin, json);
        return;
    }
    Scanner inside(text, object.begin + 1);
    inside.skipSpace();
    const bool empty = text[inside.at()] == '}';
    text.insert(object.begin + 1, "\"" + key + "\":" + json + (empty ? "" : ","));
}

}  // namespace jsonspan
