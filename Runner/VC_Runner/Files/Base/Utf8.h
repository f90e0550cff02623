#pragma once
#include <cstdint>
#include <string_view>

// UTF-8 walking and comparison. Engine text is zero-terminated UTF-8. Decoding
// takes a character's length from its first byte and does not validate the
// bytes after it, but it never moves past the terminator: a character cut off
// by the end of the text decodes with its missing bytes as zero bits and
// leaves the pointer on the terminator.

// Encodes one code point (1 to 4 bytes, no validation, bits above bit 20
// dropped) and advances the pointer. Code point 0 writes a terminator.
void UTF8_WriteChar(char** ppText, uint32_t ch);

// Decodes the character at the pointer and moves past it; 0 at the terminator
// (the pointer stays there).
uint32_t UTF8_ReadChar(const char** ppText);
inline uint32_t UTF8_ReadChar(char** ppText)
{
    return UTF8_ReadChar(const_cast<const char**>(ppText));
}

// The code point at a position, without moving.
uint32_t UTF8_PeekChar(const char* pText);

// Number of characters: bytes before the terminator that are not continuation
// bytes (10xxxxxx). 0 for a null text.
uint32_t UTF8_Length(const char* pText);
// The same over a text of known length (a held string's): no terminator is
// looked for, and eight bytes are counted at a time.
uint32_t UTF8_CountChars(std::string_view text);

// Compares at least one and at most max(n, 1) characters; the difference of
// the first unequal code points (a - b), 0 when equal.
int UTF8_CompareN(const char* a, const char* b, int n);

// 0 when the texts are equal ignoring case (the C library's wide lower-case
// mapping in the current locale), non-zero otherwise.
int UTF8_CompareNoCase(const char* a, const char* b);

// The last character equal to c1 or c2, or null when there is none.
const char* UTF8_FindLastOf(const char* pText, uint32_t c1, uint32_t c2);
