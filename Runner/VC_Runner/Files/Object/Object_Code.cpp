#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Runner/LoadGame.h"

#include <vector>

// The joins between objects and rooms and the code area. Until the code area's
// code blocks are in place, a code block here is the compiled-function entry
// of its code index (the game is compiled: an event is a native function
// called with self and other). These bodies are the one place to change when
// the code area's CCode, Code_Add, Code_GetByIndex and Code_ExecuteOrRaise
// take over.

namespace
{
using EventFunction = void (*)(CInstance* self, CInstance* other);

const CompiledFunctionEntry* EntryFor(int32_t codeIndex)
{
    const CodeLinkRecord* link = g_WAD.link;
    if (!link || !link->code || codeIndex < 0 || codeIndex >= link->functionCount) return nullptr;
    return &link->code[codeIndex];
}

std::vector<CCode*> g_CodeTable;
} // namespace

CCode* Object_NewCode(int32_t codeIndex)
{
    // The code object is the entry itself; entries live as long as the game.
    return reinterpret_cast<CCode*>(const_cast<CompiledFunctionEntry*>(EntryFor(codeIndex)));
}

void Object_RunCode(CInstance* self, CInstance* other, CCode* code)
{
    auto* entry = reinterpret_cast<const CompiledFunctionEntry*>(code);
    if (entry && entry->function) reinterpret_cast<EventFunction>(entry->function)(self, other);
}

__attribute__((weak)) int32_t Code_Add(uint32_t index, uint8_t)
{
    g_CodeTable.push_back(index == 0xFFFFFFFFu ? nullptr : Object_NewCode(int32_t(index)));
    return int32_t(g_CodeTable.size() - 1);
}

__attribute__((weak)) CCode* Code_GetByIndex(int32_t position)
{
    return (position >= 0 && size_t(position) < g_CodeTable.size()) ? g_CodeTable[size_t(position)] : nullptr;
}
