#include "Files/Runner/RefChain.h"

#include "Files/IO/DataReader.h"

#include <algorithm>

namespace
{
// Chains walked side by side. Each step of a chain reads the word that the
// previous step found, anywhere in the code area, so one chain waits on one
// cache miss at a time; a step of each of these chains in turn, each fetching
// its next word ahead, overlaps their misses.
constexpr size_t kLanes = 16;

// A loop revisits a word (and words that overlap would corrupt each other
// when patched); a sorted copy finds both in n log n.
bool Loops(const uint32_t* begin, const uint32_t* end, std::vector<uint32_t>& scratch)
{
    scratch.assign(begin, end);
    std::sort(scratch.begin(), scratch.end());
    return std::adjacent_find(scratch.begin(), scratch.end(),
                              [](uint32_t a, uint32_t b) { return b - a < 4; }) != scratch.end();
}
} // namespace

RefChainResult WAD_WalkRefChains(const uint8_t* file, uint32_t fileSize, uint32_t codeBegin, uint32_t codeEnd,
                                 const std::vector<RefChain>& chains, std::vector<uint32_t>& words,
                                 std::vector<RefChainWords>& ranges)
{
    const size_t start = words.size();
    ranges.assign(chains.size(), RefChainWords{start, start});
    const bool area = file && codeEnd <= fileSize && codeBegin < codeEnd;
    for (const RefChain& c : chains)
    {
        if (c.useCount == 0) continue;
        if (!area) return RefChainResult::OutsideCode;
        // Each use owns at least one word of its own, so a longer chain cannot
        // be real; the cap also bounds the walk.
        if (c.useCount > (codeEnd - codeBegin) / 4) return RefChainResult::TooMany;
    }

    struct Lane
    {
        size_t chain = 0;
        int64_t pos = 0;       // 64-bit, so that a distance can never wrap into the area
        bool ascending = true; // every word at least 4 bytes past the one before
        std::vector<uint32_t> found;
    };
    Lane lanes[kLanes];
    size_t active = 0, next = 0;
    auto take = [&](Lane& lane)
    {
        while (next < chains.size() && chains[next].useCount == 0)
            ++next;
        if (next == chains.size()) return false;
        lane.chain = next;
        lane.pos = chains[next].first;
        lane.ascending = true;
        lane.found.clear();
        ++next;
        return true;
    };
    while (active < kLanes && take(lanes[active]))
        ++active;

    std::vector<uint32_t> scratch;
    RefChainResult result = RefChainResult::Ok;
    while (active > 0 && result == RefChainResult::Ok)
        for (size_t k = 0; k < active;)
        {
            Lane& lane = lanes[k];
            const RefChain& c = chains[lane.chain];
            const int64_t instr = c.form == RefChainForm::FunctionNew ? lane.pos - 4 : lane.pos;
            const int64_t word = instr + 4;
            if (instr < codeBegin || word + 4 > codeEnd)
            {
                result = RefChainResult::OutsideCode;
                break;
            }
            if (!lane.found.empty() && word < int64_t(lane.found.back()) + 4) lane.ascending = false;
            lane.found.push_back(uint32_t(word));
            if (lane.found.size() < c.useCount)
            {
                const uint32_t raw = DataReader::LoadU32(file + word);
                int64_t distance;
                switch (c.form)
                {
                case RefChainForm::VariableOld:
                    distance = int32_t(raw << 3) >> 3;
                    break;
                case RefChainForm::VariableNew:
                    distance = int32_t(raw << 4) >> 4;
                    break;
                default:
                    distance = int32_t(raw);
                    break;
                }
                lane.pos += distance;
                // Only a hint: the step checks the position before it reads.
                const int64_t ahead = c.form == RefChainForm::FunctionNew ? lane.pos : lane.pos + 4;
                if (ahead >= codeBegin && ahead < codeEnd) __builtin_prefetch(file + ahead);
                ++k;
                continue;
            }
            // A chain that only moves forward, a word at a time or more, cannot
            // revisit or overlap a word (the usual case: no sort needed).
            if (!lane.ascending && Loops(lane.found.data(), lane.found.data() + lane.found.size(), scratch))
            {
                result = RefChainResult::Loop;
                break;
            }
            ranges[lane.chain] = {words.size(), words.size() + lane.found.size()};
            words.insert(words.end(), lane.found.begin(), lane.found.end());
            if (!take(lane))
            {
                // The last lane takes this one's place.
                std::swap(lane, lanes[--active]);
            }
            else
                ++k;
        }
    if (result != RefChainResult::Ok)
    {
        words.resize(start);
        ranges.assign(chains.size(), RefChainWords{start, start});
    }
    return result;
}

RefChainResult WAD_WalkRefChain(const uint8_t* file, uint32_t fileSize, uint32_t codeBegin, uint32_t codeEnd,
                                RefChainForm form, uint32_t first, uint32_t useCount,
                                std::vector<uint32_t>& words)
{
    std::vector<RefChainWords> ranges;
    return WAD_WalkRefChains(file, fileSize, codeBegin, codeEnd, {RefChain{form, first, useCount}}, words,
                             ranges);
}
