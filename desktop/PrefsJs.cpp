#include "desktop/PrefsJs.h"

#include <cctype>
#include "storage/FileUtils.h"

namespace prefsjs {
namespace {

bool isHex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

unsigned hexValue(const std::string& text, size_t at, int digits)
{
    unsigned value = 0;
    for (int i = 0; i < digits; ++i)
    {
        const char c = text[at + static_cast<size_t>(i)];
        value = value * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

class Tokenizer
{
public:
    explicit Tokenizer(const std::string& text) : m_text(text) {}

    // Skips white space and comments; false on an unterminated block comment.
    bool skip()
    {
        while (m_at < m_text.size())
        {
            const char c = m_text[m_at];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v')
                ++m_at;
            else if (c == '#' || m_text.compare(m_at, 2, "//") == 0)
            {
                while (m_at < m_text.size() && m_text[m_at] != '\n')
                    ++m_at;
            }
            else if (m_text.compare(m_at, 2, "/*") == 0)
            {
                const size_t end = m_text.find("*/", m_at + 2);
                if (end == std::string::npos)
                    return false;
                m_at = end + 2;
            }
            else
                return true;
        }
        return true;
    }

    bool atEnd() const { return m_at >= m_text.size(); }
    size_t at() const { return m_at; }

    bool punct(char wanted)
    {
        if (!skip() || atEnd() || m_text[m_at] != wanted)
            return false;
        ++m_at;
        return true;
    }

    bool word(std::string& out)
    {
        if (!skip())
            return false;
        const size_t start = m_at;
        while (m_at < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '_'))
            ++m_at;
        out.assign(m_text, start, m_at - start);
        return m_at > start;
    }

    // A quoted string; decoded receives its text without quotes and escapes.
    bool string(std::string& decoded)
    {
        if (!skip() || atEnd() || (m_text[m_at] != '"' && m_text[m_at] != '\''))
            return false;
        const char quote = m_text[m_at++];
        decoded.clear();
        while (m_at < m_text.size())
        {
            const char c = m_text[m_at++];
            if (c == quote)
                return true;
            if (c == '\0' || c == '\n' || c == '\r')
                return false;
            if (c != '\\')
            {
                decoded += c;
                continue;
            }
            if (m_at >= m_text.size())
                return false;
            const char e = m_text[m_at++];
            switch (e)
            {
            case '"':
            case '\'':
            case '\\':
                decoded += e;
                break;
            case 'n':
                decoded += '\n';
                break;
            case 'r':
                decoded += '\r';
                break;
            case 'x':
                if (m_at + 2 > m_text.size() || !isHex(m_text[m_at]) || !isHex(m_text[m_at + 1]))
                    return false;
                appendUtf8(decoded, hexValue(m_text, m_at, 2));
                m_at += 2;
                break;
            case 'u':
            {
                if (!unicodeEscape(decoded))
                    return false;
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // true, false, a signed integer or a string; the bytes as written.
    bool value(size_t& begin, size_t& end)
    {
        if (!skip() || atEnd())
            return false;
        begin = m_at;
        const char c = m_text[m_at];
        if (c == '"' || c == '\'')
        {
            std::string ignored;
            if (!string(ignored))
                return false;
        }
        else if (c == '-' || c == '+' || std::isdigit(static_cast<unsigned char>(c)))
        {
            ++m_at;
            const size_t digits = m_at;
            while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at])))
                ++m_at;
            if (m_at == digits && !std::isdigit(static_cast<unsigned char>(c)))
                return false;
        }
        else
        {
            std::string literal;
            if (!word(literal) || (literal != "true" && literal != "false"))
                return false;
        }
        end = m_at;
        return true;
    }

private:
    // \uHHHH, with a following \uHHHH for the low half of a surrogate pair; the
    // "\u" is already read.
    bool unicodeEscape(std::string& decoded)
    {
        if (m_at + 4 > m_text.size())
            return false;
        for (size_t i = 0; i < 4; ++i)
            if (!isHex(m_text[m_at + i]))
                return false;
        unsigned code = hexValue(m_text, m_at, 4);
        m_at += 4;
        if (code >= 0xDC00 && code <= 0xDFFF)
            return false;
        if (code >= 0xD800 && code <= 0xDBFF)
        {
            if (m_at + 6 > m_text.size() || m_text.compare(m_at, 2, "\\u") != 0)
                return false;
            for (size_t i = 2; i < 6; ++i)
                if (!isHex(m_text[m_at + i]))
                    return false;
            const unsigned low = hexValue(m_text, m_at + 2, 4);
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            m_at += 6;
        }
        appendUtf8(decoded, code);
        return true;
    }

    const std::string& m_text;
    size_t m_at = 0;
};

}  // namespace

bool parse(const std::string& text, std::vector<Preference>& preferences)
{
    preferences.clear();
    if (text.find('\0') != std::string::npos)
        return false;
    Tokenizer tokens(text);
    while (true)
    {
        if (!tokens.skip())
            return preferences.clear(), false;
        if (tokens.atEnd())
            return true;
        Preference preference;
        if (!tokens.word(preference.function) ||
            (preference.function != "user_pref" && preference.function != "pref" &&
             preference.function != "sticky_pref") ||
            !tokens.punct('(') || !tokens.string(preference.name) || !tokens.punct(',') ||
            !tokens.value(preference.valueBegin, preference.valueEnd) || !tokens.punct(')') || !tokens.punct(';'))
            return preferences.clear(), false;
        preference.value = text.substr(preference.valueBegin, preference.valueEnd - preference.valueBegin);
        preferences.push_back(std::move(preference));
    }
}

}  // namespace prefsjs
