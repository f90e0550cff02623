/*
 * Turns INI text into linked lists of sections and keys, answers lookups in them and turns them
 * back into text. Load or LoadFromString fills m_text, then Parse moves m_pos through it with
 * ReadSection and ReadKey and drops the text. New nodes go in at the list heads, which is why a
 * search meets the latest entry first. Changes set m_dirty, and the save file is written by
 * Serialise alone. The IniFile owns its nodes, so a pointer from FindKey or FindSection dies with
 * the next parse or the node's deletion.
 */
#include "Files/Base/IniFile.h"

#include "Files/IO/SaveArea.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

IniFile::IniFile(const char* name, bool load) : m_name(name ? name : ""), m_engineFile(load)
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
    if (!m_hasText && !m_name.empty())
    {
        const char* name = m_name.c_str();
        uint32_t length = 0;
        std::unique_ptr<uint8_t[]> data(LoadSave_SaveFileExists(name)
                                            ? LoadSave_ReadSaveFile(name, &length)
                                            : LoadSave_ReadBundleFile(name, &length));
        if (!data && m_engineFile) data.reset(LoadSave_ReadWholeFile(name, &length));
        if (data)
        {
            m_text.assign(reinterpret_cast<const char*>(data.get()), length);
            m_hasText = true;
        }
    }
    // Kept before the parse, because Parse clears m_hasText.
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
    // With two sections of one name only the later one is searched; a key given just under the
    // earlier one is not found.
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
            // With CR LF ends a comment is counted here and again at the LF. ReadKey only asks
            // whether the count changed, so the exact number does not matter.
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
        // Without another "=" no further entry can follow; moving to the end stops Parse's loop.
        m_pos = len;
        return nullptr;
    }
    size_t nameEnd = equals;
    while (nameEnd > m_pos && IsBlank(m_text[nameEnd - 1]))
        --nameEnd;
    const size_t nameStart = m_pos;

    m_pos = equals + 1;
    // SkipBlanks also runs over line ends and comments, so a changed count means the key's own
    // line held no value. "a=" followed by a line "b=1" drops a and leaves the position at b; "a="
    // as the very end of the text is kept, with an empty value.
    const size_t lines = m_lines;
    SkipBlanks();
    // Nothing on the key's own line: the entry is dropped.
    if (m_lines != lines) return nullptr;

    auto* key = new IniKey;
    key->name.assign(m_text, nameStart, nameEnd - nameStart);
    // Quotes keep "#", ";" and outer blanks in the value. Without the closing quote the value runs
    // to the end of the line.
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
        // Unquoted, a comment sign ends the value: "k = 5 ; five" gives "5".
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
    // A UTF-8 byte order mark is passed first, so that SkipBlanks recognises a comment on the
    // first line. Otherwise a "[" inside that comment would be taken as the first header.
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
                // An unclosed "[" does not move the position, so going on would loop for ever.
                if (!ReadSection()) break;
            }
        }
    }
    m_text.clear();
    m_text.shrink_to_fit();
    m_hasText = false;
    m_pos = 0;
}

// ---------------------------------------------------------------------------
// Changes and writing

bool IniFile::WriteKey(const char* section, const char* key, const char* value)
{
    // Set before the command is looked at: a flush therefore writes even when no value has
    // changed.
    m_dirty = true;
    if (section && std::strcmp(section, "SYSTEM_COMMAND") == 0)
    {
        if (key && std::strcmp(key, "INI_FILE_FLUSH") == 0 && value && std::strcmp(value, "NOW") == 0)
            Serialise();
        return true;
    }
    if (!section || !key) return false;
    IniKey* k = FindKey(section, key);
    if (!k)
    {
        IniSection* s = FindSection(section);
        if (!s)
        {
            s = new IniSection;
            s->name = section;
            s->next = m_sections;
            m_sections = s;
        }
        k = new IniKey;
        k->name = key;
        k->next = s->keys;
        s->keys = k;
    }
    k->value = value ? value : "";
    return true;
}

bool IniFile::DeleteKey(const char* section, const char* key)
{
    IniSection* s = FindSection(section);
    if (!s || !key) return false;
    // Walking the links rather than the nodes removes the head like any other key. Only the first
    // match goes: after "a=1" and "a=2" were read, deleting a removes 2 and the next lookup finds
    // 1.
    for (IniKey** link = &s->keys; *link; link = &(*link)->next)
        if ((*link)->name == key)
        {
            IniKey* k = *link;
            *link = k->next;
            delete k;
            m_dirty = true;
            return true;
        }
    return false;
}

bool IniFile::DeleteSection(const char* section)
{
    if (!section) return false;
    for (IniSection** link = &m_sections; *link; link = &(*link)->next)
        if ((*link)->name == section)
        {
            IniSection* s = *link;
            *link = s->next;
            while (IniKey* k = s->keys)
            {
                s->keys = k->next;
                delete k;
            }
            delete s;
            m_dirty = true;
            return true;
        }
    return false;
}

std::string IniFile::Serialise()
{
    std::string text;
    // List order is the reverse of reading order: sections A, B come out as B, A.
    for (const IniSection* s = m_sections; s; s = s->next)
    {
        text += "[" + s->name + "]\r\n";
        for (const IniKey* k = s->keys; k; k = k->next)
            text += k->name + "=\"" + k->value + "\"\r\n";
    }
    if (m_dirty && !m_name.empty())
    {
        LoadSave_WriteSaveFile(m_name.c_str(), text.data(), uint32_t(text.size()));
        m_dirty = false;
    }
    return text;
}
