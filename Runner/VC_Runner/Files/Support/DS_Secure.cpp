#include "Files/Support/DS_Secure.h"

#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Buffer/Digest.h"
#include "Files/Runner/OS_Device.h"
#include "Files/IO/SaveArea.h"
#include "Files/Support/Support_JSON.h"
#include "Files/Variable/Conversions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Fixed by the format: data written with other values does not load.
constexpr size_t kPositionCharacter = 3;
constexpr unsigned kEvenMask = 0x5A;
constexpr unsigned kOddMask = 0xA7;
constexpr size_t kCheckLength = 80;

void AppendWords(std::string& out, const SHA1Context& a, const SHA1Context& b)
{
    char word[9];
    for (int i = 0; i < 5; ++i)
    {
        std::snprintf(word, sizeof word, "%08x", a.H[i]);
        out += word;
        std::snprintf(word, sizeof word, "%08x", b.H[i]);
        out += word;
    }
}

void Digest(SHA1Context& context, const std::string& text)
{
    SHA1_Init(&context);
    // The terminating zero byte is part of the digested text.
    SHA1_Update(&context, text.c_str(), text.size() + 1);
    SHA1_Final(&context);
}

// 80 lower-case hex digits built from the device identifier on every use.
std::string CheckString()
{
    std::string id = OS_GetDeviceIdentifier();
    if (id.empty()) id = "NOT SUPPORTED";
    const size_t n = id.size();
    const size_t p = static_cast<unsigned char>(id[kPositionCharacter % n]) % n;
    const unsigned mixed = static_cast<unsigned char>(id[p]) ^ (p % 2 == 0 ? kEvenMask : kOddMask);
    char three[8];
    std::snprintf(three, sizeof three, "%03u", mixed);
    id.insert(p, three);
    SHA1Context a, b;
    Digest(a, id);
    Digest(b, three);
    std::string check;
    AppendWords(check, a, b);
    return check;
}

bool CheckMatches(const uint8_t* data, size_t size)
{
    if (size < kCheckLength) return false;
    return std::memcmp(data, CheckString().data(), kCheckLength) == 0;
}

// The check string and the Base64 of the map's JSON text with its zero byte.
std::string SecureText(int32_t mapIndex)
{
    std::string json;
    if (!JSON_MapToString(mapIndex, json) || json.empty()) json = "{ }";
    return CheckString() + Base64_Encode(json.c_str(), json.size() + 1);
}

// Decodes the Base64 text after the check string into a new map.
int32_t DecodeBody(const uint8_t* text, size_t length)
{
    const std::string body(reinterpret_cast<const char*>(text), length);
    const int32_t capacity = int32_t(std::min<size_t>((length * 3) / 4 + 4, INT32_MAX));
    std::vector<uint8_t> decoded(size_t(capacity) + 1, 0);
    Base64_Decode(body.c_str(), capacity, decoded.data(), true);
    return JSON_DecodeToMap(reinterpret_cast<const char*>(decoded.data()), -1);
}

} // namespace

void DS_SecureSave(int32_t mapIndex, const char* fileName)
{
    const std::string text = SecureText(mapIndex);
    // The save built-in reports nothing about the write.
    LoadSave_WriteSaveFile(fileName, text.data(), uint32_t(text.size()));
}

double DS_SecureSaveBuffer(int32_t mapIndex, int32_t bufferIndex)
{
    RValue text;
    RValue_SetString(&text, SecureText(mapIndex).c_str());
    return Buffer_WriteValue(bufferIndex, BUFFER_TEXT, &text);
}

int32_t DS_SecureLoad(const char* fileName)
{
    uint32_t size = 0;
    uint8_t* data = LoadSave_ReadSaveFile(fileName, &size);
    if (!data) return DS_SECURE_REFUSED;
    int32_t result = DS_SECURE_REFUSED;
    if (CheckMatches(data, size)) result = DecodeBody(data + kCheckLength, size - kCheckLength);
    delete[] data;
    return result;
}

int32_t DS_SecureLoadBuffer(int32_t bufferIndex)
{
    IBuffer* b = Buffer_Get(bufferIndex);
    if (!b) return DS_SECURE_REFUSED;
    uint8_t check[kCheckLength];
    const int32_t got = b->ReadBytes(check, 1, int32_t(kCheckLength));
    if (got < int32_t(kCheckLength) || !CheckMatches(check, kCheckLength)) return DS_SECURE_REFUSED;
    const int32_t rest = std::max(0, std::min(b->Size() - 79, b->Size() - b->Position()));
    std::vector<uint8_t> body(size_t(rest) + 1, 0);
    const int32_t n = b->ReadBytes(body.data(), 1, rest);
    return DecodeBody(body.data(), size_t(std::max(0, n)));
}
