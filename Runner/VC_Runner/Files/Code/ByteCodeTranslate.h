#pragma once
#include <cstddef>
#include <cstdint>

// Byte code of the short code-record layout numbers its handlers differently;
// the loader rewrites it, word by word in place, to the current numbering
// before anything reads it. Pure functions over instruction words, shared by
// the loader and the VM.

// Bytes of the extra operand that follows an instruction word with bit 30
// set, by the operand type in bits 16-19: 8, 4, 4, 8, 4, 4, 4, 4, then 0.
constexpr int32_t kByteCodeExtraSize[16] = {8, 4, 4, 8, 4, 4, 4, 4, 0, 0, 0, 0, 0, 0, 0, 0};

inline uint32_t ByteCode_InstructionSize(uint32_t word)
{
    return 4 + ((word & 0x40000000u) ? uint32_t(kByteCodeExtraSize[(word >> 16) & 0xF]) : 0);
}

// New handler index by old handler index (old opcode byte & 0x1F). Old 17 to
// 22 were six comparison opcodes; they are all the one comparison now, which
// takes its kind from byte 1 of the word.
constexpr uint8_t kOldOpcodeToNew[32] = {0,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 21, 21, 21, 21, 21, 22, 23, 24, 25, 26, 27, 28, 29, 31};
constexpr uint8_t kOpcodeSet = 21;

// One instruction word: the handler bits (24-28) renumbered, bits 29-31 and
// the type byte kept; a comparison gets byte 1 = old opcode byte - 16.
inline uint32_t ByteCode_TranslateOldWord(uint32_t word)
{
    const uint32_t opcode = word >> 24;
    const uint32_t index = kOldOpcodeToNew[opcode & 0x1F];
    uint32_t out = (word & ~0x1F000000u) | (index << 24);
    if (index == kOpcodeSet) out = (out & ~0x0000FF00u) | (((opcode - 16) & 0xFF) << 8);
    return out;
}

// Rewrites length bytes of old-layout byte code in place (little-endian
// words), walking instruction by instruction: extra operands are stepped
// over, never rewritten. A last instruction cut short by the end of the code
// ends the walk; nothing outside [code, code + length) is read or written.
void ByteCode_TranslateOld(uint8_t* code, size_t length);
