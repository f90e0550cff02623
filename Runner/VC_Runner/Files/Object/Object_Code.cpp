#include "Files/Code/Code.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"

// The joins between objects and rooms and the code area: the one place that
// makes and runs the code blocks of events and creation codes.

CCode* Object_NewCode(int32_t codeIndex)
{
    // A game with neither byte code nor compiled code has no blocks (as in Code_Add).
    if (codeIndex == -1 || !(g_CodeChunk.seen || g_bCompiledCode)) return nullptr;
    return new CCode(codeIndex, 0);
}

void Object_RunCode(CInstance* self, CInstance* other, CCode* code)
{
    RValue result;
    Code_ExecuteOrRaise(self, other, code, result, 0);
}
