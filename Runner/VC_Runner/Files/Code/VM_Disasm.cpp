/*
 * Answers which entry of a line table covers a byte-code offset, turns that entry's source
 * position into a line number, file name or line text, and prints byte code as readable lines.
 * Debug_FindLineEntry yields the entry that Debug_GetLineNumber and Debug_GetSourceLine take; the
 * first of these looks it up in a map built once per source text and cached by the text's address,
 * the second walks the text anew. VM_TraceInstruction steps through a whole block by the offsets
 * that VM_Disassemble returns. Source positions count decoded characters, while code offsets count
 * bytes.
 */
#include "Files/Base/Console.h"
#include "Files/Base/Utf8.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Code/VM_Internal.h"
#include "Files/Runner/LoadGame.h"
#include "Files/Variable/Variable.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// Line tables of byte-code blocks, the line maps of source texts ("#line "
// directives) and the disassembler.

// ---------------------------------------------------------------------------
// Line tables.

const VMLineEntry* Debug_FindLineEntry(const VMBuffer* lines, int32_t offset)
{
    // An entry takes 8 bytes, so a smaller table has none; bytes left over after the last whole
    // entry are ignored.
    if (!lines || !lines->m_pBuffer || lines->m_size < 8) return nullptr;
    const auto* entries = reinterpret_cast<const VMLineEntry*>(lines->m_pBuffer);
    const int32_t count = lines->m_size / 8;
    // Code before the first entry belongs to no line. Past this test entry 0 qualifies, which the
    // search relies on.
    if (int64_t{entries[0].offset} > offset) return nullptr;
    // The last entry whose offset is not beyond the given one.
    int32_t lo = 0, hi = count - 1;
    while (lo < hi)
    {
        // Entries must ascend by offset. Rounding up is what ends the loop: with lo 3 and hi 4,
        // rounding down would give 3 again and lo would never move. For offsets 0, 8, 20 and a
        // wanted 12, mid 1 raises lo to 1, mid 2 lowers hi to 1, and entry 1 is the answer.
        const int32_t mid = (lo + hi + 1) / 2;
        if (int64_t{entries[mid].offset} <= offset)
            lo = mid;
        else
            hi = mid - 1;
    }
    return &entries[lo];
}

namespace
{
// Holds for the characters from its index up to the index of the next mark.
struct LineMark
{
    uint32_t index; // character index
    int32_t line;
    std::string file; // empty: none
};

// Marks ascend by index; the first stands at 0 and the last only marks the end of the text, so
// there are at least two.
struct LineMap
{
    std::vector<LineMark> marks;
};

// The key is the pointer, not the characters behind it, so a text has to stay in place and
// unchanged while its map is cached.
std::unordered_map<const char*, LineMap>& Maps()
{
    static auto* maps = new std::unordered_map<const char*, LineMap>();
    return *maps;
}

// Builds the map in one pass on the first request. The reference stays good while other texts are
// added, since unordered_map doesn't move its elements, but not past Debug_FreeLineMaps.
const LineMap& MapOf(const char* text)
{
    auto& maps = Maps();
    auto it = maps.find(text);
    if (it != maps.end()) return it->second;
    LineMap map;
    map.marks.push_back({0, 1, {}});
    int32_t line = 1;
    std::string file;
    uint32_t index = 0;
    const char* p = text;
    while (*p)
    {
        const uint32_t ch = UTF8_ReadChar(&p);
        if (ch == '\n')
        {
            // The directive begins one character after the line break.
            const char* q = p;
            // Only the look-ahead q skips a character, and not past the terminator; p stays, so
            // the directive's own characters are still counted in index.
            if (*q) UTF8_ReadChar(&q);
            if (std::strncmp(q, "#line ", 6) == 0)
            {
                q += 6;
                const char* name = q;
                while (*q && *q != ' ' && *q != '\t' && *q != '\n' && *q != '\r')
                    ++q;
                file.assign(name, size_t(q - name));
                while (*q == ' ' || *q == '\t')
                    ++q;
                // The number applies to the directive's own line: after a 10 here, the next line
                // without a directive is 11. The file name carries on likewise until another
                // directive replaces it.
                line = std::atoi(q);
            }
            else
                ++line;
            // index still counts the line break itself here, as it is advanced only below.
            map.marks.push_back({index, line, file});
        }
        ++index;
    }
    // Its index is the text's length in characters, the first position that is out of range.
    map.marks.push_back({index, line, {}});
    return maps.emplace(text, std::move(map)).first->second;
}
} // namespace

// Returns -1 without an entry or source, or for a position at or past the text's end. A file name
// is handed out as a new[] copy that the caller must delete[]; *file is null when there is none.
int32_t Debug_GetLineNumber(const VMLineEntry* entry, const char* source, char** file)
{
    if (file) *file = nullptr;
    if (!entry || !source) return -1;
    const LineMap& map = MapOf(source);
    const uint32_t position = entry->position;
    const auto& m = map.marks;
    // The mark whose index is not beyond the position and whose successor's is.
    int32_t lo = 0, hi = int32_t(m.size()) - 2;
    // The end mark is kept out of the search by the 2 taken off. For an empty text both marks
    // stand at 0, so every position is refused here.
    if (hi < 0 || position < m[0].index || position >= m.back().index) return -1;
    while (lo < hi)
    {
        const int32_t mid = (lo + hi + 1) / 2;
        if (m[size_t(mid)].index <= position)
            lo = mid;
        else
            hi = mid - 1;
    }
    const LineMark& mark = m[size_t(lo)];
    if (file && !mark.file.empty())
    {
        *file = new char[mark.file.size() + 1];
        std::memcpy(*file, mark.file.c_str(), mark.file.size() + 1);
    }
    return mark.line;
}

// The result lies in one static buffer: the next call overwrites it, and the caller must not free
// it.
const char* Debug_GetSourceLine(const VMLineEntry* entry, const char* source)
{
    static char buffer[256];
    if (!entry || !source) return "<unknown source line>";
    const char* p = source;
    const char* lineStart = source;
    // A position beyond the text stops at the terminator and so gives the last line.
    for (uint32_t i = 0; i < entry->position && *p; ++i)
    {
        if (UTF8_ReadChar(&p) == '\n') lineStart = p;
    }
    size_t n = 0;
    const char* q = lineStart;
    while (*q && *q != '\n')
    {
        const char* before = q;
        UTF8_ReadChar(&q);
        const size_t length = size_t(q - before);
        // Keeps a byte for the terminator and cuts between characters: with 254 bytes stored, a
        // two-byte character would make 256 and is left out.
        if (n + length > 255) break;
        std::memcpy(buffer + n, before, length);
        n += length;
    }
    buffer[n] = 0;
    return buffer;
}

// Needed before an address is reused for another text, which would otherwise find the old marks.
// Later lookups build their maps again.
void Debug_FreeLineMaps()
{
    Maps().clear();
}

// ---------------------------------------------------------------------------
// The disassembler.

const char* VM_OpcodeName(uint32_t opcode, uint32_t low16)
{
    switch (opcode & 0xFF)
    {
    case 0x05:
        return "popv";
    case 0x07:
        return "conv";
    case 0x08:
        return "mul";
    case 0x09:
        return "div";
    case 0x0A:
        return "rem";
    case 0x0B:
        return "mod";
    case 0x0C:
        return "add";
    case 0x0D:
        return "sub";
    case 0x0E:
        return "and";
    case 0x0F:
        return "or";
    case 0x10:
        return "xor";
    case 0x11:
        return "neg";
    case 0x12:
        return "not";
    case 0x13:
        return "shl";
    case 0x14:
        return "shr";
    case 0x15:
        return "set";
    case 0x45:
        return "pop";
    case 0x80:
        return "pushv";
    case 0x84:
        return "push.i";
    case 0x86:
        return "dup";
    case 0x99:
    // The two call codes differ in bit 0x40, which is bit 30 of the word: the sign that an operand
    // follows.
    case 0xD9:
        return "call";
    case 0x9C:
        return "ret";
    case 0x9D:
        return "exit";
    case 0x9E:
        return "popz";
    case 0xB6:
        return "b";
    case 0xB7:
        return "bt";
    case 0xB8:
        return "bf";
    case 0xBA:
        return "pushenv";
    case 0xBB:
        return "popenv";
    case 0xC0:
        return "push";
    case 0xC1:
        return "push.l";
    case 0xC2:
        return "push.g";
    case 0xC3:
        return "push.b";
    case 0xFF:
        // This opcode is a family told apart by the low 16 bits, which matter for no other opcode
        // here.
        switch (low16 & 0xFFFF)
        {
        case 0xFFF5:
            return "pushref";
        case 0xFFF6:
            return "isnullish";
        case 0xFFF7:
            return "restorearef";
        case 0xFFF8:
            return "savearef";
        case 0xFFF9:
            return "setstatic";
        case 0xFFFA:
            return "isstaticok";
        case 0xFFFB:
            return "setowner";
        case 0xFFFC:
            return "pushac";
        case 0xFFFD:
            return "popaf";
        case 0xFFFE:
            return "pushaf";
        case 0xFFFF:
            return "chkindex";
        default:
            return "break";
        }
    default:
        return "unknown";
    }
}

const char* VM_TypeSuffix(uint32_t type)
{
    static const char* const kSuffix[16] = {".d", ".f", ".i", ".l", ".b", ".v", ".s", ".ds",
                                            ".~", ".u", "",   "",   "",   "",   "",   ".e"};
    return kSuffix[type & 15];
}

int32_t VM_GetTypeSize(uint32_t type)
{
    return g_VMOperandSize[type & 15];
}

namespace
{
void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...)
{
    // Each appended piece is cut at 4095 characters, so a long string operand is shortened.
    char scratch[4096];
    va_list args;
    va_start(args, format);
    std::vsnprintf(scratch, sizeof scratch, format, args);
    va_end(args);
    out += scratch;
}

// Blanks up to the column, and at least one between fields.
void PadTo(std::string& out, size_t column)
{
    out.append(out.size() < column ? column - out.size() : 1, ' ');
}
} // namespace

// Prints the instruction at a byte offset and returns the offset of the next one, even with a null
// console. The caller must make sure the whole instruction, operand included, can be read.
int32_t VM_Disassemble(const char*, const uint32_t* words, int32_t offset, tagIConsole* console)
{
    const uint32_t* at = words + offset / 4;
    const uint32_t w = *at;
    // The top byte is the opcode, then come four bits each for t2 and t1, then a 16-bit value:
    // 0x840F0005 has opcode 0x84, t2 0, t1 15 and value 5.
    const uint32_t opcode = w >> 24;
    const uint32_t t1 = (w >> 16) & 15;
    const uint32_t t2 = (w >> 20) & 15;
    const int32_t operandSize = (w & 0x40000000u) ? VM_GetTypeSize(t1) : 0;
    std::string line;
    Append(line, "[%08x] %08x : ", uint32_t(reinterpret_cast<uintptr_t>(at)), uint32_t(offset));
    const auto* bytes = reinterpret_cast<const uint8_t*>(at);
    for (int32_t i = 0; i < 4 + operandSize; ++i)
        Append(line, "%02x", bytes[i]);
    // The prefix takes 22 characters and an instruction without operand 8 more, so it is padded
    // from 30 to 36. A 4-byte operand already reaches 38 and gets a single blank.
    PadTo(line, 36);
    line += VM_OpcodeName(opcode, w & 0xFFFF);
    // Bits 0x80 and 0x20 choose the suffixes: 0x80 alone gives one type, neither gives both (0x0C
    // with t1 2 and t2 5 reads add.i.v), and 0x20 gives none.
    if ((opcode & 0x80) && !(opcode & 0x20))
        line += VM_TypeSuffix(t1);
    else if (!(opcode & 0xA0))
    {
        line += VM_TypeSuffix(t1);
        line += VM_TypeSuffix(t2);
    }
    PadTo(line, 46);
    // The value sits in the word itself and is signed: 0xFFFF prints as -1.
    if (opcode == 0x84)
        Append(line, "%d", int32_t(int16_t(w & 0xFFFF)));
    else if (operandSize)
    {
        const uint32_t operand = at[1];
        switch (t1)
        {
        case VMT_DOUBLE:
        {
            double d;
            // Copied because the operand is only sure to be aligned to 4 bytes, not to the 8 of a
            // double.
            std::memcpy(&d, at + 1, 8);
            Append(line, "%f", d);
            break;
        }
        case VMT_FLOAT:
        {
            float f;
            std::memcpy(&f, at + 1, 4);
            Append(line, "%f", double(f));
            break;
        }
        case VMT_INT:
            // The range tests guard the table index; any other callee is printed as its number.
            if (opcode == 0xD9 && int32_t(operand) < FUNCTION_ID_SCRIPT_BASE && int32_t(operand) >= 0 &&
                int32_t(operand) < g_BuiltinFunctionCount)
                Append(line, "%s", g_BuiltinFunctions[operand].name);
            else
                Append(line, "%d", int32_t(operand));
            break;
        case VMT_LONG:
        {
            int64_t v;
            std::memcpy(&v, at + 1, 8);
            Append(line, "%lld", static_cast<long long>(v));
            break;
        }
        case VMT_BOOL:
            line += operand ? "true" : "false";
            break;
        case VMT_VAR:
            if (operand & 0x20000000u)
            {
                const int32_t id = int32_t(operand & 0x7FFFFFF);
                Append(line, "$%s$", Variable_GetName(id));
            }
            else
                line += "$unknown$";
            break;
        case VMT_STRING:
        {
            const char* text = WAD_GetString(operand);
            Append(line, "\"%s\"", text ? text : "");
            break;
        }
        case VMT_DEBUGSTRING:
            line += "\"\"";
            break;
        default:
            break;
        }
    }
    else if (t1 == VMT_ERROR && !(opcode & 0x20) && opcode != 0xFF)
        Append(line, "%d", int32_t(int16_t(w & 0xFFFF)));
    else if (opcode & 0x20)
        Append(line, "0x%08x", uint32_t(offset + 4 * VM_BranchOffset(w)));
    line += "\n";
    // Passed as an argument, not as the format, so a percent sign in a string operand prints as it
    // is.
    if (console) console->Output("%s", line.c_str());
    return offset + 4 + operandSize;
}

// Lists the whole block, not one instruction; bytes after the last full word are left out.
void VM_TraceInstruction(const char* name, const VMBuffer* buffer, tagIConsole* console)
{
    if (!buffer || !buffer->m_pBuffer) return;
    const int32_t size = buffer->m_size & ~3;
    for (int32_t offset = 0; offset < size;)
    {
        const uint32_t w = buffer->m_pBuffer[offset / 4];
        // Must be reckoned just as VM_Disassemble does, since the test below is what keeps its
        // reads inside the block. In a block of 8 bytes, a word at 4 wanting a 4-byte operand
        // would end at 12, so the listing stops.
        const int32_t length = 4 + ((w & 0x40000000u) ? VM_GetTypeSize((w >> 16) & 15) : 0);
        if (offset + length > size) break; // a damaged last instruction is not read past the end
        offset = VM_Disassemble(name, buffer->m_pBuffer, offset, console);
    }
}
