#include "Files/IO/Zip_Extract.h"

#include "Files/Base/Console.h"
#include "Files/IO/SaveArea.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

namespace
{
uint64_t g_extractLimit = kZipDefaultExtractLimit;

// The synchronous form builds entry paths in a 1,024-byte buffer.
constexpr size_t kSyncPathLimit = 1023;

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

char Lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
}

void Suspicious(const std::string& path)
{
    g_pDebugConsole->Output("UNZIP: Suspicious zip entry file will be ignored: %s\n", path.c_str());
}

bool IsSymlinkEntry(zip* archive, zip_uint64_t index)
{
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// Reads the entry whole and checks that its data is exactly its declared size
// (libzip checks the CRC at the end of the data).
bool ReadEntry(zip* archive, zip_uint64_t index, const std::string& path, std::vector<uint8_t>* bytes)
{
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
    {
        g_pDebugConsole->Output("UNZIP: Unable to read zip entry %s: %s\n", path.c_str(),
                                zip_error_strerror(zip_get_error(archive)));
        return false;
    }
    size_t got = 0;
    zip_int64_t n = 1;
    while (got < bytes->size() && (n = zip_fread(file, bytes->data() + got, bytes->size() - got)) > 0)
        got += size_t(n);
    // One byte more than declared must not be there: an entry never writes
    // more than its header promised (and the limit was checked against).
    uint8_t extra = 0;
    if (n >= 0 && got == bytes->size()) n = zip_fread(file, &extra, 1);
    const char* reason = nullptr;
    if (n < 0)
        reason = zip_error_strerror(zip_file_get_error(file));
    else if (got < bytes->size())
        reason = "data shorter than its declared size";
    else if (n > 0)
        reason = "data longer than its declared size";
    if (reason) g_pDebugConsole->Output("UNZIP: Damaged zip entry %s: %s\n", path.c_str(), reason);
    const bool ok = reason == nullptr;
    zip_fclose(file);
    return ok;
}
zip* OpenBuffer(const void* bytes, size_t size)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
    zip* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (source && !archive) zip_source_free(source);
    zip_error_fini(&error);
    return archive;
}

uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Bytes in front of the archive: where the end record says the central
// directory starts, against where it lies. 0 when there are none or the end
// record is not found.
size_t ArchivePrefix(const uint8_t* bytes, size_t size)
{
    constexpr size_t kEndRecord = 22, kMaxComment = 65535;
    if (size < kEndRecord) return 0;
    const size_t lowest = size > kEndRecord + kMaxComment ? size - kEndRecord - kMaxComment : 0;
    for (size_t at = size - kEndRecord + 1; at-- > lowest;)
    {
        const uint8_t* p = bytes + at;
        if (p[0] != 'P' || p[1] != 'K' || p[2] != 5 || p[3] != 6) continue;
        const uint64_t directorySize = Get32(p + 12), directoryOffset = Get32(p + 16);
        if (directorySize + directoryOffset > at) return 0;
        return size_t(at - directorySize - directoryOffset);
    }
    return 0;
}
} // namespace

void Zip_SetExtractLimit(uint64_t bytes)
{
    g_extractLimit = bytes;
}

uint64_t Zip_GetExtractLimit()
{
    return g_extractLimit;
}

bool Zip_IsEntryInsideFolder(const char* folder, const char* path)
{
    if (!folder || !path) return false;
    const size_t n = std::strlen(folder);
    if (std::strlen(path) <= n || !IsSeparator(path[n])) return false;
    for (size_t i = 0; i < n; ++i)
        if (Lower(folder[i]) != Lower(path[i])) return false;
    // No absolute name after the folder, and no ".." part with either
    // separator (the path mapping reads "\" as "/").
    const char* rest = path + n + 1;
    if (IsSeparator(*rest)) return false;
    for (const char* part = rest;;)
    {
        const char* end = part;
        while (*end && !IsSeparator(*end))
            ++end;
        if (end - part == 2 && part[0] == '.' && part[1] == '.') return false;
        if (!*end) return true;
        part = end + 1;
    }
}

zip* Zip_OpenFromMemory(const void* bytes, size_t size)
{
    zip* archive = OpenBuffer(bytes, size);
    // Data before the archive (a self-extracting program, say): its offsets
    // count from the archive's own start, which libzip does not look for.
    if (!archive)
        if (const size_t prefix = ArchivePrefix(static_cast<const uint8_t*>(bytes), size))
            archive = OpenBuffer(static_cast<const uint8_t*>(bytes) + prefix, size - prefix);
    return archive;
}

bool Zip_ReadEntries(zip* archive, const char* archiveName, const char* destination, size_t pathLimit,
                     std::vector<ZipExtractedFile>* files)
{
    files->clear();
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    struct Pending
    {
        zip_uint64_t index;
        std::string path;
        uint64_t size;
    };
    std::vector<Pending> pending;
    uint64_t total = 0;
    // Names and declared sizes first: an archive over the limit is refused
    // before any data is inflated.
    for (zip_int64_t i = 0; i < count; ++i)
    {
        const char* name = zip_get_name(archive, zip_uint64_t(i), ZIP_FL_ENC_RAW);
        if (!name)
        {
            g_pDebugConsole->Output("UNZIP: Unable to read the name of zip entry %lld\n", static_cast<long long>(i));
            continue;
        }
        std::string path = std::string(destination) + "/" + name;
        if (path.size() > pathLimit || !Zip_IsEntryInsideFolder(destination, path.c_str()) ||
            IsSymlinkEntry(archive, zip_uint64_t(i)))
        {
            Suspicious(path);
            continue;
        }
        zip_stat_t st;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        {
            g_pDebugConsole->Output("UNZIP: Unable to read zip entry %s\n", path.c_str());
            continue;
        }
        if (st.size == 0) continue;
        total += st.size;
        if (st.size > g_extractLimit || total > g_extractLimit)
        {
            g_pDebugConsole->Output("UNZIP: %s would write more than %llu bytes; nothing extracted\n",
                                    archiveName, static_cast<unsigned long long>(g_extractLimit));
            return false;
        }
        pending.push_back({zip_uint64_t(i), std::move(path), st.size});
    }
    files->reserve(pending.size());
    for (Pending& p : pending)
    {
        // A damaged entry is refused alone (its bytes would be wrong); the
        // archive's other entries are still extracted.
        ZipExtractedFile file{std::move(p.path), std::vector<uint8_t>(size_t(p.size))};
        if (ReadEntry(archive, p.index, file.path, &file.bytes)) files->push_back(std::move(file));
    }
    return true;
}

bool Zip_MapEntryPath(const std::string& folder, const std::string& entryPath, std::string* mapped)
{
    LoadSave_MakeSavePath(entryPath.c_str(), *mapped);
    // A symlink already on disk inside the destination must not carry a
    // file out of it.
    if (!mapped->empty() && !folder.empty() && !Path_StaysInside(*mapped, folder))
    {
        Suspicious(entryPath);
        return false;
    }
    return true;
}

int32_t Zip_ExtractArchive(zip* archive, const char* archiveName, const char* destination)
{
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<ZipExtractedFile> files;
    if (!Zip_ReadEntries(archive, archiveName, destination, kSyncPathLimit, &files)) return 0;
    std::string folder;
    LoadSave_MakeSavePath(destination, folder);
    for (const ZipExtractedFile& file : files)
    {
        std::string mapped;
        if (!Zip_MapEntryPath(folder, file.path, &mapped)) continue;
        if (!LoadSave_WriteMappedFile(mapped, file.bytes.data(), file.bytes.size()))
            g_pDebugConsole->Output("UNZIP: Failed to write compressed file entry :o\n");
    }
    return int32_t(count > INT32_MAX ? INT32_MAX : count);
}

int32_t Command_ZipUnzip(const char* archivePath, const char* destination)
{
    int error = 0;
    zip* archive = nullptr;
    const int fd = destination ? LoadSave_OpenRegular(archivePath, O_RDONLY) : -1;
    if (fd >= 0)
    {
        // libzip owns the descriptor once the archive opens.
        archive = zip_fdopen(fd, 0, &error);
        if (!archive) close(fd);
    }
    // Not an archive to libzip: it may still be one behind other data, which
    // the memory form finds.
    std::unique_ptr<uint8_t[]> bytes;
    if (!archive && error == ZIP_ER_NOZIP)
    {
        uint32_t size = 0;
        bytes.reset(LoadSave_ReadWholeFile(archivePath, &size));
        if (bytes) archive = Zip_OpenFromMemory(bytes.get(), size);
    }
    if (!archive)
    {
        g_pDebugConsole->Output("Unable to open %s for decompression\n", archivePath ? archivePath : "");
        return 0;
    }
    const int32_t count = Zip_ExtractArchive(archive, archivePath, destination);
    zip_discard(archive);
    return count;
}
