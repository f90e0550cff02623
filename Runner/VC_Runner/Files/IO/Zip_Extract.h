#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Extraction of zip archives into a folder (zip_unzip). Archives are read
// with libzip; an archive held in memory opens through Zip_OpenFromMemory.
//
// An extraction reads and checks every entry before it writes anything:
// names that would leave the destination (".." parts, absolute names, a
// symlink on disk on the way) and symlink entries are refused one by one and
// logged; a damaged archive (bad data, CRC mismatch, an entry whose data is
// shorter or longer than its declared size) or one that would write more than
// the extraction limit writes nothing at all. Every file is written whole
// (temporary file renamed over), so no half-written file is ever left.

struct zip; // libzip's archive

// What one extraction may write in all, in bytes. The whole extraction is
// held in memory before the first file is written, so this bounds the memory
// an archive can make the engine take as well as the disk it can fill.
constexpr uint64_t kZipDefaultExtractLimit = uint64_t(256) << 20;
void Zip_SetExtractLimit(uint64_t bytes);
uint64_t Zip_GetExtractLimit();

// True when path (the destination folder, a separator and an entry name)
// stays inside folder: it is longer than the folder, a "/" or "\" follows the
// folder's text, which it begins with (ASCII case ignored), and no part of
// the rest is "..".
bool Zip_IsEntryInsideFolder(const char* folder, const char* path);

// Opens an archive held in memory (the bytes must outlive the archive);
// null when it is not one. Closed with zip_discard.
zip* Zip_OpenFromMemory(const void* bytes, size_t size);

struct ZipExtractedFile
{
    std::string path; // "%s/%s" of destination and the entry's raw name
    std::vector<uint8_t> bytes;
};
// Reads every entry that may be extracted into destination; entries of size
// 0 (folders, empty files) give no file. Entry paths longer than pathLimit
// bytes and damaged entries are refused (and logged) one by one. False when
// the archive would write more than the limit: then nothing is to be written.
bool Zip_ReadEntries(zip* archive, const char* archiveName, const char* destination, size_t pathLimit,
                     std::vector<ZipExtractedFile>* files);

// Where an entry path read by Zip_ReadEntries is written: its save-area path
// (empty when the save area refuses it). False, with the entry logged as
// suspicious, when a symlink already on disk would carry it out of folder,
// the destination's own save-area path.
bool Zip_MapEntryPath(const std::string& folder, const std::string& entryPath, std::string* mapped);

// Extracts an open archive into destination (a mapped folder): the number of
// entries in the archive, or 0 when it is over the limit (nothing written).
int32_t Zip_ExtractArchive(zip* archive, const char* archiveName, const char* destination);

// zip_unzip: extracts the archive file into destination (both already mapped
// by the caller). The number of entries; 0 when it cannot be opened or read.
int32_t Command_ZipUnzip(const char* archivePath, const char* destination);
