// The string and file digest built-ins and the registrar of their run.
#include "Files/Base/Utf8.h"
#include "Files/Buffer/Digest.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace
{
// The text as 16-bit units: a code point above 0xFFFF gives its low 16 bits
// and then the rest, which is how these digests have always been taken.
std::vector<uint8_t> UnicodeUnits(const char* text)
{
    std::vector<uint8_t> bytes;
    if (!text) return bytes;
    const char* p = text;
    while (*p)
    {
        const uint32_t c = UTF8_ReadChar(&p);
        bytes.push_back(uint8_t(c));
        bytes.push_back(uint8_t(c >> 8));
        if (c > 0xFFFF)
        {
            bytes.push_back(uint8_t(c >> 16));
            bytes.push_back(uint8_t(c >> 24));
        }
    }
    return bytes;
}

// Feeds a file's bytes to feed(bytes, n): a save-area file in 2,048-byte
// pieces, a bundle file whole. False when the name is in neither place.
template <typename Feed> bool FeedFile(const char* name, Feed feed)
{
    if (LoadSave_SaveFileExists(name))
    {
        std::string path;
        LoadSave_MakeSavePath(name, path);
        FILE* f = LoadSave_WFOpen(path.c_str(), "rb");
        if (!f) return true;
        std::fseek(f, 0, SEEK_END);
        const long length = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        uint8_t block[2048];
        long done = 0;
        while (done < length)
        {
            const size_t n = std::fread(block, 1, sizeof block, f);
            if (n == 0) break;
            feed(block, n);
            done += long(n);
        }
        std::fclose(f);
        return true;
    }
    if (!LoadSave_BundleFileExists(name)) return false;
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> data(LoadSave_ReadBundleFile(name, &length));
    if (data) feed(data.get(), length);
    return true;
}

BUILTIN(F_MD5StringUTF8)
{
    const char* text = Arg_GetString(args, 0);
    SetText(result, Digest_MD5Hex(text, text ? std::strlen(text) : 0));
}

BUILTIN(F_MD5StringUnicode)
{
    const std::vector<uint8_t> units = UnicodeUnits(Arg_GetString(args, 0));
    SetText(result, Digest_MD5Hex(units.data(), units.size()));
}

BUILTIN(F_MD5File)
{
    MD5Context c;
    MD5_Init(&c);
    if (!FeedFile(Arg_GetString(args, 0), [&](const uint8_t* p, size_t n) { MD5_Update(&c, p, n); }))
    {
        SetText(result, "");
        return;
    }
    MD5_Final(&c);
    SetText(result, MD5_Text(c));
}

BUILTIN(F_SHA1StringUTF8)
{
    const char* text = Arg_GetString(args, 0);
    SetText(result, Digest_SHA1Hex(text, text ? std::strlen(text) : 0));
}

BUILTIN(F_SHA1StringUnicode)
{
    const std::vector<uint8_t> units = UnicodeUnits(Arg_GetString(args, 0));
    SetText(result, Digest_SHA1Hex(units.data(), units.size()));
}

BUILTIN(F_SHA1File)
{
    SHA1Context c;
    SHA1_Init(&c);
    if (!FeedFile(Arg_GetString(args, 0), [&](const uint8_t* p, size_t n) { SHA1_Update(&c, p, n); }))
    {
        SetText(result, "");
        return;
    }
    SHA1_Final(&c);
    SetText(result, SHA1_Text(c));
}

const BuiltinFunctionEntry kBuiltins[] = {
    {"md5_string_utf8", F_MD5StringUTF8, 1},
    {"md5_string_unicode", F_MD5StringUnicode, 1},
    {"md5_file", F_MD5File, 1},
    {"sha1_string_utf8", F_SHA1StringUTF8, 1},
    {"sha1_string_unicode", F_SHA1StringUnicode, 1},
    {"sha1_file", F_SHA1File, 1},
};
} // namespace

void Digest_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
}
