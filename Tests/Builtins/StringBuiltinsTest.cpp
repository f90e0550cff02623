/*
 * Runs the text built-ins by name through the shared fixture and compares what they return. Two
 * tables feed loops that make one call per row, for results that are text and for results that are
 * numbers; error messages, array arguments and very large counts have tests of their own.
 * Character positions start at 1 and step over whole UTF-8 characters, while the byte built-ins
 * count single bytes, so many rows put a wider character at or before the position asked for.
 */
#include "MathStringTestSupport.h"

#include <cmath>
#include <cstring>

using namespace mathstr;

namespace
{
using StringBuiltins = BuiltinFixture;

// Makes a value of integer kind, where Num gives a real. v64 is cleared before v32 is set, since
// the wide write coming second would wipe the number wherever the two share storage.
RValue Int32(int32_t v)
{
    RValue r;
    r.v64 = 0;
    r.v32 = v;
    r.kind = VALUE_INT32;
    return r;
}
// Carries integers a real cannot hold. The row with -9007199254740993 is -(2^53 + 1); a trip
// through a double would print -9007199254740992 instead.
RValue Int64(int64_t v)
{
    RValue r;
    r.v64 = v;
    r.kind = VALUE_INT64;
    return r;
}

struct TextCase
{
    const char* name;
    std::vector<RValue> args;
    const char* expected;
};

// Positions out of range are not treated alike: string_copy and string_char_at take 0 as the first
// character, string_delete leaves the text as it is, and string_insert goes to the nearest end.
// Counts that run too far stop at the end of the text.
TEST_F(StringBuiltins, TextResults)
{
    // The width of string_format covers the integer part: 3.14159 with 5 and 2 gives four spaces,
    // 3 and .14, eight characters in all. string_set_byte_at and ansi_char keep the low eight
    // bits, so 0x158 stores 0x58, the X in aXc, and 256 becomes 0, which leaves empty text.
    const TextCase cases[] = {
        {"string", {Num(5)}, "5"},
        {"string", {Num(0.5)}, "0.50"},
        {"string", {Str("{1} {0}"), Str("a"), Str("b")}, "b a"},
        {"string", {Str("{0}{0}"), Str("x")}, "xx"},
        {"string", {Str("{2}"), Str("a")}, "{2}"},
        {"string", {Str("{0}"), Str("{0}")}, "{0}"}, // inserted text is not scanned again
        {"string", {Str("%s%n{0}"), Num(1)}, "%s%n1"},
        {"string", {Num(5), Str("x")}, "5"},
        {"string", {Int32(-42)}, "-42"},
        {"string", {Int64(-9007199254740993ll)}, "-9007199254740993"},
        {"string", {Num(-1e300 * 1e300)}, "-inf"},
        {"string", {Num(NAN)}, "NaN"},
        {"string_format", {Num(3.14159), Num(5), Num(2)}, "    3.14"},
        {"string_format", {Num(42), Num(4), Num(0)}, "  42"},
        {"string_format", {Str("abc"), Num(5), Num(2)}, "abc"},
        {"string_format", {Num(-1.5), Num(-3), Num(-1)}, "-2"},
        {"chr", {Num(0)}, ""},
        {"chr", {Num(0x20AC)}, "\xE2\x82\xAC"},
        {"chr", {Num(0x1F600)}, "\xF0\x9F\x98\x80"},
        {"ansi_char", {Num(0x141)}, "A"},
        {"ansi_char", {Num(256)}, ""},
        {"string_char_at", {Str("h\xC3\xA9llo"), Num(2)}, "\xC3\xA9"},
        {"string_char_at", {Str("h\xC3\xA9llo"), Num(0)}, "h"},
        {"string_char_at", {Str("abc"), Num(9)}, ""},
        {"string_set_byte_at", {Str("abc"), Num(2), Num(0x158)}, "aXc"},
        {"string_set_byte_at", {Str("abc"), Num(2), Num(0)}, "a"},
        {"string_copy", {Str("abcdef"), Num(0), Num(2)}, "ab"},
        {"string_copy", {Str("abc"), Num(2), Num(99)}, "bc"},
        {"string_copy", {Str("abc"), Num(9), Num(1)}, ""},
        {"string_copy", {Str("abc"), Num(1), Num(-4)}, ""},
        {"string_delete", {Str("abcdef"), Num(0), Num(2)}, "abcdef"},
        {"string_delete", {Str("abcdef"), Num(1), Num(2)}, "cdef"},
        {"string_delete", {Str("h\xC3\xA9llo"), Num(2), Num(2)}, "hlo"},
        {"string_delete", {Str("abc"), Num(3), Num(99)}, "ab"},
        {"string_insert", {Str("X"), Str("abc"), Num(99)}, "abcX"},
        {"string_insert", {Str("X"), Str("abc"), Num(0)}, "Xabc"},
        {"string_insert", {Str("X"), Str("h\xC3\xA9llo"), Num(3)}, "h\xC3\xA9Xllo"},
        {"string_repeat", {Str("ab"), Num(3)}, "ababab"},
        {"string_repeat", {Str("ab"), Num(-1)}, ""},
        {"string_repeat", {Str(""), Num(3)}, ""},
        {"string_repeat", {Num(12), Num(2)}, "1212"},
        {"string_insert", {Str(""), Str(""), Num(1)}, ""},
        {"string_insert", {Num(1), Num(23), Num(2)}, "213"},
        {"string_delete", {Str("abc"), Num(1), Num(3)}, ""},
        {"string_copy", {Str("h\xC3\xA9llo"), Num(2), Num(1)}, "\xC3\xA9"},
        // Positions past a run of ASCII bytes longer than a word, into and past a wider character.
        {"string_char_at", {Str("abcdefghij\xC3\xA9k"), Num(11)}, "\xC3\xA9"},
        {"string_char_at", {Str("abcdefghij\xC3\xA9k"), Num(12)}, "k"},
        {"string_char_at", {Str("abcdefghijkl"), Num(12)}, "l"},
        {"string_char_at", {Str("abcdefghijkl"), Num(13)}, ""},
        // A wider character inside the first word, inside a later one, right after a whole word; a text
        // shorter than a word.
        {"string_char_at", {Str("ab\xC3\xA9" "cd"), Num(4)}, "c"},
        {"string_char_at", {Str("abcdefghijklm\xC3\xA9n"), Num(15)}, "n"},
        {"string_char_at", {Str("abcdefgh\xC3\xA9"), Num(9)}, "\xC3\xA9"},
        {"string_char_at", {Str("abcdefgh\xC3\xA9"), Num(10)}, ""},
        {"string_char_at", {Str("abc"), Num(3)}, "c"},
        {"string_copy", {Str("abcdefghij\xC3\xA9klm"), Num(10), Num(3)}, "j\xC3\xA9k"},
        {"string_copy", {Str("abcdefghijkl"), Num(5), Num(99)}, "efghijkl"},
        {"string_delete", {Str("abcdefghij\xC3\xA9klm"), Num(9), Num(3)}, "abcdefghklm"},
        {"string_insert", {Str("X"), Str("abcdefghij\xC3\xA9k"), Num(12)}, "abcdefghij\xC3\xA9Xk"},
        {"string_insert", {Str("X"), Str("abcdefghijkl"), Num(13)}, "abcdefghijklX"},
        {"string_lower", {Str("\xC3\x80" "B")}, "\xC3\xA0" "b"},
        {"string_lower", {Str("\xE2\x84\xAA")}, "k"}, // KELVIN SIGN, three bytes, lowers to one
        {"string_upper", {Str("a\xC3\xA9z\xF0\x9F\x98\x80")}, "A\xC3\x89Z\xF0\x9F\x98\x80"},
        {"string_letters", {Str("a1-b\xC3\xA9" "2")}, "ab"},
        {"string_digits", {Str("a1-b\xC3\xA9" "2")}, "12"},
        {"string_lettersdigits", {Str("a1-b\xC3\xA9" "2")}, "a1b2"},
        {"string_hash_to_newline", {Str("a#b\\#c")}, "a\r\nb#c"},
        {"string_hash_to_newline", {Str("\\x#")}, "\\x\r\n"},
        {"string_concat", {Str("a"), Num(1), Num(2.5)}, "a12.50"},
    };
    // The loop variable must stay a reference: &c - cases is the row number shown on failure, and
    // the address of a copy would not lie in the table.
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(r.Kind(), VALUE_STRING);
        EXPECT_EQ(Text(r), c.expected);
        // A result keeps its own length: what later reads of it take instead of measuring.
        ASSERT_NE(r.pString, nullptr);
        // Matters where a zero byte cuts the text: string_set_byte_at on abc with 0 at position 2
        // must report length 1, not the 3 it began with.
        EXPECT_EQ(r.pString->Length(), std::strlen(r.pString->Text()));
    }
}

TEST_F(StringBuiltins, NumberResults)
{
    struct Case
    {
        const char* name;
        std::vector<RValue> args;
        double expected;
    };
    // Five characters in six bytes: character 2 fills bytes 2 and 3. So string_ord_at 2 gives 233,
    // while string_byte_at 2 gives the lead byte 0xC3.
    const char* hello = "h\xC3\xA9llo";
    // string_ord_at gives 0 just past the end and -1 beyond that, positions 6 and 7 for hello;
    // string_byte_at clamps to the nearest byte instead. The length row expecting 15 has 21 bytes,
    // two whole words and five more, and 6 of them are continuation bytes: 21 - 6 = 15.
    const Case cases[] = {
        {"ord", {Str("")}, 0},
        {"ord", {Str("\xE2\x82\xAC")}, 8364},
        {"string_length", {Str(hello)}, 5},
        {"string_byte_length", {Str(hello)}, 6},
        {"string_ord_at", {Str(hello), Num(2)}, 233},
        {"string_ord_at", {Str(hello), Num(6)}, 0},
        {"string_ord_at", {Str(hello), Num(7)}, -1},
        {"string_ord_at", {Str(hello), Num(-5)}, 'h'},
        {"string_byte_at", {Str(hello), Num(2)}, 0xC3},
        {"string_byte_at", {Str("abc"), Num(0)}, 'a'},
        {"string_byte_at", {Str("abc"), Num(99)}, 'c'},
        {"string_byte_at", {Str(""), Num(1)}, 0},
        {"string_length", {Num(12)}, 2},
        // Eight bytes at a time: whole ASCII words, words with continuation
        // bytes, and the bytes after the last whole word.
        {"string_length", {Str("abcdefgh")}, 8},
        {"string_length", {Str("abcdefghi")}, 9},
        {"string_length", {Str("abcdef\xC3\xA9" "gh\xE2\x82\xAC" "xyz\xF0\x9F\x98\x80" "1")}, 15},
        {"string_length", {Str("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC")}, 3},
        {"string_length", {Str("")}, 0},
        {"string_ord_at", {Str("abcdefghijkl"), Num(13)}, 0},
        {"string_ord_at", {Str("abcdefghijkl"), Num(14)}, -1},
        {"string_ord_at", {Str("abcdefghij\xC3\xA9"), Num(11)}, 233},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + " case " + std::to_string(&c - cases));
        RValue r = Call(c.name, c.args);
        EXPECT_EQ(r.Kind(), VALUE_REAL);
        EXPECT_EQ(r.val, c.expected);
    }
}

TEST_F(StringBuiltins, Errors)
{
    std::string error;
    // Position 4 is one past the last byte. The call raises the error and still returns the text
    // unchanged, so both are checked.
    RValue r = Call("string_set_byte_at", {Str("abc"), Num(4), Num(65)}, &error);
    EXPECT_EQ(error, "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(Text(r), "abc");
    // Position 0 is refused here, though string_byte_at reads it as the first byte.
    EXPECT_EQ(Raised("string_set_byte_at", {Str("abc"), Num(0), Num(65)}),
              "string_set_byte_at : index beyond end of string");
    EXPECT_EQ(Raised("string_concat", {}), "string_concat :: needs at least 1 argument to operate on");
    EXPECT_EQ(Raised("string_concat_ext", {Str("a")}), "string_build_ext :: argument 0 is not an array");
    EXPECT_EQ(Raised("string_ext", {Num(1), Array({})}), "string_ext :: argument 0 is not a string");
    EXPECT_EQ(Raised("string_ext", {Str("{0}"), Num(1)}), "string_ext :: argument 1 is not an array");
    RValue bad;
    bad.kind = VALUE_ITERATOR;
    EXPECT_EQ(Raised("string_length", {bad}),
              "string_length argument 1 incorrect type (iterator) expecting a String (KXMS)");
}

TEST_F(StringBuiltins, ArrayForms)
{
    RValue abc = Array({Str("a"), Str("b"), Str("c")});
    // A negative offset counts from the end and a negative length walks backwards: -1 starts at c,
    // and -2 takes c, then b.
    EXPECT_EQ(Txt("string_concat_ext", {abc, Num(-1), Num(-2)}), "cb");
    EXPECT_EQ(Txt("string_concat_ext", {abc}), "abc");
    EXPECT_EQ(Txt("string_concat_ext", {abc, Num(1)}), "bc");
    EXPECT_EQ(Txt("string_concat_ext", {abc, Num(9)}), "");
    // The skipped index still uses up one of the two steps: 3 yields nothing, 2 yields c, and b is
    // not reached.
    EXPECT_EQ(Txt("string_concat_ext", {abc, Num(3), Num(-2)}), "c"); // the index past the end is skipped
    EXPECT_EQ(Txt("string_concat_ext", {Array({}), Num(0)}), "");
    EXPECT_EQ(Txt("string_concat_ext", {Array({}), Num(0), Num(-1)}), "");
    EXPECT_EQ(Txt("string_ext", {Str("{1}-{0}"), Array({Num(1), Str("x")})}), "x-1");
}

TEST_F(StringBuiltins, HugeCountsStayBounded)
{
    // Eight bytes times 2147483647 would be about 16 GiB, so the result has to be capped. The
    // remainder check asks for whole copies of the text, the size check for at most 64 MiB.
    RValue r = Call("string_repeat", {Str("abcdefgh"), Num(2147483647)});
    EXPECT_EQ(Text(r).size() % 8, 0u);
    EXPECT_LE(Text(r).size(), size_t(1) << 26);
    r = Call("string_format", {Num(1), Num(2147483647), Num(2147483647)});
    EXPECT_EQ(r.Kind(), VALUE_STRING);
    EXPECT_LE(Text(r).size(), 8193u);
}
} // namespace
