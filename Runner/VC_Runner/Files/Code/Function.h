#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>
#include <initializer_list>
#include <memory>

// The table of built-in functions and the function id spaces. Registrars fill
// the table once per run; afterwards calls go by index and names are looked up
// only when code is bound.

class CInstance;

using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Function ids.
constexpr int32_t FUNCTION_ID_NONE = -1;
constexpr int32_t FUNCTION_ID_SCRIPT_BASE = 100000;    // script n is 100000 + n
constexpr int32_t FUNCTION_ID_EXTENSION_BASE = 500000; // extension function n is 500000 + n

// The capacity grows by this many entries when the table is full.
constexpr int32_t FUNCTION_TABLE_GROWTH = 500;

struct BuiltinFunctionEntry
{
    const char* name; // the registrar's text, not copied: it must outlive the table
    TRoutine handler;
    int32_t argumentCount; // -1: any number; not checked on calls
};

extern BuiltinFunctionEntry* g_BuiltinFunctions;
extern int32_t g_BuiltinFunctionCount;

// The argument kinds with which a built-in's call is plain: it raises no
// error, throws nothing, runs no script, makes no struct or array and reads
// none of what a call's scopes set (the current built-in, the script call
// stack, the collector's owner), so the byte-code machine calls its handler
// without them. A number is a real, int32, int64 or bool; a string is a
// string value; a natural number is a number no less than 0 (NaN is not).
enum class BuiltinArg : uint8_t
{
    Any = 0,
    Number = 1,
    String = 2,
    Natural = 3,
};
// Up to this many arguments are described.
constexpr int32_t BUILTIN_PLAIN_ARGS = 4;
// A built-in's plain calls, per id (all zero: none declared): the value
// kinds argument i may have (bit k for kind k), the argument counts a plain
// call may have (bit n for n arguments), and the arguments that must also be
// numbers no less than 0.
struct BuiltinPlainCall
{
    uint32_t kinds[BUILTIN_PLAIN_ARGS];
    uint32_t counts;
    uint32_t naturals;
};
extern BuiltinPlainCall* g_BuiltinPlain;
extern int32_t g_BuiltinFunctionCapacity;

// The running built-in's entry: the typed argument accessors name it in their
// messages. Every caller of a built-in sets it for the call and restores it.
extern const BuiltinFunctionEntry* g_pCurrentBuiltin;

// The entry's name, or "Unknown Function" for none.
const char* Function_GetName(const BuiltinFunctionEntry* entry);

// The handlers of variable_struct_get, _set and _exists, given as they are
// registered (null before): the VM makes their usual calls itself (a
// struct's own member holding a number or a string, by a string name) and
// leaves every other to them.
extern TRoutine g_StructGetByName;
extern TRoutine g_StructSetByName;
extern TRoutine g_StructExistsByName;

// Makes an entry current for a scope and restores the previous one, also when
// a script exception leaves the built-in.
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

// Appends one entry (no duplicate check); the fourth argument is not kept.
void Function_Add(const char* name, TRoutine handler, int32_t argumentCount, bool unused);
// Resolves a name: a script, then an extension function, then the first
// built-in registered under it. False and id -1 when nothing has the name.
bool Function_Find(const char* name, int32_t* id);
// Copies entry id's fields; any other id leaves the outputs untouched.
void Function_GetEntry(int32_t id, const char** name, TRoutine* handler, int32_t* argumentCount);
// Gives the first entry of that name a new handler; unknown names change
// nothing. A new handler has no plain call until it declares one.
void Function_Replace(const char* name, TRoutine handler);
// Declares the first entry of that name plain for calls of the listed
// arguments' kinds, in that number; with more (up to BUILTIN_PLAIN_ARGS)
// also, each of the kind rest, where rest is given. Unknown names (and more
// than BUILTIN_PLAIN_ARGS listed) change nothing.
void Function_SetPlain(const char* name, std::initializer_list<BuiltinArg> listed);
void Function_SetPlain(const char* name, std::initializer_list<BuiltinArg> listed, BuiltinArg rest);
// Empties the table (shutdown; a restart registers everything again).
void Function_Free();
int32_t Function_GetCount();

// A call's argument list made at least n long for one scope: the caller's
// own list when it is, else the given values lent to a list that goes on
// with undefined, and handed back when the scope ends (also when a script
// error leaves it: a handler may write to its arguments). A handler that
// reads its first arguments by position without looking at argc makes its
// list this way, so that a short call (a method value or a call by id given
// fewer) reads undefined there, never past the caller's list.
class ArgListAtLeast
{
  public:
    ArgListAtLeast(int argc, RValue* args, int32_t n) : m_given(args), m_list(args), m_argc(argc)
    {
        if (__builtin_expect(argc < n, 0)) Lend(n);
    }
    ~ArgListAtLeast()
    {
        if (__builtin_expect(m_list != m_given, 0)) GiveBack();
    }
    ArgListAtLeast(const ArgListAtLeast&) = delete;
    ArgListAtLeast& operator=(const ArgListAtLeast&) = delete;
    RValue* List() const { return m_list; }

  private:
    void Lend(int32_t n);
    void GiveBack();
    // Most lists lent are a few values long; longer ones go to the heap.
    static constexpr int32_t kInline = 6;
    RValue* m_given;
    RValue* m_list;
    int32_t m_argc;
    int32_t m_length = 0;
    alignas(RValue) unsigned char m_inline[kInline * sizeof(RValue)];
    std::unique_ptr<unsigned char[]> m_long;
};

// The first n arguments of a handler's body read as undefined where the
// call gave fewer (see ArgListAtLeast); argc stays as given.
#define BUILTIN_ARGS_AT_LEAST(n)                                                                             \
    ArgListAtLeast argListAtLeast_(argc, args, (n));                                                         \
    args = argListAtLeast_.List()

// Calls a built-in's handler with argc arguments. A list shorter than the
// declared count (a call through a method value or script_execute) is
// lengthened with undefined for the call, so that a handler reading the
// arguments it declares never reads past the caller's list; argc stays as
// given, for the handlers that check it.
void Function_CallHandler(TRoutine handler, int32_t declared, RValue& result, CInstance* self, CInstance* other,
                          int argc, RValue* args);

// Calls built-in id: the result is reset to undefined and the entry is the
// current built-in for the duration of the call. False for an id outside
// the table (nothing is called).
inline bool Function_CallByIndex(int32_t id, RValue& result, CInstance* self, CInstance* other, int argc,
                                 RValue* args)
{
    if (static_cast<uint32_t>(id) >= static_cast<uint32_t>(g_BuiltinFunctionCount)) return false;
    const BuiltinFunctionEntry* entry = &g_BuiltinFunctions[id];
    RValue_FreeIfRefCounted(&result);
    RValue_SetUndefined(&result);
    CurrentBuiltinScope current(entry);
    entry->handler(result, self, other, argc, args);
    return true;
}
