#pragma once
#include "Files/Base/ObjectModel.h"

#include <cstdint>

// The entry of a built-in function and the built-in that is running now.
// Whoever calls a built-in sets the current entry for the duration of the
// call, so that argument errors can name the function.

struct BuiltinFunctionEntry
{
    const char* name;
    TRoutine handler;
    int32_t argumentCount; // -1: any number
};

extern const BuiltinFunctionEntry* g_pCurrentBuiltin;

// The entry's name, or "Unknown Function" for none.
const char* Function_GetName(const BuiltinFunctionEntry* entry);

// Makes an entry current for a scope and restores the previous one.
class CurrentBuiltinScope
{
public:
    explicit CurrentBuiltinScope(const BuiltinFunctionEntry* entry) : m_previous(g_pCurrentBuiltin)
    {
        g_pCurrentBuiltin = entry;
    }
    ~CurrentBuiltinScope() { g_pCurrentBuiltin = m_previous; }
    CurrentBuiltinScope(const CurrentBuiltinScope&) = delete;
    CurrentBuiltinScope& operator=(const CurrentBuiltinScope&) = delete;

private:
    const BuiltinFunctionEntry* m_previous;
};
