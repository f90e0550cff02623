/*
 * Checks the walk along reference chains in a code area, where the second word of each use holds
 * the distance to the next use. Files are built with DataFile::Writer, which links the uses; the
 * tests then walk them, often after overwriting a distance with Poke, and compare the result code
 * and the file offsets collected. Damage stays in a Code object, so later steps of a test build on
 * earlier ones. A failed walk must leave the caller's words as they were.
 */
#include "DataFile/Writer.h"
#include "Files/Runner/RefChain.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace DataFile;

namespace
{
// A CODE chunk of n two-word instructions, built by the writer.
struct Code
{
    std::vector<uint8_t> file;
    // File offsets of the chunk's payload; end is one past its last byte.
    uint32_t begin = 0, end = 0;
    std::vector<uint32_t> instr;  // file offsets
};

// Instruction i starts at byte 8 * i of the code. The numbers in uses are instruction indexes in
// chain order, which need not be file order. Offsets are asked for after Build, as they describe
// the finished file.
Code MakeCode(int n, ChainForm form, const std::vector<int>& uses)
{
    std::vector<uint8_t> bytes;
    for (int i = 0; i < n; ++i)
    {
        AppendWord(bytes, Instruction(0xD9, 2, i == 2 ? 0xFFF5 : 0));
        AppendWord(bytes, 0xF8000000u);
    }
    Writer w;
    CodeChunk c = w.AddCode({{"x", bytes}}, false);
    std::vector<Ref> refs;
    for (int u : uses)
        refs.push_back(c.At(0, uint32_t(u) * 8));
    w.Chain(form, refs);
    Code out;
    out.file = w.Build();
    out.begin = w.PayloadStart(c.chunk);
    out.end = out.begin + w.Get(c.chunk).Size();
    for (int i = 0; i < n; ++i)
        out.instr.push_back(w.Resolve(c.At(0, uint32_t(i) * 8)));
    return out;
}

RefChainResult Walk(const Code& c, RefChainForm form, uint32_t first, uint32_t count, std::vector<uint32_t>& words)
{
    return WAD_WalkRefChain(c.file.data(), uint32_t(c.file.size()), c.begin, c.end, form, first, count, words);
}

// Writes v with its lowest byte first at file offset at; a negative distance is passed as its
// two's complement, so -16 is stored as F0 FF FF FF.
void Poke(Code& c, uint32_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        c.file[at + i] = uint8_t(v >> (8 * i));
}
} // namespace

TEST(RefChain, FollowsTheWriterChainsInEveryForm)
{
    struct Case
    {
        ChainForm writer;
        RefChainForm reader;
    };
    const Case cases[] = {{ChainForm::FunctionOld, RefChainForm::FunctionOld},
                          {ChainForm::FunctionNew, RefChainForm::FunctionNew},
                          {ChainForm::VariableOld, RefChainForm::VariableOld},
                          {ChainForm::VariableNew, RefChainForm::VariableNew}};
    const std::vector<int> uses = {3, 0, 5, 1};  // forwards and backwards
    for (const Case& k : cases)
    {
        Code c = MakeCode(6, k.writer, uses);
        // The chain starts at instruction 3, the first entry of uses. The new function form points
        // at the distance word itself, 4 bytes in; the other forms point at the instruction.
        uint32_t first = c.instr[3] + (k.reader == RefChainForm::FunctionNew ? 4 : 0);
        std::vector<uint32_t> words;
        ASSERT_EQ(Walk(c, k.reader, first, 4, words), RefChainResult::Ok) << int(k.reader);
        std::vector<uint32_t> expected;
        // Words come back in chain order: for uses 3, 0, 5, 1 they lie 28, 4, 44 and 12 bytes
        // after the first instruction.
        for (int u : uses)
            expected.push_back(c.instr[size_t(u)] + 4);
        EXPECT_EQ(words, expected) << int(k.reader);
    }
}

TEST(RefChain, CountZeroPatchesNothing)
{
    Code c = MakeCode(2, ChainForm::FunctionOld, {});
    std::vector<uint32_t> words;
    // With no uses the start offset is not looked at, so even one far outside the file is
    // accepted.
    EXPECT_EQ(Walk(c, RefChainForm::FunctionOld, 0xFFFFFFF0u, 0, words), RefChainResult::Ok);
    EXPECT_TRUE(words.empty());
}

TEST(RefChain, StopsOnLoopsAndLeavesNothing)
{
    Code c = MakeCode(4, ChainForm::FunctionOld, {0, 2});
    // Use 2 points back at use 0: 0 -> 2 -> 0 -> ...
    Poke(c, c.instr[2] + 4, uint32_t(-16));
    // The 7 stands for words collected earlier: it must survive, and nothing from the failed walk
    // may follow it.
    std::vector<uint32_t> words = {7};
    EXPECT_EQ(Walk(c, RefChainForm::FunctionOld, c.instr[0], 3, words), RefChainResult::Loop);
    EXPECT_EQ(words, std::vector<uint32_t>{7});

    // A distance of 0 is a loop on one use.
    Poke(c, c.instr[0] + 4, 0);
    EXPECT_EQ(Walk(c, RefChainForm::FunctionOld, c.instr[0], 2, words), RefChainResult::Loop);

    // Uses whose words overlap would corrupt each other.
    Poke(c, c.instr[0] + 4, 2);
    // The second use would start 2 bytes after the first, so their four-byte words would share two
    // bytes.
    EXPECT_EQ(Walk(c, RefChainForm::FunctionOld, c.instr[0], 2, words), RefChainResult::Loop);

    // A huge count on a loop ends at once.
    Poke(c, c.instr[0] + 4, 8);
    // The result is TooMany although the chain still loops: the count is more than this small area
    // can hold, and that is noticed before the loop is.
    EXPECT_EQ(Walk(c, RefChainForm::FunctionOld, c.instr[0], 0xFFFFFFFFu, words), RefChainResult::TooMany);
}

TEST(RefChain, StaysInsideTheCodeArea)
{
    Code c = MakeCode(3, ChainForm::VariableNew, {0, 1});
    std::vector<uint32_t> words;
    struct Case
    {
        const char* what;
        RefChainForm form;
        uint32_t first;
        uint32_t patchAt;  // 0: no patch
        uint32_t patch;
    };
    // For "word past the area" the instruction's first word still fits, but its distance word
    // would start at end. For the new function form the word at begin is inside, but its
    // instruction would start 4 bytes earlier. In the last case the low 28 bits, 0x0FFFFF00, mean
    // -256.
    const Case cases[] = {
        {"first before the area", RefChainForm::VariableNew, c.begin - 8, 0, 0},
        {"first at the file start", RefChainForm::FunctionOld, 0, 0, 0},
        {"first past the end of the file", RefChainForm::FunctionOld, uint32_t(c.file.size()), 0, 0},
        {"word past the area", RefChainForm::FunctionOld, c.end - 4, 0, 0},
        {"new-form word whose instruction is outside", RefChainForm::FunctionNew, c.begin, 0, 0},
        {"distance out of the area", RefChainForm::FunctionOld, c.instr[0], c.instr[0] + 4, 0x100000},
        {"negative distance before the area", RefChainForm::FunctionOld, c.instr[0], c.instr[0] + 4,
         uint32_t(-64)},
        {"variable distance sign-extended from 28 bits", RefChainForm::VariableNew, c.instr[0], c.instr[0] + 4,
         0xF8000000u | 0x0FFFFF00u},
    };
    for (const Case& k : cases)
    {
        // Works on a copy, so one case's patch does not reach the next.
        Code d = c;
        if (k.patchAt)
            Poke(d, k.patchAt, k.patch);
        words.clear();
        // A count of 2 makes the walk follow the patched distance; with 1 it would end at the
        // first use.
        EXPECT_EQ(Walk(d, k.form, k.first, 2, words), RefChainResult::OutsideCode) << k.what;
        EXPECT_TRUE(words.empty()) << k.what;
    }

    // No code area at all.
    EXPECT_EQ(WAD_WalkRefChain(c.file.data(), uint32_t(c.file.size()), 0, 0, RefChainForm::FunctionOld, c.instr[0],
                               1, words),
              RefChainResult::OutsideCode);
    // An area that claims to run past the file.
    EXPECT_EQ(WAD_WalkRefChain(c.file.data(), uint32_t(c.file.size()), c.begin, uint32_t(c.file.size()) + 64,
                               RefChainForm::FunctionOld, c.instr[0], 1, words),
              RefChainResult::OutsideCode);
}

// Many chains walked together (more than are walked side by side), some of
// them backwards and some empty, come out as each walked alone; damage in any
// one fails the lot and leaves nothing.
TEST(RefChain, ManyChainsWalkTogetherAsEachAlone)
{
    constexpr int kChains = 40, kInstructions = 400;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < kInstructions; ++i)
    {
        AppendWord(bytes, Instruction(0xC0, 2, 0));
        AppendWord(bytes, 0xF8000000u);
    }
    Writer w;
    CodeChunk chunk = w.AddCode({{"x", bytes}}, false);
    std::vector<std::vector<int>> uses(kChains);
    // Instruction i belongs to chain i % 40, so the chains interleave with ten uses each. Chains
    // 6, 13, 20, 27 and 34 stay empty, leaving 35 * 10 = 350 uses.
    for (int i = 0; i < kInstructions; ++i)
        if (i % kChains % 7 != 6) // every seventh chain stays empty
            uses[size_t(i % kChains)].push_back(i);
    for (int c = 0; c < kChains; ++c)
    {
        if (c % 3 == 1) std::reverse(uses[size_t(c)].begin(), uses[size_t(c)].end());
        std::vector<Ref> refs;
        for (int u : uses[size_t(c)])
            refs.push_back(chunk.At(0, uint32_t(u) * 8));
        w.Chain(ChainForm::VariableNew, refs);
    }
    Code code;
    code.file = w.Build();
    code.begin = w.PayloadStart(chunk.chunk);
    code.end = code.begin + w.Get(chunk.chunk).Size();
    std::vector<RefChain> chains;
    for (int c = 0; c < kChains; ++c)
    {
        const std::vector<int>& u = uses[size_t(c)];
        // u[0] is the chain's first use, which for a reversed chain is its highest instruction. An
        // empty chain has no start, and its 0 goes unread because the count is 0 too.
        const uint32_t first = u.empty() ? 0 : w.Resolve(chunk.At(0, uint32_t(u[0]) * 8));
        chains.push_back({RefChainForm::VariableNew, first, uint32_t(u.size())});
    }

    auto walk = [&](std::vector<uint32_t>& words, std::vector<RefChainWords>& ranges)
    {
        return WAD_WalkRefChains(code.file.data(), uint32_t(code.file.size()), code.begin, code.end, chains,
                                 words, ranges);
    };
    std::vector<uint32_t> words = {7};
    std::vector<RefChainWords> ranges;
    ASSERT_EQ(walk(words, ranges), RefChainResult::Ok);
    ASSERT_EQ(ranges.size(), size_t(kChains));
    // The walk appends after the 7 already there, and the ranges index the whole vector, that
    // entry included.
    EXPECT_EQ(words.size(), 1u + 350u); // five empty chains of ten
    for (int c = 0; c < kChains; ++c)
    {
        std::vector<uint32_t> alone;
        ASSERT_EQ(
            Walk(code, chains[size_t(c)].form, chains[size_t(c)].first, chains[size_t(c)].useCount, alone),
            RefChainResult::Ok);
        const RefChainWords& r = ranges[size_t(c)];
        EXPECT_EQ(std::vector<uint32_t>(words.begin() + std::ptrdiff_t(r.begin),
                                        words.begin() + std::ptrdiff_t(r.end)),
                  alone)
            << "chain " << c;
    }

    // The last use of a backward chain made to point at itself: a loop.
    constexpr int kLooped = 37;
    Poke(code, w.Resolve(chunk.At(0, uint32_t(uses[kLooped].back()) * 8)) + 4, 0);
    // The zero distance sits in the tenth and last use, so an eleventh has to be asked for before
    // the walk follows it.
    chains[kLooped].useCount += 1;
    words = {7};
    EXPECT_EQ(walk(words, ranges), RefChainResult::Loop);
    EXPECT_EQ(words, std::vector<uint32_t>{7});
    // The ranges still held the successful walk's results; after a failure they must all be empty,
    // so none points at words that are gone.
    for (const RefChainWords& r : ranges)
        EXPECT_EQ(r.begin, r.end);
}
