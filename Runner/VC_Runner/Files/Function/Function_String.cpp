/*
 * Implements the script string built-ins over zero-terminated UTF-8 text: conversion, character
 * and byte access, edited copies, search, split and join, trimming and iteration. A handler reads
 * its arguments as views or pointers into their text, walks them with CharNext, and stores a new
 * text or array in result. Script positions count from 1, in characters except for the byte
 * functions, while the helpers work on byte pointers, so most handlers first turn a position into
 * a pointer through SkipChars or a similar loop. The placeholder list and the case-mapping locale
 * are filled on first need and shared by later calls. The two register functions add the tables
 * and then mark which names are plain for which kinds of argument.
 */
#include "Files/Function/Function_String.h"

#include "Files/Base/GC.h"
#include "Files/Base/ObjectRuntime.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Function/Function_Array.h"
#include "Libs/NumberText.h"

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <initializer_list>
#include <locale.h>
#include <string_view>
#include <vector>

namespace
{
// ---------------------------------------------------------------------------
// Shared text helpers.

// Bytes of the character starting with this byte, from the first byte alone.
inline int CharStepLength(unsigned char b)
{
    // Leading bytes 0xC3, 0xE2 and 0xF0 give 2, 3 and 4. A stray continuation byte is not
    // rejected: bit 0x20 sorts it into 2 or 3 as well, so in malformed text a step may pass over
    // bytes that would start a character.
    if (b < 0x80) return 1;
    if ((b & 0xF8) == 0xF0) return 4;
    return (b & 0x20) ? 3 : 2;
}

// The next character start; never moves past the terminator.
inline const char* CharNext(const char* p)
{
    int n = CharStepLength(static_cast<unsigned char>(*p));
    // The zero test inside the loop matters for a character cut short at the end of the text: the
    // step stops on the terminator however many bytes the first one promised. At the terminator
    // itself p does not move, so loops over CharNext need their own end test.
    for (int i = 0; i < n && *p; ++i)
        ++p;
    return p;
}

// A text argument and its length in bytes: a string keeps its length with
// it, so only the other kinds (converted to text) are measured.
inline std::string_view ArgText(const RValue* args, int32_t i)
{
    // The view points into the argument's own text and copies nothing, so it must not outlive that
    // text.
    const RValue* v = &args[i];
    if (v->Kind() == VALUE_STRING && v->pString && v->pString->Text())
        return {v->pString->Text(), v->pString->Length()};
    return Arg_GetString(args, i);
}

// The number of bytes below 0x80 that p starts with, up to n, eight at a
// time; room (at least n) bytes may be read from p. The last word is cut to
// the bytes asked for and the first high byte found from its bit, so that no
// byte is tested alone.
inline size_t AsciiPrefix(const char* p, size_t n, size_t room)
{
    // The lowest set bit is bit 7 of the first high byte, so the count of trailing zeros divided
    // by 8 is that byte's index: with byte 2 high, 23 zeros give 2.
    const auto firstHigh = [](uint64_t w) { return static_cast<size_t>(__builtin_ctzll(w) >> 3); };
    size_t k = 0;
    for (; n - k >= 8; k += 8)
    {
        uint64_t w;
        std::memcpy(&w, p + k, 8);
        if (const uint64_t high = w & 0x8080808080808080ull; high) return k + firstHigh(high);
    }
    if (k == n) return n;
    uint64_t w = 0;
    // Fewer than 8 bytes are still wanted here. A whole word is loaded when the text has room for
    // it, even past n, and the mask below drops the surplus; otherwise the word is built byte by
    // byte so that nothing beyond room is read.
    if (room - k >= 8)
        std::memcpy(&w, p + k, 8);
    else // the text's last bytes, short of a word
        for (size_t j = 0; j < room - k; ++j)
            w |= uint64_t{static_cast<unsigned char>(p[k + j])} << (8 * j);
    // With 3 bytes left to test the mask is 0xFFFFFF, so a high byte after them is not counted.
    // The loop leaves at most 7 bytes, which keeps the shift below 64.
    const uint64_t high = w & 0x8080808080808080ull & ((uint64_t{1} << (8 * (n - k))) - 1);
    return high ? k + firstHigh(high) : n;
}
static_assert(std::endian::native == std::endian::little, "AsciiPrefix reads the first byte as the low one");

// Skips up to count characters of text from *p; false when the end came
// first. An ASCII byte is a character of its own, so a run of them is passed
// at once; the walk by character steps takes over at the first other byte.
inline bool SkipChars(std::string_view text, const char** p, int64_t count)
{
    // *p must lie within text, and count must not be negative, as it is cast to an unsigned size
    // below; callers clamp it first.
    const size_t room = static_cast<size_t>(text.data() + text.size() - *p);
    const size_t ascii =
        AsciiPrefix(*p, count < static_cast<int64_t>(room) ? static_cast<size_t>(count) : room, room);
    *p += ascii;
    // For "aé" and a count of 2, the ASCII run takes "a", one step takes "é", and the result is
    // true with *p on the terminator. A count of 3 finds the terminator before its last step and
    // returns false, leaving *p at the end.
    for (int64_t i = static_cast<int64_t>(ascii); i < count; ++i)
    {
        if (**p == 0) return false;
        *p = CharNext(*p);
    }
    return true;
}

// Turns a position counted from 1 into the number of characters before it. Zero and negative
// positions give 0, so they mean the first character unless the caller has ruled them out.
inline int64_t PositionToSkip(int32_t position)
{
    return position > 1 ? static_cast<int64_t>(position) - 1 : 0;
}

// The bytes from begin up to end.
inline std::string_view Span(const char* begin, const char* end)
{
    return {begin, static_cast<size_t>(end - begin)};
}

// The pieces one after another, written straight into the result's holder.
void SetJoined(RValue& result, std::initializer_list<std::string_view> pieces)
{
    // The lengths are added up first so that the holder is allocated once and no piece is copied
    // twice.
    size_t length = 0;
    for (std::string_view piece : pieces)
        length += piece.size();
    RefCountedString* holder = RefCountedString_NewText(nullptr, length);
    char* out = holder->m_thing;
    // A text cut at the longest length keeps what fits.
    size_t room = holder->Length();
    for (std::string_view piece : pieces)
    {
        // room falls with each piece, so once the holder is full the later pieces copy nothing.
        const size_t n = std::min(piece.size(), room);
        if (n) std::memcpy(out, piece.data(), n);
        out += n;
        room -= n;
    }
    // The old value is released after the copying, so pieces that view its text are still readable
    // above. The new holder then passes to result without another copy.
    RValue_FreeIfRefCounted(&result);
    result.pString = holder;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// The pointer is tested as well as the kind, so callers may use pArray without a null test of
// their own.
inline bool IsArrayValue(const RValue* v)
{
    return v->Kind() == VALUE_ARRAY && v->pArray;
}

// A new script array of strings, owned by the current array owner.
void SetStringArray(RValue& result, const std::vector<std::string_view>& pieces)
{
    RValueArray* array = Array_Create();
    array->m_Owner = g_CurrentArrayOwner;
    RValueArray_Resize(array, static_cast<int32_t>(pieces.size()));
    // Written from the last to the first, into an array sized once.
    for (size_t i = pieces.size(); i-- > 0;)
    {
        // A piece is a view into a longer text and has no terminator of its own, so it is copied
        // into a string before being passed on as a C string.
        std::string piece(pieces[i]);
        RValue_SetString(RValueArray_Item(array, static_cast<int32_t>(i)), piece.c_str());
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

// Texts of the elements of a range, for the concatenations and joins.
// Each element's text is appended by the length its string keeps; the
// result is cut at the first zero byte, as a text made from the buffer is.
// A struct's toString may shorten the array: the join ends where it ends.
std::string JoinRange(RValueArray* array, const ArrayRange& range, const char* delimiter)
{
    const std::string_view between(delimiter);
    std::string out;
    for (int32_t k = 0; k < range.count; ++k)
    {
        // The step may be negative: start 4, step -1 and count 3 read the elements 4, 3 and 2.
        const int32_t index = range.start + k * range.step;
        // The length is read again for each element, and the test comes before the delimiter is
        // added, so a join that ends early leaves no delimiter hanging at its end.
        if (index < 0 || index >= RValueArray_Length(array)) break;
        if (k > 0) out += between;
        out += ArgText(RValueArray_Item(array, index), 0);
    }
    return out;
}

// The elements' texts, copied: converting one (a struct's toString) may
// shorten the array and release the strings read before it, so the reading
// ends where the array does.
std::vector<std::string> ElementTexts(RValueArray* array)
{
    std::vector<std::string> texts;
    for (int32_t i = 0; i < RValueArray_Length(array); ++i)
        texts.emplace_back(ArgText(RValueArray_Item(array, i), 0));
    return texts;
}

// ---------------------------------------------------------------------------
// Placeholders: "{0}", "{1}", ... made once and kept.

std::vector<std::string> g_Placeholders;

// Grows the shared list until it holds index i, which must not be negative. Growth can move the
// strings, so the returned reference holds only until the list grows again.
const std::string& Placeholder(int32_t i)
{
    while (static_cast<int32_t>(g_Placeholders.size()) <= i)
    {
        // From {1000} on the text is cut to five characters.
        std::string text = "{" + std::to_string(g_Placeholders.size()) + "}";
        if (text.size() > 5)
            text.resize(5);
        g_Placeholders.push_back(std::move(text));
    }
    return g_Placeholders[static_cast<size_t>(i)];
}

// ---------------------------------------------------------------------------
// Conversion and formatting.

BUILTIN(F_String)
{
    // The kind of the first argument picks the path: numbers are formatted directly and any
    // further arguments are ignored, a string followed by more arguments has its placeholders
    // filled, and the rest goes through ValueText.
    if (argc < 1)
    {
        SetText(result, "");
        return;
    }
    if (args[0].Kind() == VALUE_REAL)
    {
        // A number's text goes straight into the result, without a buffer
        // to grow or a measure of what was just written.
        char text[kRealTextCapacity];
        const size_t length = RValue_RealText(text, args[0].val);
        SetText(result, std::string_view(text, length));
        return;
    }
    if (args[0].Kind() == VALUE_INT32 || args[0].Kind() == VALUE_INT64)
    {
        // The longest 64-bit value, -9223372036854775808, takes 20 characters, so 24 bytes are
        // enough for both integer kinds.
        char text[24];
        const size_t length = NumberText_FormatInt64(text, sizeof text, args[0].Kind() == VALUE_INT32 ? args[0].v32 : args[0].v64);
        SetText(result, std::string_view(text, length));
        return;
    }
    if (args[0].Kind() != VALUE_STRING || argc < 2)
    {
        ValueText text(256);
        text.Append(&args[0]);
        SetText(result, text.Text());
        return;
    }
    // Argument 1 becomes text 0, the one that "{0}" stands for, so the indices are shifted by one.
    std::vector<const char*> texts(static_cast<size_t>(argc - 1));
    for (int32_t i = 1; i < argc; ++i)
        texts[static_cast<size_t>(i - 1)] = Arg_GetString(args, i);
    SetText(result, String_FormatPlaceholders(Arg_GetString(args, 0), texts.data(), argc - 1));
}

// Widths and precisions beyond these print nothing more of a double.
constexpr int32_t kMaxFormatWidth = 4096;
constexpr int32_t kMaxFormatDecimals = 4096;

// Pads a number on the left to a width given by digit counts. A string as first argument is handed
// back as it is, and the other two arguments are then not read.
BUILTIN(F_StringFormat)
{
    if (args[0].Kind() == VALUE_STRING)
    {
        result = args[0];
        return;
    }
    double value = Arg_GetReal(args, 0);
    // The clamps turn negative counts into 0 and bound the size of the buffer, which is derived
    // from decimals.
    int32_t total = std::clamp(Arg_GetInt32(args, 1), 0, kMaxFormatWidth);
    int32_t decimals = std::clamp(Arg_GetInt32(args, 2), 0, kMaxFormatDecimals);
    // total counts the places before the decimal point, so the decimals and the point itself come
    // on top. With total 4 and decimals 2 the width is 7, and "3.14" gets three spaces in front;
    // with no decimals there is no point to count.
    int32_t width = decimals > 0 ? total + decimals + 1 : total;
    std::string digits(NumberText_FixedCapacity(decimals), '\0');
    size_t length = NumberText_FormatFixed(digits.data(), digits.size(), value, decimals);
    // The buffer was sized for the largest number with these decimals and is now cut to what was
    // written. A number longer than width is kept whole, since the width only adds spaces.
    digits.resize(length);
    if (static_cast<int32_t>(length) < width)
        digits.insert(0, static_cast<size_t>(width) - length, ' ');
    SetText(result, digits);
}

BUILTIN(F_StringExt)
{
    if (args[0].Kind() != VALUE_STRING)
    {
        Error_Raise("string_ext :: argument 0 is not a string");
        return;
    }
    if (!IsArrayValue(&args[1]))
    {
        Error_Raise("string_ext :: argument 1 is not an array");
        return;
    }
    // texts holds pointers into these copies, so elements must stay unchanged until the formatting
    // is done. An empty array gives a count of 0 and returns the format as it stands.
    const std::vector<std::string> elements = ElementTexts(args[1].pArray);
    std::vector<const char*> texts;
    for (const std::string& text : elements)
        texts.push_back(text.c_str());
    const auto count = static_cast<int32_t>(texts.size());
    SetText(result, String_FormatPlaceholders(Arg_GetString(args, 0), texts.data(), count));
}

// ---------------------------------------------------------------------------
// Characters and bytes.

BUILTIN(F_Chr)
{
    // Four bytes for the longest UTF-8 character and one for the terminator.
    char buffer[5] = {};
    char* p = buffer;
    UTF8_WriteChar(&p, static_cast<uint32_t>(Arg_GetInt32(args, 0)));
    *p = 0;
    SetText(result, buffer);
}

BUILTIN(F_AnsiChar)
{
    // Makes a single raw byte, not an encoded character: 233 gives the lone byte 0xE9, where chr
    // would write two bytes. Larger values keep their low eight bits, so 300 gives byte 44, a
    // comma.
    char buffer[2] = {static_cast<char>(Arg_GetInt32(args, 0) & 0xFF), 0};
    SetText(result, buffer);
}

BUILTIN(F_Ord) { SetReal(result, UTF8_PeekChar(Arg_GetString(args, 0))); }
BUILTIN(F_StringLength) { SetReal(result, UTF8_CountChars(ArgText(args, 0))); }
// Counts bytes where string_length counts characters: "é" is 2 here and 1 there.
BUILTIN(F_StringByteLength) { SetReal(result, static_cast<double>(ArgText(args, 0).size())); }

BUILTIN(F_StringCharAt)
{
    const std::string_view text = ArgText(args, 0);
    const char* p = text.data();
    int32_t position = Arg_GetInt32(args, 1);
    // Positions below 1 read the first character. The position just after the last character
    // passes this test with p on the terminator, where the span is empty, so both ways past the
    // end give an empty text.
    if (!SkipChars(text, &p, PositionToSkip(position)))
    {
        SetText(result, "");
        return;
    }
    SetText(result, Span(p, CharNext(p)));
}

BUILTIN(F_StringOrdAt)
{
    const std::string_view text = ArgText(args, 0);
    const char* p = text.data();
    int32_t position = Arg_GetInt32(args, 1);
    // -1 is returned when the text ends before the position is reached.
    SetReal(result, SkipChars(text, &p, PositionToSkip(position)) ? static_cast<double>(UTF8_PeekChar(p)) : -1.0);
}

BUILTIN(F_StringByteAt)
{
    const std::string_view text = ArgText(args, 0);
    int32_t position = Arg_GetInt32(args, 1);
    const size_t length = text.size();
    // The empty text has no byte to clamp to: it reads as 0.
    if (length == 0)
    {
        SetReal(result, 0.0);
        return;
    }
    // Out-of-range positions are clamped to the nearest byte: in a text of 5 bytes, position 0
    // reads the first and 9 the last. Widening before the subtraction keeps the lowest int32 value
    // from overflowing.
    int64_t index = std::clamp<int64_t>(static_cast<int64_t>(position) - 1, 0, static_cast<int64_t>(length) - 1);
    // Read as unsigned, so a byte such as 0xC3 gives 195 and not a negative number.
    SetReal(result, static_cast<unsigned char>(text[index]));
}

BUILTIN(F_StringSetByteAt)
{
    std::string copy = Arg_GetString(args, 0);
    int32_t position = Arg_GetInt32(args, 1);
    int32_t byte = Arg_GetInt32(args, 2);
    // Unlike string_byte_at this does not clamp: a position outside the text changes nothing and
    // raises an error.
    if (position >= 1 && static_cast<size_t>(position) <= copy.size())
    {
        copy[static_cast<size_t>(position - 1)] = static_cast<char>(byte & 0xFF);
        SetText(result, copy.c_str()); // a zero byte ends the text there
        return;
    }
    // The unchanged text is stored before the error is raised, so result holds a string on this
    // path too.
    SetText(result, copy);
    Error_Raise("string_set_byte_at : index beyond end of string");
}

// ---------------------------------------------------------------------------
// Edited copies.

BUILTIN(F_StringCopy)
{
    const std::string_view text = ArgText(args, 0);
    const char* p = text.data();
    int32_t position = Arg_GetInt32(args, 1);
    // A negative count becomes 0 and yields an empty copy; SkipChars must not be given a negative
    // one.
    int32_t count = std::max(Arg_GetInt32(args, 2), 0);
    if (!SkipChars(text, &p, PositionToSkip(position)))
    {
        SetText(result, "");
        return;
    }
    const char* end = p;
    // The return value is not needed: when the text ends first, end stays on the terminator and
    // the copy holds what is there. Position 2 and count 3 in "héllo" give "éll", four bytes.
    SkipChars(text, &end, count);
    SetText(result, Span(p, end));
}

BUILTIN(F_StringDelete)
{
    const std::string_view text = ArgText(args, 0);
    int32_t position = Arg_GetInt32(args, 1);
    int32_t count = Arg_GetInt32(args, 2);
    const char* p = text.data();
    // A position of zero or below leaves the text whole here, whereas string_copy treats it as 1.
    // A count below 1 or a position past the end also returns the text unchanged.
    if (position <= 0 || count < 1 || !SkipChars(text, &p, PositionToSkip(position)))
    {
        SetText(result, text);
        return;
    }
    const char* end = p;
    SkipChars(text, &end, count);
    // Joins what lies before the cut and what lies after it: "abcdef" with position 3 and count 2
    // gives "ab" and "ef". A count that runs past the end makes the second piece empty.
    SetJoined(result, {Span(text.data(), p), Span(end, text.data() + text.size())});
}

BUILTIN(F_StringInsert)
{
    const std::string_view substring = ArgText(args, 0);
    const std::string_view text = ArgText(args, 1);
    int32_t position = Arg_GetInt32(args, 2);
    const char* p = text.data();
    // A failed skip leaves p at the end, so a position past the end appends the substring, and one
    // below 1 puts it in front.
    SkipChars(text, &p, PositionToSkip(position));
    SetJoined(result, {Span(text.data(), p), substring, Span(p, text.data() + text.size())});
}

// A repeated text never passes this many bytes: larger counts are cut to
// the copies that fit, so a script cannot exhaust memory with one call.
constexpr size_t kMaxRepeatBytes = size_t(1) << 26;

BUILTIN(F_StringRepeat)
{
    const std::string_view text = ArgText(args, 0);
    int32_t count = Arg_GetInt32(args, 1);
    const size_t length = text.size();
    // The test on length comes first because it is a divisor. A 3-byte text is limited to 67108864
    // / 3 = 22369621 copies, and a text longer than the limit gives none. The product below
    // therefore stays within the limit.
    const size_t copies = count > 0 && length > 0 ? std::min(static_cast<size_t>(count), kMaxRepeatBytes / length) : 0;
    // Written straight into the result's holder.
    RefCountedString* holder = RefCountedString_NewText(nullptr, copies * length);
    for (size_t i = 0; i < copies; ++i)
        std::memcpy(holder->m_thing + i * length, text.data(), length);
    RValue_FreeIfRefCounted(&result);
    result.pString = holder;
    result.flags = 0;
    result.kind = VALUE_STRING;
}

// Case mapping by the simple Unicode mapping of the C.UTF-8 locale, queried
// per call rather than by switching the process locale.
locale_t CaseLocale()
{
    // Created on the first call and kept for the life of the process. It is null when the system
    // has no such locale, so callers must test it.
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

// Decodes, maps and writes back one character at a time, since a character and its other case may
// differ in their number of bytes. Each maps to exactly one character.
template <bool kUpper>
void MapCase(RValue& result, const char* text)
{
    locale_t locale = CaseLocale();
    std::string out;
    out.reserve(std::strlen(text));
    while (*text)
    {
        uint32_t ch = UTF8_ReadChar(&text);
        // Characters from 0x10000 up are written back unchanged.
        if (ch < 0x10000)
        {
            auto wc = static_cast<wint_t>(ch);
            if (locale)
            {
                // The class is tested before mapping, so a character changes only when it belongs
                // to the opposite case.
                if (kUpper ? iswlower_l(wc, locale) : iswupper_l(wc, locale))
                    ch = static_cast<uint32_t>(kUpper ? towupper_l(wc, locale) : towlower_l(wc, locale));
            }
            else if (ch < 0x80)
            {
                // Without the locale only ASCII letters change; other characters pass through as
                // they were.
                ch = static_cast<uint32_t>(kUpper ? std::toupper(static_cast<int>(ch))
                                                  : std::tolower(static_cast<int>(ch)));
            }
        }
        // No terminator is needed, because the bytes are appended by their range.
        char buffer[4];
        char* p = buffer;
        UTF8_WriteChar(&p, ch);
        out.append(buffer, p);
    }
    SetText(result, out);
}

BUILTIN(F_StringLower) { MapCase<false>(result, Arg_GetString(args, 0)); }
BUILTIN(F_StringUpper) { MapCase<true>(result, Arg_GetString(args, 0)); }

inline bool IsAsciiLetter(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool IsAsciiDigit(unsigned char c)
{
    return c >= '0' && c <= '9';
}

// Keeps ASCII letters, digits or both, as the template flags say. A character outside ASCII begins
// with a byte of 0x80 or more, fails both tests and is dropped: the digits of "a1é2" are "12".
template <bool kLetters, bool kDigits>
void Filter(RValue& result, const char* text)
{
    std::string out;
    out.reserve(std::strlen(text));
    while (*text)
    {
        const char* next = CharNext(text);
        auto c = static_cast<unsigned char>(*text);
        if ((kLetters && IsAsciiLetter(c)) || (kDigits && IsAsciiDigit(c)))
            out.append(text, next);
        text = next;
    }
    SetText(result, out);
}

BUILTIN(F_StringLetters) { Filter<true, false>(result, Arg_GetString(args, 0)); }
BUILTIN(F_StringDigits) { Filter<false, true>(result, Arg_GetString(args, 0)); }
BUILTIN(F_StringLettersDigits) { Filter<true, true>(result, Arg_GetString(args, 0)); }

BUILTIN(F_StringHashToNewline)
{
    const char* text = Arg_GetString(args, 0);
    std::string out;
    out.reserve(std::strlen(text));
    // True while the character just copied is a backslash. "a#b" becomes "a", a carriage return
    // and line feed, then "b", while "a\#b" becomes "a#b".
    bool escaped = false;
    while (*text)
    {
        const char* next = CharNext(text);
        if (*text == '#')
        {
            if (escaped)
            {
                // Since escaped is set only along with appending a backslash, out is not empty and
                // its last byte is that backslash.
                out.back() = '#'; // the backslash gives way to the hash
                escaped = false;
            }
            else
                out += "\r\n";
        }
        else
        {
            escaped = *text == '\\';
            out.append(text, next);
        }
        text = next;
    }
    SetText(result, out);
}

BUILTIN(F_StringConcat)
{
    if (argc < 1)
    {
        Error_Raise("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    std::string out;
    for (int32_t i = 0; i < argc; ++i)
        out += Arg_GetString(args, i);
    SetText(result, out);
}

BUILTIN(F_StringConcatExt)
{
    if (argc < 1 || !IsArrayValue(&args[0]))
    {
        Error_Raise("string_build_ext :: argument 0 is not an array");
        return;
    }
    RValueArray* array = args[0].pArray;
    // The optional start and count come from arguments 1 and 2 and are resolved against the array
    // before the elements are read.
    ArrayRange range = Array_GetRange(argc, args, 1, 2, array);
    SetText(result, JoinRange(array, range, ""));
}

// ---------------------------------------------------------------------------
// Search.

// Searches forward from the character at p (skipped characters already
// counted in position). The first matching bytes are found at once; when the
// bytes before them are ASCII, each of those starts a character, so that is
// the match the walk by characters would meet first. Otherwise the walk
// decides, as it may step over bytes that a malformed text holds.
double SearchForward(std::string_view text, const char* p, int64_t position, std::string_view sub)
{
    // Returns a position counted from 1, or 0 when there is no match. p must be the start of the
    // character numbered position, or the results are shifted.
    const char* begin = text.data();
    const int64_t last = static_cast<int64_t>(text.size()) - static_cast<int64_t>(sub.size());
    // last is the latest offset at which sub still fits. It is negative when sub is longer than
    // text, so that case ends here too.
    if (p - begin > last) return 0.0;
    const size_t rest = text.size() - static_cast<size_t>(p - begin);
    // One byte is found by the plain byte search, which has no setup to pay.
    const auto* hit = sub.size() == 1 ? static_cast<const char*>(std::memchr(p, sub[0], rest))
                                      : static_cast<const char*>(memmem(p, rest, sub.data(), sub.size()));
    if (!hit) return 0.0;
    // Eight bytes at a time: whether any byte before the match has its top bit set.
    uint64_t high = 0;
    // The top bits of all bytes before the match are gathered by OR and tested once after the
    // loops.
    const char* q = p;
    for (; hit - q >= 8; q += 8)
    {
        uint64_t w;
        std::memcpy(&w, q, 8);
        high |= w;
    }
    for (; q < hit; ++q)
        high |= static_cast<unsigned char>(*q);
    // Every byte before the match is one character, so the distance in bytes is the distance in
    // characters: "lo" in "hello" lies 3 bytes on from position 1 and gives 4.
    if ((high & 0x8080808080808080ull) == 0) return static_cast<double>(position + (hit - p));
    // Starts again from p and counts characters: for "a" in "éa" the match is at byte 2, but the
    // second step finds it at position 2. The limit keeps the comparison within text.
    for (; p - begin <= last; p = CharNext(p), ++position)
    {
        if (std::memcmp(p, sub.data(), sub.size()) == 0) return static_cast<double>(position);
        // CharNext does not leave a zero byte, so without this break the loop would never end
        // there.
        if (*p == 0) break;
    }
    return 0.0;
}

BUILTIN(F_StringPos)
{
    const std::string_view sub = ArgText(args, 0);
    const std::string_view text = ArgText(args, 1);
    SetReal(result, SearchForward(text, text.data(), 1, sub));
}

BUILTIN(F_StringPosExt)
{
    const std::string_view sub = ArgText(args, 0);
    const std::string_view text = ArgText(args, 1);
    int32_t start = Arg_GetInt32(args, 2);
    if (start < 0)
    {
        SetReal(result, 0.0);
        return;
    }
    const char* p = text.data();
    int64_t position = 1;
    // Starts 0 and 1 both search from the first character. A start past the end stops on the
    // terminator, with position counting only the characters passed.
    for (int64_t i = 1; i < start && *p; ++i, ++position)
        p = CharNext(p);
    SetReal(result, SearchForward(text, p, position, sub));
}

// Moves back over bytes of the form 10xxxxxx to the byte that starts the character, and no further
// back than the start of text.
inline const char* BackOverContinuation(const char* text, const char* p)
{
    while (p > text && (static_cast<unsigned char>(*p) & 0xC0) == 0x80)
        --p;
    return p;
}

// Searches backward from p (the character at position), matches beginning
// at p or before it.
double SearchBackward(const char* text, const char* p, int64_t position, const char* sub)
{
    // p and position must name the same character on entry; they step back together, so position
    // can be returned without counting again.
    size_t textLength = std::strlen(text);
    size_t subLength = std::strlen(sub);
    if (textLength < subLength) return 0.0;
    for (;;)
    {
        size_t offset = static_cast<size_t>(p - text);
        // Near the end sub may not fit behind p, so the length is checked before any bytes are
        // compared.
        if (offset + subLength <= textLength && std::memcmp(p, sub, subLength) == 0)
            return static_cast<double>(position);
        // The start of the text is tested before stepping back, as p - 1 would point in front of
        // it.
        if (p == text) return 0.0;
        p = BackOverContinuation(text, p - 1);
        --position;
    }
}

BUILTIN(F_StringLastPos)
{
    const char* sub = Arg_GetString(args, 0);
    const char* text = Arg_GetString(args, 1);
    size_t textLength = std::strlen(text);
    // An empty text has no last byte to start from, so it is answered before the pointer below is
    // formed.
    if (textLength == 0)
    {
        SetReal(result, 0.0);
        return;
    }
    const char* p = BackOverContinuation(text, text + textLength - 1);
    SetReal(result, SearchBackward(text, p, UTF8_Length(text), sub));
}

BUILTIN(F_StringLastPosExt)
{
    const char* sub = Arg_GetString(args, 0);
    const char* text = Arg_GetString(args, 1);
    int32_t start = Arg_GetInt32(args, 2);
    if (start <= 0)
    {
        SetReal(result, 0.0);
        return;
    }
    const char* p = text;
    int64_t position = 1;
    // The character at start may itself begin a match. A start past the end stops on the
    // terminator, one position after the last character, and the search goes back from there: "ab"
    // in "abab" with start 10 gives 3.
    for (int64_t i = 1; i < start && *p; ++i, ++position)
        p = CharNext(p);
    SetReal(result, SearchBackward(text, p, position, sub));
}

BUILTIN(F_StringCount)
{
    const char* sub = Arg_GetString(args, 0);
    const char* text = Arg_GetString(args, 1);
    size_t subLength = std::strlen(sub);
    const char* end = text + std::strlen(text);
    double count = 0.0;
    // Moves on by one character even after a match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (const char* p = text; *p; p = CharNext(p))
    {
        if (static_cast<size_t>(end - p) >= subLength && std::memcmp(p, sub, subLength) == 0)
            count += 1.0;
    }
    SetReal(result, count);
}

BUILTIN(F_StringStartsWith)
{
    const std::string_view text = ArgText(args, 0);
    const std::string_view prefix = ArgText(args, 1);
    SetBool(result, text.starts_with(prefix));
}

BUILTIN(F_StringEndsWith)
{
    const std::string_view text = ArgText(args, 0);
    const std::string_view suffix = ArgText(args, 1);
    SetBool(result, text.ends_with(suffix));
}

BUILTIN(F_StringReplace)
{
    const char* text = Arg_GetString(args, 0);
    const char* oldText = Arg_GetString(args, 1);
    const char* newText = Arg_GetString(args, 2);
    SetText(result, String_Replace(text, oldText, newText, false));
}

BUILTIN(F_StringReplaceAll)
{
    const char* text = Arg_GetString(args, 0);
    const char* oldText = Arg_GetString(args, 1);
    const char* newText = Arg_GetString(args, 2);
    SetText(result, String_Replace(text, oldText, newText, true));
}

// ---------------------------------------------------------------------------
// Split and join.

struct SplitOptions
{
    bool removeEmpty = false;
    double maxSplits = 2147483647.0;
    bool whole = false; // the result is the first argument alone
};

// Both split functions take these options as arguments 2 and 3. A missing one keeps its default,
// and a limit of zero or below asks for the text unsplit.
SplitOptions ReadSplitOptions(int argc, RValue* args)
{
    SplitOptions options;
    if (argc > 2) options.removeEmpty = Arg_GetBool(args, 2);
    if (argc > 3)
    {
        options.maxSplits = Arg_GetReal(args, 3);
        options.whole = options.maxSplits <= 0.0;
    }
    return options;
}

// Makes a one-element array from the argument's value itself rather than from its text.
void SetWholeArgument(RValue& result, const RValue* first)
{
    RValueArray* array = Array_Create();
    array->m_Owner = g_CurrentArrayOwner;
    RValueArray_Resize(array, 1);
    {
        GCOwnerScope owner(array->m_pHolder);
        VM_CopyValue(RValueArray_Item(array, 0), first);
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

// Splits at the first delimiter (in order) that matches at each character start.
std::vector<std::string_view> Split(const char* text, const std::vector<std::string_view>& delimiters,
                                    const SplitOptions& options)
{
    // The pieces are views into text and must be copied before it goes away. The order of the
    // delimiters decides, not their length: with "a" before "ab", the text "xaby" splits into "x"
    // and "by".
    std::vector<std::string_view> pieces;
    const char* end = text + std::strlen(text);
    const char* pieceStart = text;
    const char* p = text;
    double splits = 0.0;
    while (p < end)
    {
        bool tried = false;
        size_t matched = 0;
        for (std::string_view delimiter : delimiters)
        {
            // An empty delimiter would match without advancing, and one longer than the rest of
            // the text cannot match.
            if (delimiter.empty() || delimiter.size() > static_cast<size_t>(end - p)) continue;
            tried = true;
            if (std::memcmp(p, delimiter.data(), delimiter.size()) == 0)
            {
                matched = delimiter.size();
                break;
            }
        }
        // The rest only gets shorter, so when no delimiter fits here none will fit later, and what
        // is left is the final piece.
        if (!tried) break;
        if (matched == 0)
        {
            p = CharNext(p);
            continue;
        }
        if (p > pieceStart || !options.removeEmpty)
            pieces.emplace_back(pieceStart, static_cast<size_t>(p - pieceStart));
        p += matched;
        pieceStart = p;
        // A split counts even when its empty piece was dropped: ",,a" with empties removed and a
        // limit of 1 gives the single piece ",a".
        splits += 1.0;
        if (splits >= options.maxSplits) break;
    }
    // The final piece takes everything after the last split, so "a,b,c" with a limit of 1 gives
    // "a" and "b,c". A text ending in a delimiter ends in an empty piece unless empties are
    // removed.
    if (end > pieceStart || !options.removeEmpty)
        pieces.emplace_back(pieceStart, static_cast<size_t>(end - pieceStart));
    return pieces;
}

BUILTIN(F_StringSplit)
{
    BUILTIN_ARGS_AT_LEAST(2);
    const char* text = Arg_GetString(args, 0);
    const char* delimiter = Arg_GetString(args, 1);
    SplitOptions options = ReadSplitOptions(argc, args);
    if (options.whole || *delimiter == 0)
    {
        SetWholeArgument(result, &args[0]);
        return;
    }
    SetStringArray(result, Split(text, {std::string_view(delimiter)}, options));
}

BUILTIN(F_StringSplitExt)
{
    // Stored first, so that result already is an empty array when the argument check below fails.
    SetStringArray(result, {});
    if (argc < 2 || !IsArrayValue(&args[1]))
    {
        Error_Raise("string_split_ext :: argument 1 is not an array");
        return;
    }
    const char* text = Arg_GetString(args, 0);
    const std::vector<std::string> texts = ElementTexts(args[1].pArray);
    // These views point into texts, which must stay alive and unchanged until the split is done.
    const std::vector<std::string_view> delimiters(texts.begin(), texts.end());
    SplitOptions options = ReadSplitOptions(argc, args);
    if (options.whole)
    {
        SetWholeArgument(result, &args[0]);
        return;
    }
    SetStringArray(result, Split(text, delimiters, options));
}

BUILTIN(F_StringJoin)
{
    if (argc < 2)
    {
        SetText(result, "");
        return;
    }
    const char* delimiter = Arg_GetString(args, 0);
    std::string out;
    for (int32_t i = 1; i < argc; ++i)
    {
        // The delimiter goes before each text but the first, so a single text is returned without
        // one.
        if (i > 1) out += delimiter;
        out += Arg_GetString(args, i);
    }
    SetText(result, out);
}

BUILTIN(F_StringJoinExt)
{
    if (argc < 2)
    {
        SetText(result, "");
        return;
    }
    if (!IsArrayValue(&args[1]))
    {
        Error_Raise("string_build_ext :: argument 1 is not an array");
        return;
    }
    const char* delimiter = Arg_GetString(args, 0);
    RValueArray* array = args[1].pArray;
    ArrayRange range = Array_GetRange(argc, args, 2, 3, array);
    SetText(result, JoinRange(array, range, delimiter));
}

// ---------------------------------------------------------------------------
// Trim.

enum TrimEnds
{
    TRIM_START = 1,
    TRIM_END = 2,
    // The values are bits, and TRIM_BOTH is the other two combined, so Trim can test each end
    // separately.
    TRIM_BOTH = 3,
};

// With one argument white space is removed; with two, the strings of the given array are. Raising
// an error returns at once, before result is written.
void Trim(RValue& result, int argc, RValue* args, TrimEnds ends, const char* countError, const char* listError)
{
    if (argc != 1 && argc != 2)
    {
        Error_RaiseText(countError);
        return;
    }
    const char* text = Arg_GetString(args, 0);
    const char* begin = text;
    const char* end = text + std::strlen(text);
    if (argc == 1)
    {
        if (ends & TRIM_START)
        {
            while (begin < end && UTF8_IsWhitespace(begin))
                begin = CharNext(begin);
        }
        if (ends & TRIM_END)
        {
            // Up to the end of the last character that is not white space.
            const char* keep = begin;
            // UTF-8 is walked forward here, with keep moving past each character that is not white
            // space. For "ab c" followed by two spaces it ends at 4; for a text of white space
            // alone it stays at begin and the result is empty.
            for (const char* p = begin; p < end; p = CharNext(p))
            {
                if (!UTF8_IsWhitespace(p)) keep = CharNext(p);
            }
            end = keep;
        }
        SetText(result, std::string(begin, end));
        return;
    }
    RValueArray* array = Arg_GetArray(args, 1, false);
    if (!array) return;
    if (ends & TRIM_START)
    {
        int32_t offset = String_TrimStartList(text, array);
        if (offset < 0)
        {
            Error_RaiseText(listError);
            return;
        }
        begin = text + offset;
    }
    if (ends & TRIM_END)
    {
        // The end is trimmed from begin, not from text, so the two trims cannot overlap, and the
        // count kept is relative to begin. Trimming "a" from both ends of "aba" removes one byte
        // in front, then keeps 1 of "ba", which leaves "b".
        int32_t kept = String_TrimEndList(begin, array);
        if (kept < 0)
        {
            Error_RaiseText(listError);
            return;
        }
        end = begin + kept;
    }
    SetText(result, std::string(begin, end));
}

BUILTIN(F_StringTrim)
{
    Trim(result, argc, args, TRIM_BOTH, "string_trim :: function expects either 1 or 2 arguments",
         "string_trim :: argument1 should be an array of strings");
}

BUILTIN(F_StringTrimStart)
{
    Trim(result, argc, args, TRIM_START, "string_trim_start:: function expects either 1 or 2 arguments",
         "string_trim_start :: argument1 should be an array of strings");
}

BUILTIN(F_StringTrimEnd)
{
    Trim(result, argc, args, TRIM_END, "string_trim_end :: function expects either 1 or 2 arguments",
         "string_trim_end :: argument1 should be an array of strings");
}

// The array's elements as texts; false when one is not a string.
bool StringList(RValueArray* array, std::vector<std::string_view>* out)
{
    // The views point into the array's own strings, so the array must not change while the list is
    // in use. On false, out may already hold some of the elements.
    for (int32_t i = 0; i < RValueArray_Length(array); ++i)
    {
        const RValue* item = RValueArray_Item(array, i);
        if (item->Kind() != VALUE_STRING) return false;
        const char* text = RValue_StringOrEmpty(item);
        // Removing an empty text would never end.
        if (*text) out->emplace_back(text);
    }
    return true;
}

// ---------------------------------------------------------------------------
// Iteration.

BUILTIN(F_StringForeach)
{
    BUILTIN_ARGS_AT_LEAST(2);
    RValue* callee = Arg_GetCallable(args, 1, self, other);
    if (!callee) return;
    // The callback may change the variable the text came from: walk a copy.
    std::string text = Arg_GetString(args, 0);
    double n = UTF8_Length(text.c_str());
    // Character starts are gathered once, so that any index, including one reached walking
    // backward, is found directly.
    std::vector<const char*> starts;
    for (const char* p = text.c_str(); *p; p = CharNext(p))
        starts.push_back(p);
    const char* terminator = text.c_str() + text.size();

    // Positive positions count from the first character and negative ones from the end: with 5
    // characters, 1 gives index 0 and -1 gives index 4. A negative position beyond the start gives
    // index 0.
    double position = argc > 2 ? Arg_GetReal(args, 2) : 1.0;
    double length = argc > 3 ? Arg_GetReal(args, 3) : n;
    // The start index truncates toward zero, so a position between 0 and 1
    // starts at the first character, as 1 does.
    double start = position > 0.0 ? position - 1.0 : position == 0.0 ? 0.0 : std::max(position + n, 0.0);
    start = std::min(std::trunc(start), n);
    // A NaN would otherwise reach the integer conversion below.
    if (std::isnan(start) || start < 0.0) start = 0.0;
    double count = 0.0;
    int64_t step = 1;
    if (length >= 0.0)
        count = std::min(length, n - start);
    else if (length < 0.0)
    {
        // A negative length walks toward the start and includes the starting character, hence the
        // + 1. With 5 characters, position -1 and length -3 visit indices 4, 3 and 2. A NaN length
        // fails both comparisons and leaves the count at 0.
        count = std::min(-length, start + 1.0);
        step = -1;
    }
    auto first = static_cast<int64_t>(start);
    auto total = static_cast<int64_t>(count);
    for (int64_t k = 0; k < total; ++k)
    {
        int64_t index = first + k * step;
        // start may equal the number of characters, as when a backward walk begins past the end;
        // that index has no entry and reads the terminator, which gives the callback an empty
        // text.
        const char* p = index < static_cast<int64_t>(starts.size()) ? starts[static_cast<size_t>(index)] : terminator;
        RValue callArgs[2];
        RValue_SetString(&callArgs[0], std::string(p, CharNext(p)).c_str());
        // The callback gets the character and its position counted from 1.
        callArgs[1] = RValue(static_cast<double>(index + 1));
        RValue ignored;
        // The calling instance is the callback's self and other alike.
        int32_t status = JS_CallRValueWithSelf(AsObject(self), AsObject(self), &ignored, callee, 2, callArgs);
        RValue_FreeIfRefCounted(&ignored);
        // A throwing callback ends the walk at once and leaves the exception pending for the
        // caller. The returned value has been released before this test, so it is freed on both
        // paths.
        if (status == JS_STATUS_THROWING || g_JSThrowInProgress) return;
    }
}

#undef STRING_BUILTIN
} // namespace

// ---------------------------------------------------------------------------
// Helpers for other code.

std::string String_FormatPlaceholders(const char* format, const char* const* texts, int32_t count)
{
    if (!format) return std::string();
    if (count <= 0) return format;
    // Fills the list up to the last index needed, so the lookups below stay in range and nothing
    // is added to it during the scan.
    Placeholder(count - 1);
    std::string out;
    const char* mark = format;
    const char* p = format;
    while (*p)
    {
        if (*p != '{')
        {
            p = CharNext(p);
            continue;
        }
        int32_t matched = -1;
        for (int32_t i = 0; i < count; ++i)
        {
            const std::string& placeholder = g_Placeholders[static_cast<size_t>(i)];
            // The closing brace is part of the comparison, so "{1}" does not match the start of
            // "{10}". A placeholder with an index of count or more finds no match and stays in the
            // text.
            if (std::strncmp(p, placeholder.c_str(), placeholder.size()) == 0)
            {
                matched = i;
                break;
            }
        }
        if (matched < 0)
        {
            p = CharNext(p);
            continue;
        }
        // Text between placeholders is copied in one run from mark. For "a{1}b" with texts "x" and
        // "y", "a" and "y" are appended here and "b" after the loop.
        out.append(mark, p);
        out += texts[matched] ? texts[matched] : "";
        p += g_Placeholders[static_cast<size_t>(matched)].size();
        // Scanning goes on in format and not in what was inserted, so a placeholder inside an
        // inserted text is not replaced.
        mark = p;
    }
    out += mark;
    return out;
}

std::string String_Replace(const char* text, const char* oldText, const char* newText, bool all)
{
    size_t oldLength = std::strlen(oldText);
    // An empty search text would match everywhere without moving p, so the text is returned
    // unchanged.
    if (oldLength == 0) return text;
    std::string out;
    out.reserve(256);
    const char* mark = text;
    const char* p = text;
    const char* end = text + std::strlen(text);
    while (*p)
    {
        if (static_cast<size_t>(end - p) >= oldLength && std::memcmp(p, oldText, oldLength) == 0)
        {
            out.append(mark, p);
            out += newText;
            // Goes on behind the match, so matches do not overlap and the new text is not
            // searched: replacing "aa" by "b" in "aaa" gives "ba".
            p += oldLength;
            mark = p;
            if (!all) break;
            continue;
        }
        p = CharNext(p);
        // Skips ahead to the next character whose first byte equals that of oldText, so the full
        // comparison runs only where a match could begin.
        while (*p && *p != *oldText)
            p = CharNext(p);
    }
    out.append(mark, end);
    return out;
}

// Returns the number of bytes to drop from the front, or -1 when an element is not a string.
int32_t String_TrimStartList(const char* text, RValueArray* array)
{
    std::vector<std::string_view> list;
    if (!StringList(array, &list)) return -1;
    std::string_view rest(text);
    // After each removal the list is tried again from its first item, and the loop ends when a
    // whole pass removes nothing. "xyxa" with "x" and "y" loses three bytes and returns 3. The
    // items are not empty, so each removal shortens rest and the loop must end.
    for (bool removed = true; removed;)
    {
        removed = false;
        for (std::string_view item : list)
        {
            if (rest.substr(0, item.size()) == item)
            {
                rest.remove_prefix(item.size());
                removed = true;
                break;
            }
        }
    }
    return static_cast<int32_t>(rest.data() - text);
}

// Returns the number of bytes to keep, or -1 when an element is not a string; String_TrimStartList
// returns the number removed instead.
int32_t String_TrimEndList(const char* text, RValueArray* array)
{
    std::vector<std::string_view> list;
    if (!StringList(array, &list)) return -1;
    std::string_view rest(text);
    for (bool removed = true; removed;)
    {
        removed = false;
        for (std::string_view item : list)
        {
            // The size is compared first because the subtraction is unsigned: for an item longer
            // than rest it would wrap round, and substr would throw.
            if (rest.size() >= item.size() && rest.substr(rest.size() - item.size()) == item)
            {
                rest.remove_suffix(item.size());
                removed = true;
                break;
            }
        }
    }
    return static_cast<int32_t>(rest.size());
}

bool UTF8_IsWhitespace(const char* position)
{
    // Zero-width characters such as U+200B, U+2060 and U+FEFF count as white space here. Zero does
    // not, so the terminator is never taken for white space.
    uint32_t c = UTF8_PeekChar(position);
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200D) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

// Each row gives the script name, the handler and the argument count; -1 goes with handlers that
// take a varying number and look at argc themselves.
const BuiltinFunctionEntry kStringBuiltins[] = {
    {"string", F_String, -1},
    {"string_format", F_StringFormat, 3},
    {"string_ext", F_StringExt, 2},
    {"chr", F_Chr, 1},
    {"ansi_char", F_AnsiChar, 1},
    {"ord", F_Ord, 1},
    {"string_length", F_StringLength, 1},
    {"string_byte_length", F_StringByteLength, 1},
    {"string_char_at", F_StringCharAt, 2},
    {"string_ord_at", F_StringOrdAt, 2},
    {"string_byte_at", F_StringByteAt, 2},
    {"string_set_byte_at", F_StringSetByteAt, 3},
    {"string_copy", F_StringCopy, 3},
    {"string_delete", F_StringDelete, 3},
    {"string_insert", F_StringInsert, 3},
    {"string_repeat", F_StringRepeat, 2},
    {"string_lower", F_StringLower, 1},
    {"string_upper", F_StringUpper, 1},
    {"string_letters", F_StringLetters, 1},
    {"string_digits", F_StringDigits, 1},
    {"string_lettersdigits", F_StringLettersDigits, 1},
    {"string_hash_to_newline", F_StringHashToNewline, 1},
    {"string_concat", F_StringConcat, -1},
    {"string_concat_ext", F_StringConcatExt, -1},
};

void String_RegisterBuiltins()
{
    Function_AddTable(kStringBuiltins);
    // Plain on strings and numbers: none of these raises for them (any
    // index or count included), and a number's text needs no script.
    using enum BuiltinArg;
    for (const char* name : {"string", "chr", "ansi_char"})
        Function_SetPlain(name, {Number});
    for (const char* name : {"ord", "string_length", "string_byte_length", "string_lower", "string_upper",
                             "string_letters", "string_digits", "string_lettersdigits", "string_hash_to_newline"})
        Function_SetPlain(name, {String});
    // string_set_byte_at is not marked plain, since it raises for a position outside the text;
    // string_byte_at clamps its position and can be listed.
    for (const char* name : {"string_char_at", "string_ord_at", "string_byte_at", "string_repeat"})
        Function_SetPlain(name, {String, Number});
    for (const char* name : {"string_copy", "string_delete"})
        Function_SetPlain(name, {String, Number, Number});
    Function_SetPlain("string_insert", {String, String, Number});
    Function_SetPlain("string_format", {Number, Number, Number});
    Function_SetPlain("string_concat", {String}, String);
}

const BuiltinFunctionEntry kStringSearchBuiltins[] = {
    {"string_pos", F_StringPos, 2},
    {"string_pos_ext", F_StringPosExt, 3},
    {"string_last_pos", F_StringLastPos, 2},
    {"string_last_pos_ext", F_StringLastPosExt, 3},
    {"string_count", F_StringCount, 2},
    {"string_starts_with", F_StringStartsWith, 2},
    {"string_ends_with", F_StringEndsWith, 2},
    {"string_replace", F_StringReplace, 3},
    {"string_replace_all", F_StringReplaceAll, 3},
    {"string_split", F_StringSplit, -1},
    {"string_split_ext", F_StringSplitExt, -1},
    {"string_join", F_StringJoin, -1},
    {"string_join_ext", F_StringJoinExt, -1},
    {"string_trim", F_StringTrim, 1},
    {"string_trim_start", F_StringTrimStart, 1},
    {"string_trim_end", F_StringTrimEnd, 1},
    {"string_foreach", F_StringForeach, -1},
};

void String_RegisterSearchBuiltins()
{
    Function_AddTable(kStringSearchBuiltins);
    // Plain on strings and numbers, as above; a trim of one text only.
    using enum BuiltinArg;
    // The handlers left unmarked include string_foreach, which calls a script function, and the
    // splits and joins, which take or build arrays or a varying list of texts.
    for (const char* name : {"string_pos", "string_last_pos", "string_count", "string_starts_with", "string_ends_with"})
        Function_SetPlain(name, {String, String});
    for (const char* name : {"string_pos_ext", "string_last_pos_ext"})
        Function_SetPlain(name, {String, String, Number});
    for (const char* name : {"string_replace", "string_replace_all"})
        Function_SetPlain(name, {String, String, String});
    for (const char* name : {"string_trim", "string_trim_start", "string_trim_end"})
        Function_SetPlain(name, {String});
}
