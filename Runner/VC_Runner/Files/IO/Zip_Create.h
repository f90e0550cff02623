#pragma once
#include "Files/Base/ObjectModel.h"

#include <atomic>
#include <string>
#include <vector>

// Zip archives made by scripts (zip_create, zip_add_file, zip_save) and the
// extraction built-ins (zip_unzip, zip_unzip_async). A save loads every
// source file into a buffer through asynchronous buffer loads, builds the
// archive in memory with libzip once the last load is in, and saves it with
// an asynchronous buffer save; event 72 reports {"id", "status"} at the end.
// The archive stays in the collector's root container while it saves.

constexpr int32_t OBJECT_KIND_ZIPFILE = 28;

struct ZipEntry
{
    std::string name;   // inside the archive
    std::string source; // file to load
    int32_t value = 0;  // zip_add_file's fourth argument (stored only)
    int32_t buffer = -1;
};

class KXZipFile : public KXObjectBase
{
  public:
    KXZipFile();
    ~KXZipFile() override;
    void Free(bool freeMap) override;
    void ThreadFree(bool freeMap, GCThreadContext* context) override;

    int32_t m_requestId = -1;
    int32_t m_level = 0;
    std::atomic<int32_t> m_pendingLoads{0};
    std::atomic<bool> m_saving{false};
    std::string m_outputPath;
    int32_t m_inputBuffer = -1;
    int32_t m_outputBuffer = -1;
    int32_t m_status = 0;
    std::vector<ZipEntry> m_entries;
    // The buffer table's generation when this archive's buffers were made.
    uint32_t m_generation = 0;
};

// zip_unzip_async: the request id, or -1 (inside a buffer group the error is
// raised first). Both names are mapped paths.
int32_t Command_ZipUnzipAsync(const char* archiveName, const char* destination);
// Deletes a buffer the archive made, unless the buffer table was emptied since.
void Zip_DropBuffer(KXZipFile* zip, int32_t& index);
// Lets go of the save's hold on one of the archive's buffers, on the same terms.
void Zip_DropSaveReference(const KXZipFile* zip, int32_t index);
struct AsyncSaveLoadRequest;
// zip_save's completion for each source file's load; the last one builds the
// archive on a worker (or ends the save when a load failed).
int32_t Zip_SaveLoadComplete(AsyncSaveLoadRequest* request, int32_t* asyncMap);

// The zip built-ins (Zip_Builtins.cpp), at their place in the file family.
void Zip_RegisterFunctions();
