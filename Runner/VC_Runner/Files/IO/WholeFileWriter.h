#pragma once
#include <cstddef>
#include <string>

// A whole file that arrives in pieces, written as LoadSave_WriteWholeFile
// writes one (SaveArea.h): Open makes a temporary file beside the path, Write
// appends to it, Commit renames it over the path; a writer dropped before
// Commit (or after a failure) removes its temporary file.
class WholeFileWriter
{
  public:
    WholeFileWriter() = default;
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;
    ~WholeFileWriter();
    bool Open(const char* path);
    bool Write(const void* bytes, size_t count);
    bool Commit();

  private:
    std::string m_path;
    std::string m_temp;
    int m_fd = -1;
    bool m_ok = false;
};
