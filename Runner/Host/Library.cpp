/*
 * Loads native libraries through the dynamic loader and, separately, explains from a file's first
 * bytes why it does not fit this program. The loading functions wrap dlopen, dlsym and dlclose
 * with null checks. Host_LibraryInspect reads the file without loading it and compares its ELF
 * header with the running program's word size, byte order and processor.
 */
#include "Host/Library.h"

#include <cstdint>
#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>

HostLibrary Host_LibraryOpen(const std::string& path, std::string* error)
{
    // Clears an older error, so the text read below belongs to this load.
    dlerror();
    // RTLD_NOW resolves all undefined symbols at once, so a missing function fails here and not at
    // its first call. RTLD_LOCAL keeps the library's symbols from serving libraries loaded later.
    HostLibrary library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library && error)
    {
        const char* text = dlerror();
        *error = text ? text : "";
    }
    return library;
}

void* Host_LibrarySymbol(HostLibrary library, const char* name)
{
    // On Linux dlsym takes a null handle as the default search scope, so without this check a
    // failed load could still yield symbols from elsewhere in the process.
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void Host_LibraryClose(HostLibrary library)
{
    if (library) dlclose(library);
}

namespace
{
struct MachineName
{
    int code;
    const char* name;
};
constexpr MachineName kMachines[] = {
    {3, "x86/I386"},   {8, "MIPS"},     {20, "POWERPC"},  {21, "POWERPC64"}, {40, "ARM"},
    {42, "SH"},        {50, "IA64"},    {62, "x64/AMD64"}, {183, "ARM64"},  {243, "RISCV"},
};

// A short read counts as failure, so the buffer is used only when filled completely.
bool ReadAt(FILE* f, long offset, void* out, size_t size)
{
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(out, 1, size, f) == size;
}
} // namespace

const char* Host_LibraryMachineName(int machine)
{
    for (const MachineName& m : kMachines)
        if (m.code == machine) return m.name;
    return "Unknown";
}

// Fixed when the program is built; 0 on other processors, which is named "Unknown".
int Host_LibraryOwnMachine()
{
#if defined(__x86_64__)
    return 62;
#elif defined(__aarch64__)
    return 183;
#elif defined(__i386__)
    return 3;
#elif defined(__arm__)
    return 40;
#elif defined(__riscv)
    return 243;
#else
    return 0;
#endif
}

// The first problem found decides the answer. Empty text means only that the header fits:
// dependencies and symbols are not looked at, so loading can still fail.
std::string Host_LibraryInspect(const std::string& path)
{
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) return "File doesn't exist.";
    if (S_ISDIR(st.st_mode)) return "Path points to a directory, not a file.";
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "Couldn't open the file for inspection.";
    std::string answer;
    char text[256];
    const uint64_t size = uint64_t(st.st_size);
    uint8_t ident[20] = {};
    if (size == 0)
        answer = "The file is empty.";
    else if (size <= 64) // an ELF header alone is 52 or 64 bytes
        answer = "The file is too small to be a valid library.";
    else if (!ReadAt(f, 0, ident, 4))
        answer = "Couldn't check the ELF signature for the file.";
    else if (!(ident[0] == 0x7F && ident[1] == 'E' && ident[2] == 'L' && ident[3] == 'F'))
    {
        // Packed with the first byte highest, so the number prints in file order: 'M', 'Z', 0x90,
        // 0x00 shows as 0x4d5a9000.
        const uint32_t got = uint32_t(ident[0]) << 24 | uint32_t(ident[1]) << 16 | uint32_t(ident[2]) << 8 | ident[3];
        std::snprintf(text, sizeof text, "The file is not a valid library (expected a 0x7f454c46 signature, got 0x%08x).",
                      unsigned(got));
        answer = text;
        if (ident[0] == 'M' && ident[1] == 'Z')
            answer += " Looks like a Windows binary (DLL).";
        else if (got == 0xCEFAEDFE || got == 0xCFFAEDFE || got == 0xCAFEBABE)
            answer += " Looks like a Mac binary (DyLib).";
    }
    else if (!ReadAt(f, 0, ident, 20))
        answer = "Couldn't check the ELF header for the file.";
    else
    {
        const bool own64 = sizeof(void*) == 8;
        const int cls = ident[4];
        const bool little = ident[5] == 1;
        // The machine code sits in bytes 18 and 19 in the file's own byte order: 62, 0 in a
        // little-endian file and 0, 62 in a big-endian one both give 62.
        const int machine = little ? ident[18] | ident[19] << 8 : ident[19] | ident[18] << 8;
        const int own = Host_LibraryOwnMachine();
        // Word size is tested before the processor, so a 32-bit x86 library in an x86-64 program
        // is reported as a class mismatch.
        if (cls != (own64 ? 2 : 1))
        {
            std::snprintf(text, sizeof text, "Class mismatch - library is %s, game is %s.",
                          cls == 1 ? "32-bit" : cls == 2 ? "64-bit" : "of unknown class", own64 ? "64-bit" : "32-bit");
            answer = text;
        }
        else if (!little)
            answer = "Byte order mismatch - library is big-endian, game is little-endian.";
        else if (machine != own)
        {
            std::snprintf(text, sizeof text, "Machine type mismatch - library is type %d (%s), game is type %d (%s).",
                          machine, Host_LibraryMachineName(machine), own, Host_LibraryMachineName(own));
            answer = text;
        }
    }
    std::fclose(f);
    return answer;
}
