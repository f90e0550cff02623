/*
 * Builds small data files in memory, hands their payload to Language_LoadChunk and checks what the
 * Language_ getters report afterwards. Texts go into m_file first so that their offsets are known;
 * Load then appends the payload words and points g_WAD at the buffer. Since loaded texts are
 * pointers into that buffer, it must not move or shrink while a test still reads them. Teardown
 * frees the language state and clears g_WAD, so the next test starts without this one's file.
 */
#include "Files/Language/Language.h"
#include "Files/Runner/LoadGame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// A little data file: some texts, then a LANG payload whose offsets point at
// them. The loader sees it through the loaded-file globals.
class LanguageChunk : public ::testing::Test
{
protected:
    void TearDown() override
    {
        Language_Free();
        g_WAD.base = nullptr;
        g_WAD.size = 0;
        g_WAD.damaged = false;
    }
    uint32_t AddText(const char* text)
    {
        // The offset is the size before the insert: a first text lands at 8, and "hello" with its
        // terminator takes 6 bytes, so the next starts at 14.
        const uint32_t at = uint32_t(m_file.size());
        m_file.insert(m_file.end(), text, text + std::strlen(text) + 1);
        return at;
    }
    // Appends the payload of words and loads it; its size in bytes.
    bool Load(const std::vector<uint32_t>& words, uint32_t* payloadSize = nullptr)
    {
        m_payload = m_file.size();
        // Each word goes in low byte first, with no padding before the payload, which may
        // therefore start at an offset that is not a multiple of four.
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                m_file.push_back(uint8_t(w >> (8 * i)));
        // Taken only after the last push_back, because growing the vector can move its bytes.
        g_WAD.base = m_file.data();
        g_WAD.size = uint32_t(m_file.size());
        const uint32_t size = uint32_t(words.size() * 4);
        if (payloadSize) *payloadSize = size;
        return Language_LoadChunk(m_file.data() + m_payload, size, m_file.data());
    }
    std::vector<uint8_t> m_file = std::vector<uint8_t>(8, 0); // offset 0 is never a text
    size_t m_payload = 0;
};

TEST_F(LanguageChunk, TwoLanguagesThreeEntries)
{
    m_file.reserve(4096); // pointers into the file stay put
    const uint32_t hello = AddText("hello"), bye = AddText("bye"), yes = AddText("yes");
    const uint32_t en = AddText("English"), gb = AddText("GB"), fr = AddText("Francais"), frr = AddText("FR");
    const uint32_t t[] = {AddText("Hello"), AddText("Bye"), AddText("Yes"), AddText("Bonjour"), AddText("Oui")};
    uint32_t size = 0;
    // After the first word come 2 languages and 3 entries, three entry names, then name, region
    // and three texts per language: 3 + 3 + 2 * 5 = 16 words, or 64 bytes.
    ASSERT_TRUE(Load({0xDEADBEEF, 2, 3, hello, bye, yes, en, gb, t[0], t[1], t[2], fr, frr, t[3], 0, t[4]}, &size));
    EXPECT_EQ(size, 64u);
    EXPECT_EQ(Language_GetCurrent(), 0);
    EXPECT_EQ(Language_GetCount(), 2);
    EXPECT_EQ(Language_GetEntryCount(), 3);
    EXPECT_STREQ(Language_GetEntryName(1), "bye");
    EXPECT_STREQ(Language_GetName(1), "Francais");
    EXPECT_STREQ(Language_GetRegion(0), "GB");
    EXPECT_STREQ(Language_GetText(0, 2), "Yes");
    EXPECT_STREQ(Language_GetText(1, 0), "Bonjour");
    EXPECT_EQ(Language_GetText(1, 1), nullptr); // offset 0: no text, not an empty one
    EXPECT_STREQ(Language_GetText(1, 2), "Oui");
    // The loader copies nothing: the texts are the file's own bytes.
    EXPECT_EQ(Language_GetText(0, 0), reinterpret_cast<const char*>(m_file.data() + t[0]));
    EXPECT_EQ(Language_GetText(2, 0), nullptr);
    EXPECT_EQ(Language_GetText(0, 3), nullptr);
}

TEST_F(LanguageChunk, EmptyTablesSelectNoLanguage)
{
    // A count of 0xFFFFFFFF, which is -1 when signed, is expected to load as empty, whereas the
    // 0x7FFFFFFF of the next test is refused.
    const std::vector<std::vector<uint32_t>> cases = {{0, 0, 3}, {0, 2, 0}, {0, 0xFFFFFFFF, 1}};
    for (const auto& words : cases)
    {
        m_file.resize(8);
        EXPECT_TRUE(Load(words));
        EXPECT_EQ(Language_GetCurrent(), -1);
        EXPECT_EQ(Language_GetCount(), 0);
        EXPECT_EQ(Language_GetEntryCount(), 0);
    }
}

TEST_F(LanguageChunk, DamagedChunksAreRefused)
{
    struct Case
    {
        const char* what;
        std::vector<uint32_t> words;
    };
    // One language with two entries needs 3 + 2 + 2 + 2 = 9 words, so the second case's 6 are too
    // few. The last case has its full 7 words and fails only on the text offset, far beyond a
    // 36-byte file.
    const Case cases[] = {
        {"header cut short", {0, 1}},
        {"table past the chunk", {0, 1, 2, 0, 0, 0}},
        {"huge counts", {0, 0x7FFFFFFF, 0x7FFFFFFF}},
        {"text offset outside the file", {0, 1, 1, 0, 0, 0, 0x00FFFFFF}},
    };
    for (const Case& c : cases)
    {
        m_file.resize(8);
        g_WAD.damaged = false;
        EXPECT_FALSE(Load(c.words)) << c.what;
        EXPECT_TRUE(g_WAD.damaged) << c.what;
        EXPECT_EQ(Language_GetCurrent(), -1) << c.what;
        EXPECT_EQ(Language_GetText(0, 0), nullptr) << c.what;
    }
}
} // namespace
