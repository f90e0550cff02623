#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// Reference chains of the function and variable chunks: every use of one name
// in the byte code holds, in the word that will receive the name's number,
// the distance in bytes to the next use. The walk is a pure function over the
// file bytes; the binding patches the words it returns.
enum class RefChainForm : uint8_t
{
    FunctionOld,  // position = instruction; word at +4; distance = whole word
    FunctionNew,  // position = the word itself (its instruction at -4); distance = whole word
    VariableOld,  // position = instruction; word at +4; distance = low 29 bits, sign-extended
    VariableNew,  // position = instruction; word at +4; distance = low 28 bits, sign-extended
};

enum class RefChainResult : uint8_t
{
    Ok,
    OutsideCode,  // a use (its instruction or word) lies outside the code area
    Loop,         // a use is visited twice
    TooMany,      // more uses than the code area has words
};

// Walks useCount uses from first (a file offset, as stored in the chunk entry)
// and appends the file offset of each use's patch word to words. Every
// instruction and word must lie in [codeBegin, codeEnd) of the file, which
// must lie in [0, fileSize). Nothing is appended on failure.
RefChainResult WAD_WalkRefChain(const uint8_t* file, uint32_t fileSize, uint32_t codeBegin, uint32_t codeEnd,
                                RefChainForm form, uint32_t first, uint32_t useCount,
                                std::vector<uint32_t>& words);

// One chain of a name: its form, its first use and how many uses it has.
struct RefChain
{
    RefChainForm form;
    uint32_t first;
    uint32_t useCount;
};
// Where a chain's patch words stand in the word list: [begin, end).
struct RefChainWords
{
    size_t begin, end;
};

// Walks every chain as WAD_WalkRefChain walks one, several at a time, and
// appends their patch words to words; ranges[i] tells where chain i's words
// stand. Nothing is appended when any chain fails.
RefChainResult WAD_WalkRefChains(const uint8_t* file, uint32_t fileSize, uint32_t codeBegin, uint32_t codeEnd,
                                 const std::vector<RefChain>& chains, std::vector<uint32_t>& words,
                                 std::vector<RefChainWords>& ranges);
