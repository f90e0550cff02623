#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// INI text parsed into sections of key/value entries. Sections and the keys
// of each section are kept in lists with the most recently read first, so
// that a name given twice finds its later occurrence. Names compare exactly
// (case-sensitive).
struct IniKey
{
    IniKey* next = nullptr;
    std::string name;
    std::string value;
};

struct IniSection
{
    IniSection* next = nullptr;
    IniKey* keys = nullptr;
    std::string name;
};

class IniFile
{
  public:
    // An empty INI: no name, no sections.
    IniFile() = default;
    // An INI for a file; with load set the file is read and parsed at once
    // (a missing file parses as an empty INI). Files are read from the save
    // area, else the bundle.
    IniFile(const char* name, bool load);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Reads the file when no text is held, then parses it.
    bool Load();
    // Parses a copy of the text.
    void LoadFromString(std::string_view text);

    IniSection* FindSection(const char* section) const;
    // Null when the section or the key is missing.
    IniKey* FindKey(const char* section, const char* key) const;

    // Stores the value (a copy; null stores the empty text), adding the key
    // and its section at the heads of their lists when missing. The section
    // "SYSTEM_COMMAND" stores nothing; its key "INI_FILE_FLUSH" with the
    // value "NOW" writes the file at once.
    bool WriteKey(const char* section, const char* key, const char* value);
    bool DeleteKey(const char* section, const char* key);
    bool DeleteSection(const char* section);
    // The whole text: "[section]" lines and key="value" lines, CR LF ends,
    // in list order. Writes the file to the save area when dirty and named.
    std::string Serialise();
    bool Dirty() const { return m_dirty; }

    // Head of the section list (the last section of the text first).
    IniSection* Sections() const { return m_sections; }
    const std::string& Name() const { return m_name; }

  private:
    void Parse();
    void SkipBlanks();
    bool ReadSection();
    IniKey* ReadKey();
    void Clear();

    std::string m_name;
    IniSection* m_sections = nullptr;
    // Parse state, held only while parsing.
    std::string m_text;
    size_t m_pos = 0;
    size_t m_lines = 0;
    bool m_hasText = false;
    bool m_dirty = false;
    // Start-up's own files are read by their full path when neither the
    // save area nor the bundle holds them; script INI files never are.
    bool m_engineFile = false;
};

// The ini_* built-ins, in their family's order.
void Ini_RegisterBuiltins();
// Writes the current script INI when dirty and forgets it (the open built-ins).
void Ini_Close();
// Forgets the current script INI without writing it (the end of a run): the
// next game run in this process starts without one.
void Ini_Discard();
