/*
 * Keeps the fixed table of built-in variables, each a name with a getter and an optional setter,
 * and a hash map from name to table index. The registrars append entries in order, instance
 * variables first, so a variable's id is simply its position, and g_InstanceBuiltinCount marks
 * where the global ones begin. The find functions turn a name into an id, and Variable_GetBuiltin
 * calls the getter for that id. The functions at the end turn script values into plain numbers for
 * setters and fill result values for getters.
 */
#include "Files/Base/ObjectRuntime.h"
#include "Files/IO/SaveArea.h"
#include "Files/Object/Instance.h"
#include "Files/Variable/Arrays.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"
#include "Files/Variable/VariableInternal.h"
#include "Platform/CHashMap.h"

#include <cfenv>
#include <cmath>
#include <cstring>

BuiltinVariableEntry g_BuiltinVariables[VARIABLE_BUILTIN_LIMIT] = {};
int32_t g_BuiltinVariableCount = 0;
int32_t g_InstanceBuiltinCount = 0;

namespace
{
// Name to index. Keys are the entries' own copies, so a lookup compares the
// texts and not only their hashes.
StrHashMap* g_pBuiltinNames = nullptr;

void ClearEntries()
{
    Variable_ForgetRecentFinds();
    for (BuiltinVariableEntry& e : g_BuiltinVariables)
    {
        delete[] e.name;
        e = BuiltinVariableEntry{};
    }
    g_BuiltinVariableCount = 0;
    g_InstanceBuiltinCount = 0;
}
} // namespace

void Variable_AddBuiltin(const char* name, BuiltinGetter getter, BuiltinSetter setter, bool)
{
    if (g_BuiltinVariableCount >= VARIABLE_BUILTIN_LIMIT)
    {
        // A registrar bug, shown to whoever runs the program; it goes on
        // without the variable.
        Win32_ShowMessage("INTERNAL ERROR: Adding too many variables");
        return;
    }
    // Created here when a variable is added before Variable_InitBuiltins has run.
    if (!g_pBuiltinNames) g_pBuiltinNames = new StrHashMap(8);
    Variable_ForgetRecentFinds();
    BuiltinVariableEntry& e = g_BuiltinVariables[g_BuiltinVariableCount];
    delete[] e.name;
    e.name = String_Duplicate(name ? name : "");
    e.getter = getter;
    e.setter = setter;
    // Only the setter decides this; the unnamed last parameter is ignored. A variable passed with
    // false but with a setter can still be set.
    e.canSet = setter != nullptr;
    g_pBuiltinNames->Insert(e.name, static_cast<uint32_t>(g_BuiltinVariableCount));
    ++g_BuiltinVariableCount;
}

void Variable_InitBuiltins(BuiltinRegistrar instanceRegistrar, BuiltinRegistrar globalRegistrar)
{
    delete g_pBuiltinNames;
    g_pBuiltinNames = new StrHashMap(8);
    ClearEntries();
    if (instanceRegistrar) instanceRegistrar();
    // The boundary must be taken between the two registrars: if the first adds 40 variables, ids 0
    // to 39 need an instance and ids from 40 on do not.
    g_InstanceBuiltinCount = g_BuiltinVariableCount;
    if (globalRegistrar) globalRegistrar();
}

int32_t Variable_FindBuiltin(const char* name)
{
    return name ? Variable_FindBuiltinHashed(name, StrHashMap::KeyHash(name)) : -1;
}

int32_t Variable_FindBuiltinHashed(const char* name, uint32_t hash)
{
    if (!g_pBuiltinNames || !name) return -1;
    const auto* entry = g_pBuiltinNames->FindEntryHashed(name, hash);
    return entry ? static_cast<int32_t>(entry->v) : -1;
}

const char* Variable_GetBuiltinName(int32_t index)
{
    if (index < 0 || index >= g_BuiltinVariableCount) return "<unknown built-in variable>";
    return g_BuiltinVariables[index].name;
}

bool Variable_GetBuiltin(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out)
{
    RValue_InitUnset(out);
    // Ids past the registered variables have no getter to call.
    if (id < 0 || id >= g_BuiltinVariableCount) return false;
    // Instance built-ins read the fields of self: a struct or no self has none.
    const KXObjectBase* object = self;
    if (id < g_InstanceBuiltinCount && (!object || object->m_kind != OBJECT_KIND_CINSTANCE)) return false;
    return g_BuiltinVariables[id].getter(self, arrayIndex, out);
}

void Variable_ClearBuiltins()
{
    ClearEntries();
    if (g_pBuiltinNames) g_pBuiltinNames->Clear();
}

// ---------------------------------------------------------------------------
// Setter and getter conventions.

double Variable_SetterReal(const RValue* value)
{
    return value->Kind() == VALUE_REAL ? value->val : RValue_ToReal(value);
}

int32_t Variable_SetterInt(const RValue* value)
{
    // The current rounding mode is round-to-nearest-even: ties go to the even integer.
    double d = std::nearbyint(Variable_SetterReal(value));
    // Written as a negated range test so that NaN, which fails both comparisons, also gives
    // INT32_MIN. 2147483647.6 rounds to 2147483648 and does too.
    if (!(d >= -2147483648.0 && d <= 2147483647.0)) return INT32_MIN;
    return static_cast<int32_t>(d);
}

bool Variable_SetterBool(const RValue* value)
{
    // 0.5 rounds to the even 0 and is false, 0.6 rounds to 1 and is true; negative values and NaN
    // are false.
    return std::nearbyint(Variable_SetterReal(value)) > 0.5;
}

float Variable_SetterFloat(const RValue* value)
{
    return static_cast<float>(Variable_SetterReal(value));
}

void Variable_ReturnReal(RValue* out, double value)
{
    out->val = value;
    out->flags = 0;
    out->kind = VALUE_REAL;
}

void Variable_ReturnRef(RValue* out, uint32_t refType, int32_t index)
{
    // The index is cast to 32 unsigned bits first, or a negative one would sign-extend over the
    // type. Type 3 with index -1 packs as 0x00000003FFFFFFFF.
    out->v64 = static_cast<int64_t>((static_cast<uint64_t>(refType) << 32) | static_cast<uint32_t>(index));
    out->flags = 0;
    out->kind = VALUE_REF;
}
