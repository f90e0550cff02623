#include "VM/VMTestRun.h"

#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/VM.h"

VMRun VMTest_Run(const std::vector<uint32_t>& words, std::vector<RValue>* args, CInstance* self,
                 CInstance* other, int32_t declaredArgs)
{
    AssembledCode code(words, "gml_Test", declaredArgs);
    VMRun run;
    RValue_InitUnset(&run.value);
    RValue* savedArgs = g_VMArgs;
    const int32_t savedCount = g_VMArgCount;
    g_VMArgs = args && !args->empty() ? args->data() : nullptr;
    g_VMArgCount = args ? int32_t(args->size()) : 0;
    try
    {
        Code_Execute(self, other, code.code, run.value, 0);
    }
    catch (const ScriptErrorRaised& e)
    {
        run.error = e.what();
    }
    g_VMArgs = savedArgs;
    g_VMArgCount = savedCount;
    return run;
}

VMRun VMTest_Run(const ByteCodeAssembler& a, std::vector<RValue>* args, CInstance* self, CInstance* other)
{
    return VMTest_Run(a.Finish(), args, self, other);
}
