/*
 * Rewrites old bytecode in place, one little-endian instruction word at a time.
 */
#include "Files/Code/ByteCodeTranslate.h"

void ByteCode_TranslateOld(uint8_t* code, size_t length)
{
    size_t pos = 0;
    while (pos + 4 <= length)
    {
        uint8_t* p = code + pos;
        const uint32_t word =
            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
        const uint32_t out = ByteCode_TranslateOldWord(word);
        // Only byte 1 and the opcode byte can change.
        p[1] = uint8_t(out >> 8);
        p[3] = uint8_t(out >> 24);
        // The step uses the word as read, not its translation.
        pos += ByteCode_InstructionSize(word);
    }
}
