#include "Files/Base/IniFile.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Variable/Conversions.h"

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
        if (data)
        {
            m_text.assign(reinterpret_cast<const char*>(data.get()), length);
            m_hasText = true;
        }
        else if (m_engineFile)
            m_hasText = ReadWholeFile(name, &m_text);
    }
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

// ---------------------------------------------------------------------------
// Changes and writing

bool IniFile::WriteKey(const char* section, const char* key, const char* value)
{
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

// ---------------------------------------------------------------------------
// The ini_* built-ins: one current INI at a time.

namespace
{
IniFile* g_CurrentIni = nullptr;

#define INI_BUILTIN(name)                                                                                    \
    void name([[maybe_unused]] RValue& result, CInstance*, CInstance*, [[maybe_unused]] int argc,            \
              [[maybe_unused]] RValue* args)

// The text to double conversion: leading blanks, the longest number prefix,
// 0 when there is none.
double TextToReal(const char* text)
{
    return text ? std::strtod(text, nullptr) : 0.0;
}

INI_BUILTIN(F_IniOpen)
{
    const char* name = Arg_GetString(args, 0);
    if (!name || !*name) return;
    Ini_Close();
    // A script's INI is read through the save area and the bundle only.
    g_CurrentIni = new IniFile(name, false);
    g_CurrentIni->Load();
}

INI_BUILTIN(F_IniOpenFromString)
{
    const char* text = Arg_GetString(args, 0);
    Ini_Close();
    g_CurrentIni = new IniFile();
    g_CurrentIni->LoadFromString(text ? text : "");
}

INI_BUILTIN(F_IniClose)
{
    if (!g_CurrentIni)
    {
        SetText(result, "");
        return;
    }
    const std::string text = g_CurrentIni->Serialise();
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
    SetText(result, text.c_str());
}

INI_BUILTIN(F_IniReadString)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    if (const IniKey* k = g_CurrentIni->FindKey(section, key))
    {
        SetText(result, k->value.c_str());
        return;
    }
    ValueText text;
    text.Append(&args[2]);
    SetText(result, text.Text());
}

INI_BUILTIN(F_IniReadReal)
{
    const double fallback = Arg_GetReal(args, 2);
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        SetReal(result, fallback);
        return;
    }
    const IniKey* k = g_CurrentIni->FindKey(Arg_GetString(args, 0), Arg_GetString(args, 1));
    SetReal(result, k ? TextToReal(k->value.c_str()) : fallback);
}

INI_BUILTIN(F_IniWriteString)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to write to undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    ValueText text;
    text.Append(&args[2]);
    g_CurrentIni->WriteKey(section, key, text.Text());
}

INI_BUILTIN(F_IniWriteReal)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to write to undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    const char* key = Arg_GetString(args, 1);
    char number[400];
    std::snprintf(number, sizeof number, "%f", Arg_GetReal(args, 2));
    g_CurrentIni->WriteKey(section, key, number);
}

INI_BUILTIN(F_IniKeyExists)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    SetReal(result, g_CurrentIni->FindKey(section, Arg_GetString(args, 1)) ? 1 : 0);
}

INI_BUILTIN(F_IniSectionExists)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to read from undefined INI file");
        return;
    }
    SetReal(result, g_CurrentIni->FindSection(Arg_GetString(args, 0)) ? 1 : 0);
}

INI_BUILTIN(F_IniKeyDelete)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to change undefined INI file");
        return;
    }
    const char* section = Arg_GetString(args, 0);
    g_CurrentIni->DeleteKey(section, Arg_GetString(args, 1));
}

INI_BUILTIN(F_IniSectionDelete)
{
    if (!g_CurrentIni)
    {
        Error_Raise("Trying to change undefined INI file");
        return;
    }
    g_CurrentIni->DeleteSection(Arg_GetString(args, 0));
}
} // namespace

void Ini_Close()
{
    if (!g_CurrentIni) return;
    g_CurrentIni->Serialise();
    delete g_CurrentIni;
    g_CurrentIni = nullptr;
}

void Ini_RegisterFunctions()
{
    Function_Add("ini_open", F_IniOpen, 1, true);
    Function_Add("ini_open_from_string", F_IniOpenFromString, 1, true);
    Function_Add("ini_close", F_IniClose, 0, true);
    Function_Add("ini_read_string", F_IniReadString, 3, true);
    Function_Add("ini_read_real", F_IniReadReal, 3, true);
    Function_Add("ini_write_string", F_IniWriteString, 3, true);
    Function_Add("ini_write_real", F_IniWriteReal, 3, true);
    Function_Add("ini_key_exists", F_IniKeyExists, 2, true);
    Function_Add("ini_section_exists", F_IniSectionExists, 1, true);
    Function_Add("ini_key_delete", F_IniKeyDelete, 2, true);
    Function_Add("ini_section_delete", F_IniSectionDelete, 1, true);
}
