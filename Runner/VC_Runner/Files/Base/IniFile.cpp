#include "Files/Base/IniFile.h"

#include <cstdio>
#include <cstring>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ReadWholeFile(const char* path, std::string* out)
{
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    out->clear();
    char buffer[16384];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}
} // namespace

IniFile::IniFile(const char* name, bool load) : m_name(name ? name : "")
{
    if (load) Load();
}

IniFile::~IniFile()
{
    Clear();
}

void IniFile::Clear()
{
    while (IniSection* s = m_sections)
    {
        m_sections = s->next;
        while (IniKey* k = s->keys)
        {
            s->keys = k->next;
            delete k;
        }
        delete s;
    }
}

bool IniFile::Load()
{
    // The file layer's save-area-then-bundle lookup takes the place of this
    // plain read when it exists; start-up passes a full path.
    if (!m_hasText) m_hasText = !m_name.empty() && ReadWholeFile(m_name.c_str(), &m_text);
    const bool found = m_hasText;
    if (m_hasText) Parse();
    return found;
}

void IniFile::LoadFromString(std::string_view text)
{
    m_text.assign(text.data(), text.size());
    m_hasText = true;
    Parse();
}

IniSection* IniFile::FindSection(const char* section) const
{
    if (!section) return nullptr;
    for (IniSection* s = m_sections; s; s = s->next)
        if (s->name == section) return s;
    return nullptr;
}

IniKey* IniFile::FindKey(const char* section, const char* key) const
{
    IniSection* s = FindSection(section);
    if (!s || !key) return nullptr;
    for (IniKey* k = s->keys; k; k = k->next)
        if (k->name == key) return k;
    return nullptr;
}

// Passes blanks and comments ("#" or ";" to the end of the line), counting
// the line ends passed.
void IniFile::SkipBlanks()
{
    const size_t len = m_text.size();
    while (m_pos < len)
    {
        const char c = m_text[m_pos];
        if (c == '\n')
        {
            ++m_lines;
            ++m_pos;
        }
        else if (c == ' ' || c == '\t' || c == '\r')
            ++m_pos;
        else if (c == '#' || c == ';')
        {
            while (m_pos < len && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
                ++m_pos;
            ++m_lines;
            if (m_pos < len) ++m_pos;
        }
        else
            break;
    }
}

// Reads "[name]" from the "[" at the position; false (and nothing added)
// when there is no "]".
bool IniFile::ReadSection()
{
    const size_t close = m_text.find(']', m_pos + 1);
    if (close == std::string::npos) return false;
    auto* s = new IniSection;
    s->name.assign(m_text, m_pos + 1, close - m_pos - 1);
    s->next = m_sections;
    m_sections = s;
    m_pos = close + 1;
    return true;
}

IniKey* IniFile::ReadKey()
{
    const size_t len = m_text.size();
    SkipBlanks();
    if (m_pos >= len || m_text[m_pos] == '[') return nullptr;
    const size_t equals = m_text.find('=', m_pos);
    if (equals == std::string::npos)
    {
        m_pos = len;
        return nullptr;
    }
    size_t nameEnd = equals;
    while (nameEnd > m_pos && IsBlank(m_text[nameEnd - 1]))
        --nameEnd;
    const size_t nameStart = m_pos;

    m_pos = equals + 1;
    const size_t lines = m_lines;
    SkipBlanks();
    // Nothing on the key's own line: the entry is dropped.
    if (m_lines != lines) return nullptr;

    auto* key = new IniKey;
    key->name.assign(m_text, nameStart, nameEnd - nameStart);
    if (m_pos < len && (m_text[m_pos] == '"' || m_text[m_pos] == '\''))
    {
        const char quote = m_text[m_pos++];
        const size_t start = m_pos;
        while (m_pos < len && m_text[m_pos] != quote && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
            ++m_pos;
        key->value.assign(m_text, start, m_pos - start);
        if (m_pos < len && m_text[m_pos] == quote)
        {
            ++m_pos;
            while (m_pos < len && m_text[m_pos] != '\r' && m_text[m_pos] != '\n')
                ++m_pos;
        }
    }
    else
    {
        const size_t start = m_pos;
        while (m_pos < len && m_text[m_pos] != '\r' && m_text[m_pos] != '\n' && m_text[m_pos] != '#' &&
               m_text[m_pos] != ';')
            ++m_pos;
        size_t end = m_pos;
        while (end > start && (m_text[end - 1] == ' ' || m_text[end - 1] == '\t'))
            --end;
        key->value.assign(m_text, start, end - start);
    }
    return key;
}

void IniFile::Parse()
{
    Clear();
    m_pos = 0;
    m_lines = 0;
    if (m_text.size() >= 3 && std::memcmp(m_text.data(), "\xEF\xBB\xBF", 3) == 0) m_pos = 3;

    // Text before the first section header is passed over.
    SkipBlanks();
    m_pos = m_text.find('[', m_pos);
    if (m_pos != std::string::npos && ReadSection())
    {
        while (m_pos < m_text.size())
        {
            if (IniKey* key = ReadKey())
            {
                key->next = m_sections->keys;
                m_sections->keys = key;
            }
            else if (m_pos < m_text.size() && m_text[m_pos] == '[')
            {
                if (!ReadSection()) break;
            }
        }
    }
    m_text.clear();
    m_text.shrink_to_fit();
    m_hasText = false;
    m_pos = 0;
}
