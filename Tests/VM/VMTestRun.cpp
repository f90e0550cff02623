/*
 * Runs assembled byte code through Code_Execute and hands back its value or error text, and builds
 * the scripts, arrays and built-ins such runs use. Scripts get their names first, through
 * VMTest_LoadScripts, and then their code, whose words stay owned by the AssembledScripts object.
 */
#include "VM/VMTestRun.h"

#include "Files/Base/GC.h"
#include "Files/Base/ScriptError.h"
#include "Files/Code/Code.h"
#include "Files/Code/Exception.h"
#include "Files/Code/VM.h"
#include "Files/Script/Script.h"
#include "VM/VMTestSupport.h"

VMRun VMTest_Run(const std::vector<uint32_t>& words, std::vector<RValue>* args, CInstance* self,
                 CInstance* other, int32_t declaredArgs)
{
    AssembledCode code(words, "gml_Test", declaredArgs);
    VMRun run;
    RValue_InitUnset(&run.value);
    // Code_Execute runs with these globals swapped; a normal return and a caught ScriptErrorRaised
    // both reach the restore below.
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
        // The runner ends the game at an error no script caught; the
        // exception it left pending (held as a root) goes with the run here.
        Exception_ClearPending();
    }
    g_VMArgs = savedArgs;
    g_VMArgCount = savedCount;
    return run;
}

VMRun VMTest_Run(const ByteCodeAssembler& a, std::vector<RValue>* args, CInstance* self, CInstance* other)
{
    return VMTest_Run(a.Finish(), args, self, other);
}

AssembledScripts::~AssembledScripts()
{
    // Runs before m_words is destroyed, so the scripts go while the buffers they point into still
    // exist.
    VMTest_ClearScripts();
}

void AssembledScripts::Load(const std::vector<std::pair<std::vector<uint32_t>, int32_t>>& bodies, int32_t locals)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < bodies.size(); ++i)
        names.push_back("vm_script" + std::to_string(i));
    // Pointers are taken only once names is full, since growing it could move the strings.
    std::vector<const char*> list;
    for (const std::string& n : names)
        list.push_back(n.c_str());
    VMTest_LoadScripts(list);
    int32_t i = 0;
    for (const auto& [words, declared] : bodies)
    {
        m_words.emplace_back(std::make_unique<std::vector<uint32_t>>(words));
        AssembledCode code(*m_words.back(), "gml_Script_vm", declared, locals);
        code.words.clear();
        Script_Get(i)->m_code = code.Release();
        // Points at the copy in m_words, which outlives the local code object.
        Script_Get(i)->m_code->m_code->m_pBuffer = m_words.back()->data();
        ++i;
    }
}

RValue VMTest_SharedArray(const void* owner, int32_t length)
{
    RValue array;
    RValue_SetArray(&array, Array_Create());
    // Rooted before the fill, so a collection during it keeps the array.
    GC_AddToRootContainer(array.pArray->m_pHolder);
    for (int32_t i = 0; i < length; ++i)
    {
        RValue n(double(i + 1));
        Array_SetElement(&array, &n, nullptr, i);
    }
    array.pArray->m_Owner = reinterpret_cast<intptr_t>(owner);
    array.pArray->m_refCount = 2;
    return array;
}

int32_t VMTest_Builtin(const char* name, TRoutine handler, int32_t argc)
{
    int32_t id;
    // For a name already present, handler and argc are ignored.
    if (!Function_Find(name, &id))
    {
        Function_Add(name, handler, argc, false);
        id = g_BuiltinFunctionCount - 1;
    }
    return id;
}
