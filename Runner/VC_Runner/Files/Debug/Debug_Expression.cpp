#include "Files/Debug/Debug_Expression.h"

#include "Files/Code/Code.h"
#include "Files/Code/Error.h"
#include "Files/Code/Function.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/VM.h"
#include "Files/Debug/Debug_Link.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Object/Object.h"
#include "Files/Variable/Variable.h"

#include <cstring>
#include <memory>

namespace
{
const std::vector<std::string>* g_Strings = nullptr;

class Reader
{
public:
    Reader(const uint8_t* bytes, size_t size, size_t pos) : m_r(bytes, size), m_bytes(bytes), m_pos(pos) {}
    uint32_t U32()
    {
        const uint32_t v = m_r.Has(m_pos, 4) ? m_r.U32(m_pos) : (m_bad = true, 0u);
        m_pos += 4;
        return v;
    }
    std::string String()
    {
        const uint32_t n = U32();
        if (!m_r.Has(m_pos, n))
        {
            m_bad = true;
            return std::string();
        }
        std::string s(reinterpret_cast<const char*>(m_bytes + m_pos), n);
        m_pos += n;
        // Texts end at their first zero, as the peer's counted strings may include it.
        s.resize(std::strlen(s.c_str()));
        return s;
    }
    const uint8_t* Bytes(uint32_t n)
    {
        if (!m_r.Has(m_pos, n))
        {
            m_bad = true;
            return nullptr;
        }
        const uint8_t* p = m_bytes + m_pos;
        m_pos += n;
        return p;
    }
    // A count the peer gives, which cannot exceed the bytes left at the given size each.
    bool CountFits(uint32_t n, size_t each) const
    {
        return m_pos <= m_r.Size() && uint64_t(n) * each <= m_r.Size() - m_pos;
    }
    bool Bad() const { return m_bad; }
    size_t Pos() const { return m_pos; }

private:
    DataReader m_r;
    const uint8_t* m_bytes;
    size_t m_pos;
    bool m_bad = false;
};

// The word at a byte offset of the code, or null outside it.
uint32_t* WordAt(std::vector<uint32_t>& words, int64_t offset)
{
    if (offset < 0 || (offset & 3) || offset / 4 >= int64_t(words.size())) return nullptr;
    return &words[size_t(offset / 4)];
}
} // namespace

bool Debug_ReadExpression(const uint8_t* bytes, size_t size, size_t* pos, DebugExpression* out)
{
    Reader r(bytes, size, *pos);
    out->name = r.String();
    const uint32_t codeBytes = r.U32();
    if (codeBytes > kDebugMaxExpressionBytes || (codeBytes & 3)) return false;
    const uint8_t* code = r.Bytes(codeBytes);
    if (!code) return false;
    out->words.assign(codeBytes / 4, 0);
    if (codeBytes) std::memcpy(out->words.data(), code, codeBytes);
    bool ok = true;
    const uint32_t variableGroups = r.U32();
    if (!r.CountFits(variableGroups, 8)) return false;
    for (uint32_t g = 0; g < variableGroups && !r.Bad(); ++g)
    {
        const std::string name = r.String();
        const uint32_t n = r.U32();
        if (!r.CountFits(n, 8)) return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            const int32_t scope = int32_t(r.U32());
            uint32_t* w = WordAt(out->words, int64_t(r.U32()) + 4);
            if (!w)
            {
                ok = false;
                continue;
            }
            const int32_t id = Variable_FindForDebugger(name.c_str(), scope);
            *w = (*w & 0xF8000000u) | (uint32_t(id) & 0x07FFFFFFu);
        }
    }
    const uint32_t functionGroups = r.U32();
    if (!r.CountFits(functionGroups, 8)) return false;
    for (uint32_t g = 0; g < functionGroups && !r.Bad(); ++g)
    {
        const std::string name = r.String();
        int32_t id = FUNCTION_ID_NONE;
        Function_Find(name.c_str(), &id);
        const uint32_t n = r.U32();
        if (!r.CountFits(n, 4)) return false;
        for (uint32_t i = 0; i < n; ++i)
        {
            uint32_t* w = WordAt(out->words, int64_t(r.U32()) + 4);
            if (w)
                *w = uint32_t(id);
            else
                ok = false;
        }
    }
    const uint32_t stringCount = r.U32();
    if (!r.CountFits(stringCount, 4)) return false;
    out->strings.clear();
    for (uint32_t i = 0; i < stringCount && !r.Bad(); ++i)
        out->strings.push_back(r.String());
    const uint32_t pushes = r.U32();
    if (!r.CountFits(pushes, 4)) return false;
    for (uint32_t i = 0; i < pushes; ++i)
    {
        uint32_t* w = WordAt(out->words, int64_t(r.U32()) - 4);
        if (w)
            *w = 0xC0070000u;
        else
            ok = false;
    }
    *pos = r.Pos();
    return ok && !r.Bad();
}

namespace
{
CInstance* g_DebuggerInstance = nullptr;
}

CInstance* Debug_GetInstance()
{
    if (!g_DebuggerInstance)
    {
        g_DebuggerInstance = new CInstance(0, 0, 0, g_InternalObjectIndex, false);
        GC_AddToRootContainer(g_DebuggerInstance);
    }
    return g_DebuggerInstance;
}

CInstance* Debug_PeekInstance()
{
    return g_DebuggerInstance;
}

void Debug_FreeInstance()
{
    if (!g_DebuggerInstance) return;
    // The root container lets go; the collector frees it with the rest.
    GC_RemoveFromRootContainer(g_DebuggerInstance);
    if (!g_GC.enabled) delete g_DebuggerInstance;
    g_DebuggerInstance = nullptr;
}

bool Debug_EvaluateWatch(const DebugExpression& expression, RValue* result)
{
    RValue_Free(result);
    RValue_InitUnset(result);
    if (expression.words.empty()) return false;
    // The expression runs in its own block, which owns a copy of its words.
    std::vector<uint32_t> words = expression.words;
    const bool compiled = g_bCompiledCode;
    const int32_t compiledCount = g_CompiledFunctionCount;
    g_bCompiledCode = true; // a bare block: nothing is looked up in the data file
    g_CompiledFunctionCount = 0;
    auto code = std::make_unique<CCode>(0, 0);
    g_bCompiledCode = compiled;
    g_CompiledFunctionCount = compiledCount;
    code->m_name = "watch";
    code->m_code = new VMBuffer;
    code->m_code->m_pBuffer = words.data();
    code->m_code->m_size = int32_t(words.size() * 4);

    VMContext* frame = g_VMCurrentContext;
    CInstance* self = frame ? frame->self : Debug_GetInstance();
    CInstance* other = frame ? frame->other : self;
    KXObjectBase* locals = frame ? frame->locals : nullptr;

    const std::vector<std::string>* savedStrings = g_Strings;
    g_Strings = &expression.strings;
    const bool failed = !Debug_RunQuietly([&] { VM_Execute(code.get(), self, other, result, locals, 0, nullptr); });
    g_Strings = savedStrings;
    code->m_code->ReleasePrepared();
    if (failed)
    {
        RValue_Free(result);
        RValue_SetString(result, "Unable to evaluate");
    }
    return !failed;
}

bool Debug_RunQuietlyImpl(void (*run)(void*), void* user)
{
    VMContext* frame = g_VMCurrentContext;
    const int32_t stepKind = g_DebugLink.stepKind;
    g_DebugLink.stepKind = -1;
    // Breakpoints do not stop inside an evaluation.
    const bool breakWords = Debug_BreakWordsLive();
    if (breakWords) Debug_RestoreBreakpointWords();
    const bool silenced = g_ErrorsSilenced;
    const bool raised = g_ErrorRaised;
    // Counted, not flagged: a code run the evaluation starts (an event of an
    // instance it makes) clears the flag of a raise before it.
    const uint32_t raises = g_ErrorRaiseCount;
    g_ErrorsSilenced = true;
    g_ErrorRaised = false;
    bool failed = false;
    try
    {
        run(user);
    }
    catch (...)
    {
        failed = true;
    }
    failed = failed || g_ErrorRaised || g_ErrorRaiseCount != raises;
    g_ErrorsSilenced = silenced;
    g_ErrorRaised = raised;
    g_VMCurrentContext = frame;
    if (breakWords) Debug_ApplyBreakpointWords();
    g_DebugLink.stepKind = stepKind;
    return !failed;
}

bool Debug_NumberOf(const RValue& value, double* number)
{
    switch (value.Kind())
    {
    case VALUE_REAL:
    case VALUE_BOOL: *number = value.val; return true;
    case VALUE_INT32: *number = double(value.v32); return true;
    case VALUE_INT64: *number = double(value.v64); return true;
    default: return false;
    }
}

bool Debug_RunConditionCode(RValue* result, const uint8_t* bytes, size_t size)
{
    DebugExpression expression;
    size_t pos = 0;
    if (!Debug_ReadExpression(bytes, size, &pos, &expression)) return false;
    return Debug_EvaluateWatch(expression, result);
}

const char* Debug_ExpressionString(uint32_t index)
{
    if (!g_Strings || index >= g_Strings->size()) return nullptr;
    return (*g_Strings)[index].c_str();
}
