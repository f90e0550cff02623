#include "Files/Runner/RefChain.h"

#include "Files/IO/DataReader.h"

#include <algorithm>

RefChainResult WAD_WalkRefChain(const uint8_t* file, uint32_t fileSize, uint32_t codeBegin, uint32_t codeEnd,
                                RefChainForm form, uint32_t first, uint32_t useCount, std::vector<uint32_t>& words)
{
    if (useCount == 0)
        return RefChainResult::Ok;
    if (!file || codeEnd > fileSize || codeBegin >= codeEnd)
        return RefChainResult::OutsideCode;
    // Each use owns at least one word of its own, so a longer chain cannot be
    // real; the cap also bounds the walk.
    if (useCount > (codeEnd - codeBegin) / 4)
        return RefChainResult::TooMany;

    const size_t start = words.size();
    // Positions as 64-bit so that a distance can never wrap into the area.
    int64_t pos = first;
    for (uint32_t i = 0; i < useCount; ++i)
    {
        int64_t instr = form == RefChainForm::FunctionNew ? pos - 4 : pos;
        int64_t word = instr + 4;
        if (instr < codeBegin || word + 4 > codeEnd)
        {
            words.resize(start);
            return RefChainResult::OutsideCode;
        }
        words.push_back(uint32_t(word));
        if (i + 1 == useCount)
            break;
        uint32_t raw = DataReader::LoadU32(file + word);
        int64_t distance;
        switch (form)
        {
        case RefChainForm::VariableOld: distance = int32_t(raw << 3) >> 3; break;
        case RefChainForm::VariableNew: distance = int32_t(raw << 4) >> 4; break;
        default: distance = int32_t(raw); break;
        }
        pos += distance;
    }

    // A loop revisits a word (and words that overlap would corrupt each
    // other when patched); a sorted copy finds both in n log n.
    std::vector<uint32_t> sorted(words.begin() + std::ptrdiff_t(start), words.end());
    std::sort(sorted.begin(), sorted.end());
    if (std::adjacent_find(sorted.begin(), sorted.end(), [](uint32_t a, uint32_t b) { return b - a < 4; }) !=
        sorted.end())
    {
        words.resize(start);
        return RefChainResult::Loop;
    }
    return RefChainResult::Ok;
}
