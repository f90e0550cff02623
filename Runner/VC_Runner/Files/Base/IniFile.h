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
    // (a missing file parses as an empty INI).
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
};
