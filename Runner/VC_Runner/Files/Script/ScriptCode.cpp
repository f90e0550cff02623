#include "Files/Script/ScriptCode.h"

// Interim: replaced by the code area's definitions when it lands.

ScriptCodeBlockOps g_ScriptCodeBlockOps;

__attribute__((weak)) RValue* g_VMArgs = nullptr;
__attribute__((weak)) int32_t g_VMArgCount = 0;
__attribute__((weak)) int32_t PendingRoom = -1;

__attribute__((weak)) bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue& result,
                                        uint32_t passFlag)
{
    if (g_ScriptCodeBlockOps.execute) g_ScriptCodeBlockOps.execute(self, other, code, result, passFlag);
    return true;
}

CCode* ScriptCode_Create(int32_t index)
{
    return g_ScriptCodeBlockOps.create ? g_ScriptCodeBlockOps.create(index) : nullptr;
}

void ScriptCode_Destroy(CCode* code)
{
    if (code && g_ScriptCodeBlockOps.destroy) g_ScriptCodeBlockOps.destroy(code);
}

bool ScriptCode_IsEmpty(const CCode* code)
{
    return !code || (g_ScriptCodeBlockOps.isEmpty && g_ScriptCodeBlockOps.isEmpty(code));
}
