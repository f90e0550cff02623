#include "Files/Base/Utf8.h"

#include <cstring>
#include <cwctype>

void UTF8_WriteChar(char** ppText, uint32_t ch)
{
    auto* p = reinterpret_cast<unsigned char*>(*ppText);
    if (ch < 0x80)
    {
        *p++ = static_cast<unsigned char>(ch);
    }
    else if (ch < 0x800)
    {
        *p++ = static_cast<unsigned char>(0xC0 | ((ch >> 6) & 0x1F));
        *p++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
    }
    else if (ch < 0x10000)
    {
        *p++ = static_cast<unsigned char>(0xE0 | ((ch >> 12) & 0x0F));
        *p++ = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
    }
    else
    {
        *p++ = static_cast<unsigned char>(0xF0 | ((ch >> 18) & 0x07));
        *p++ = static_cast<unsigned char>(0x80 | ((ch >> 12) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | ((ch >> 6) & 0x3F));
        *p++ = static_cast<unsigned char>(0x80 | (ch & 0x3F));
    }
    *ppText = reinterpret_cast<char*>(p);
}

namespace
{
// Decodes at p; *pLength receives the bytes consumed, which stop short of the
// terminator when the sequence is cut off by it.
inline uint32_t DecodeChar(const unsigned char* p, int* pLength)
{
    uint32_t b0 = p[0];
    if (b0 < 0x80)
    {
        *pLength = b0 != 0 ? 1 : 0;
        return b0;
    }
    int count;
    uint32_t ch;
    if ((b0 & 0xF8) == 0xF0)
    {
        count = 4;
        ch = b0 & 0x07;
    }
    else if ((b0 & 0x20) == 0)
    {
        count = 2;
        ch = b0 & 0x1F;
    }
    else
    {
        count = 3;
        ch = b0 & 0x0F;
    }
    int i = 1;
    for (; i < count && p[i] != 0; ++i)
        ch = (ch << 6) | (p[i] & 0x3F);
    *pLength = i;
    // Missing bytes of a cut-off sequence count as zero bits.
    return ch << (6 * (count - i));
}
} // namespace

uint32_t UTF8_ReadChar(const char** ppText)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*ppText);
    if (!p)
        return 0;
    int length;
    uint32_t ch = DecodeChar(p, &length);
    *ppText += length;
    return ch;
}

uint32_t UTF8_PeekChar(const char* pText)
{
    if (!pText)
        return 0;
    int length;
    return DecodeChar(reinterpret_cast<const unsigned char*>(pText), &length);
}

namespace
{
constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Aligned 8-byte reads never cross a page, so reading the rest of the word that
// holds the terminator is safe; the address sanitizer would still flag those
// bytes, hence its exemption here.
__attribute__((no_sanitize("address"))) inline uint64_t LoadWord(const unsigned char* p)
{
    using Word = uint64_t __attribute__((may_alias));
    return *reinterpret_cast<const Word*>(p);
}
} // namespace

__attribute__((no_sanitize("address"))) uint32_t UTF8_Length(const char* pText)
{
    if (!pText)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(pText);
    uint32_t count = 0;
    for (; (reinterpret_cast<uintptr_t>(p) & 7) != 0; ++p)
    {
        if (*p == 0)
            return count;
        count += (*p & 0xC0) != 0x80;
    }
    for (;; p += 8)
    {
        uint64_t w = LoadWord(p);
        if (((w - kOnes) & ~w & kHighs) != 0)
            break;
        uint64_t continuation = (((~w >> 6) & (w >> 7) & kOnes) * kOnes) >> 56;
        count += 8 - static_cast<uint32_t>(continuation);
    }
    for (; *p != 0; ++p)
        count += (*p & 0xC0) != 0x80;
    return count;
}

uint32_t UTF8_CountChars(std::string_view text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    uint32_t count = 0;
    for (; end - p >= 8; p += 8)
    {
        uint64_t w;
        std::memcpy(&w, p, 8);
        // ASCII words (the usual case) have no continuation bytes to count.
        if ((w & kHighs) == 0)
        {
            count += 8;
            continue;
        }
        uint64_t continuation = (((~w >> 6) & (w >> 7) & kOnes) * kOnes) >> 56;
        count += 8 - static_cast<uint32_t>(continuation);
    }
    for (; p < end; ++p)
        count += (*p & 0xC0) != 0x80;
    return count;
}

int UTF8_CompareN(const char* a, const char* b, int n)
{
    uint32_t ca = UTF8_ReadChar(&a);
    uint32_t cb = UTF8_ReadChar(&b);
    for (int compared = 1; ca == cb && compared < n && ca != 0; ++compared)
    {
        ca = UTF8_ReadChar(&a);
        cb = UTF8_ReadChar(&b);
    }
    return static_cast<int>(ca) - static_cast<int>(cb);
}

namespace
{
// The whole code point is mapped: cutting it to 16 bits (a 16-bit wchar_t)
// would make U+1F600 equal U+F600 and U+10000 equal the end of a text.
inline uint32_t LowerCase(uint32_t ch)
{
    if (ch < 0x80)
        return (ch - 'A' < 26u) ? ch + ('a' - 'A') : ch;
    return static_cast<uint32_t>(std::towlower(static_cast<wint_t>(ch)));
}
} // namespace

int UTF8_CompareNoCase(const char* a, const char* b)
{
    uint32_t ca, cb;
    do
    {
        ca = UTF8_ReadChar(&a);
        cb = UTF8_ReadChar(&b);
        uint32_t la = LowerCase(ca), lb = LowerCase(cb);
        if (la != lb)
            return static_cast<int>(la) - static_cast<int>(lb);
    } while (ca != 0);
    return 0;
}

const char* UTF8_FindLastOf(const char* pText, uint32_t c1, uint32_t c2)
{
    if (!pText)
        return nullptr;
    const char* p = pText + std::strlen(pText);
    while (p > pText)
    {
        // Back over the continuation bytes to the start of the character, but
        // never before the text (a text may begin with stray continuations).
        --p;
        while (p > pText && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
            --p;
        uint32_t ch = UTF8_PeekChar(p);
        if (ch == c1 || ch == c2)
            return p;
    }
    return nullptr;
}
