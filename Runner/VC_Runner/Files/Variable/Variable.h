#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Variables: the table of built-in variables, the registry that turns names
// into variable ids and back, and the reads and writes of instance, struct,
// global and local variables by id.
//
// Variable ids: 0 to 9999 index the built-in variable table (instance
// built-ins first, then global ones); 100000 + n is user variable n, shared by
// instances, structs and the global object; -1 is no variable.
//
// Target ids: -1 self, -2 other, -3 all (the first active instance of the
// room), -4 noone, -5 global, -7 the running function's locals, 0 to 99999 an
// object index, 100000 and above an instance id.

class KXObjectBase;
class CInstance;
class DataReader;

constexpr int32_t VARIABLE_ID_NONE = -1;
constexpr int32_t VARIABLE_ID_USER_BASE = 100000;
constexpr int32_t VARIABLE_BUILTIN_LIMIT = 500;    // entries of the built-in table
constexpr int32_t VARIABLE_BUILTIN_ID_LAST = 9999; // highest id that may name a built-in
constexpr int32_t VARIABLE_GLOBAL_ALIAS_COUNT = 10000;

constexpr int32_t TARGET_SELF = -1;
constexpr int32_t TARGET_OTHER = -2;
constexpr int32_t TARGET_ALL = -3;
constexpr int32_t TARGET_NOONE = -4;
constexpr int32_t TARGET_GLOBAL = -5;
constexpr int32_t TARGET_LOCAL = -7;
constexpr int32_t TARGET_INSTANCE_BASE = 100000;

// ---------------------------------------------------------------------------
// Built-in variables.

using BuiltinGetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* out);
using BuiltinSetter = bool (*)(CInstance* self, int32_t arrayIndex, RValue* value);
using BuiltinRegistrar = void (*)();

struct BuiltinVariableEntry
{
    char* name; // owned copy
    BuiltinGetter getter;
    BuiltinSetter setter; // null: read-only
    bool canSet;          // exactly when a setter is present
};

extern BuiltinVariableEntry g_BuiltinVariables[VARIABLE_BUILTIN_LIMIT];
extern int32_t g_BuiltinVariableCount;
// Ids below this are instance built-ins; from it to the count, global ones.
extern int32_t g_InstanceBuiltinCount;

// Registers one variable; the id is the registration position. The 501st is
// refused with "INTERNAL ERROR: Adding too many variables". The fourth
// argument is not kept.
void Variable_AddBuiltin(const char* name, BuiltinGetter getter, BuiltinSetter setter, bool unused);
// Clears the table and runs the instance registrar, records the instance
// built-in count, then runs the global registrar (which registers
// argument_relative, argument, argument0 ... argument15 first). Either may be null.
void Variable_InitBuiltins(BuiltinRegistrar instanceRegistrar, BuiltinRegistrar globalRegistrar);
// Index of the built-in of exactly that name, or -1.
int32_t Variable_FindBuiltin(const char* name);
// "<unknown built-in variable>" for an index outside the table.
const char* Variable_GetBuiltinName(int32_t index);
// Calls built-in id's getter with self (of any kind). Out becomes unset first;
// an id outside the registered table gives false and calls nothing.
bool Variable_GetBuiltin(CInstance* self, int32_t id, int32_t arrayIndex, RValue* out);

// Ids of the argument variables: argument[i] and argument n.
inline int32_t Variable_ArgumentArrayId()
{
    return g_InstanceBuiltinCount + 1;
}
inline int32_t Variable_ArgumentId(int32_t n)
{
    return g_InstanceBuiltinCount + 2 + n;
}

// What a setter is given, converted: numbers are taken as they are, other
// kinds through RValue_ToReal.
double Variable_SetterReal(const RValue* value);
// Integer fields: nearest integer, ties to even.
int32_t Variable_SetterInt(const RValue* value);
// Flags: true when the rounded number is greater than 0.5.
bool Variable_SetterBool(const RValue* value);
// Float fields: the double narrowed.
float Variable_SetterFloat(const RValue* value);
// Getters return numbers as reals and asset references as ref values.
void Variable_ReturnReal(RValue* out, double value);
void Variable_ReturnRef(RValue* out, uint32_t refType, int32_t index);

// ---------------------------------------------------------------------------
// Name registry.

// Empties the global and instance variable names (capacities as given) and
// the name-to-id map, before a data file's variables are bound.
void Variable_InitNameTables(int32_t globalCount, int32_t instanceCount);
// Binding of the data file's and the compiled game's names: a declared
// global, the name map, a built-in, else a new user variable appended.
int32_t Variable_ResolveName(const char* name);
// Records a declared global variable bound to id (the compiled game's list).
void Variable_AddGlobalName(const char* name, int32_t id);
// Binding for data files before byte-code version 15.
int32_t Variable_FindOrAddName(const char* name);
// The id of a member name, allocated on first use (the lowest free user id).
int32_t Variable_GetSlot(const char* name);
// The name map only: -1 when the name has no id. Nothing is added.
int32_t Variable_FindSlot(const char* name);
int32_t Variable_LookupSlot(const char* name);
// A member name given at run time, resolved as the struct built-ins do: the
// built-in variable of that name (builtin set true), else the name map's id;
// a name with no id gets one when create is set, else -1. A name seen before
// at the same text address costs a compare of the text, not a hash.
int32_t Variable_MemberId(const char* name, bool create, bool* builtin = nullptr);
// The same for a name held in a string: a holder seen before is decided by
// its address alone (the finds keep a count of each holder they name, so
// that it lives, and its text stays as it is, while they do).
int32_t Variable_MemberIdOf(RefCountedString* name, bool create, bool* builtin = nullptr);
// Those finds by holder, for fast paths that read them inline: an entry whose
// holder is the name's gives its id (builtin as above); writable says the
// text is one the set family takes (not empty, not an internal @@ name).
// A name whose entry holds another holder takes Variable_MemberIdOf. hint
// is where a fast path found the name's member last in a member map: only
// a guess (a name mostly meets the same struct or one of its shape again).
struct VariableHeldFind
{
    RefCountedString* holder;
    int32_t id;
    bool builtin;
    bool writable;
    mutable uint16_t hint;
};
// Variable_MemberIdOf's find itself (id -1, the rest unset, for none),
// where it is kept (a holder find, a text find or the one find of none), so
// that a fast path's hint in it lasts; valid until the next look-up.
const VariableHeldFind& Variable_MemberFindOf(RefCountedString* name, bool create);
constexpr uintptr_t VARIABLE_HELD_FINDS = 256;
extern VariableHeldFind g_VariableHeldFinds[VARIABLE_HELD_FINDS];
inline const VariableHeldFind& Variable_HeldFindOf(const RefCountedString* holder)
{
    // Holders lie in blocks of 32 bytes or more.
    const auto at = reinterpret_cast<uintptr_t>(holder);
    return g_VariableHeldFinds[((at >> 5) ^ (at >> 13)) & (VARIABLE_HELD_FINDS - 1)];
}
// Recent finds by the text of a short name held in its holder's own inline
// room (a name built as the program runs is a new holder each time, its text
// the same as before): the text's bytes and length are the key, read as two
// words (the room always has INLINE_TEXT_BYTES to read), so a name seen
// before costs no hash of the text and no probe of the maps. Their finds'
// holders are null.
struct VariableTextFind
{
    uint64_t words[2];
    uint32_t length;
    bool used;
    VariableHeldFind find;
};
constexpr uintptr_t VARIABLE_TEXT_FINDS = 256;
extern VariableTextFind g_VariableTextFinds[VARIABLE_TEXT_FINDS];
// The key of name's text, false for a text not in its holder's inline room
// or too long for it.
inline bool Variable_ShortTextKey(const RefCountedString* name, uint64_t (&words)[2], uint32_t* length)
{
    const uint32_t n = name->Length();
    if (name->Text() != reinterpret_cast<const char*>(name + 1) || n >= RefCountedString::INLINE_TEXT_BYTES)
        return false;
    std::memcpy(words, name + 1, 16);
    // The bytes past the text are whatever the room held before.
    if (n < 8)
    {
        words[0] &= n ? ~uint64_t{0} >> (64 - 8 * n) : 0;
        words[1] = 0;
    }
    else if (n < 16)
        words[1] &= n > 8 ? ~uint64_t{0} >> (64 - 8 * (n - 8)) : 0;
    *length = n;
    return true;
}
inline VariableTextFind& Variable_TextFindOf(const uint64_t (&words)[2], uint32_t length)
{
    const uint64_t h = (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^ length;
    return g_VariableTextFinds[(h >> 56) & (VARIABLE_TEXT_FINDS - 1)];
}
inline bool Variable_TextFindHolds(const VariableTextFind& text, const uint64_t (&words)[2], uint32_t length)
{
    return text.used && text.length == length && text.words[0] == words[0] && text.words[1] == words[1];
}
// The find of a name's short text in its holder's room, as
// Variable_MemberFindOf gives it for a holder only its caller holds (a name
// just built) that the holder finds do not name; null for a text the finds
// do not know (then Variable_MemberFindOf looks it up).
inline const VariableHeldFind* Variable_TextFindOfName(const RefCountedString* name)
{
    uint64_t words[2];
    uint32_t length = 0;
    if (!Variable_ShortTextKey(name, words, &length)) return nullptr;
    const VariableTextFind& text = Variable_TextFindOf(words, length);
    return Variable_TextFindHolds(text, words, length) ? &text.find : nullptr;
}
// Variable_MemberIdOf for a string value, Variable_MemberId of its text as
// Arg_GetString gives it for any other argument.
int32_t Variable_MemberIdOfArg(const RValue* args, int32_t i, bool create, bool* builtin = nullptr);
// Enters a name with an id the compiled game brings along.
void Variable_AddSlotName(const char* name, int32_t id);
// The registry's text for id (not copied): "<unknown built-in variable>" or
// "<unknown variable>" when nothing has it.
const char* Variable_GetName(int32_t id);
int32_t Variable_FindForDebugger(const char* name, int32_t scopeKind);
// Reads the code-locals section of the function chunk at pos of the reader
// (names are data-file offsets). Damaged data leaves the old table and gives false.
bool Variable_LoadCodeLocals(DataReader& reader, size_t pos);
int32_t Variable_GetCodeLocalsCount();
// Number of declared global and instance variables.
int32_t Variable_GetGlobalCount();
int32_t Variable_GetInstanceVariableCount();
// Drops every name (tests and a new game).
void Variable_FreeNameTables();
// Whether the name-to-id map exists (made when names are first bound).
bool Variable_HasSlotMap();

// ---------------------------------------------------------------------------
// Storage.

// Why the last read failed; callers choose their message from it.
struct VariableLookupStatus
{
    bool instanceNotFound;
    bool indexOutOfRange;
    int32_t index;
    int32_t length;
};
extern VariableLookupStatus g_VariableLookupStatus;

// The static struct of the running byte-code block, null when it has none yet
// (the prototype chain of an object without a prototype starts there).
KXObjectBase* Variable_RunningStatics();

// The slot that a read of member id finds in an object: its own slot when
// set, else the first set one along its prototype chain (which starts at the
// running statics when it has no prototype); *owner is the object holding
// it. Null when there is none. Instances' built-in variables are no slots:
// callers deal with them first.
inline RValue* Variable_FindReadSlot(KXObjectBase* object, int32_t id, KXObjectBase** owner)
{
    RValue* slot = object->FindSlot(id);
    if (slot && slot->Kind() != VALUE_UNSET)
    {
        *owner = object;
        return slot;
    }
    for (KXObjectBase* p = object->m_prototype ? object->m_prototype : Variable_RunningStatics(); p && p != object;
         p = p->m_prototype)
    {
        RValue* inherited = p->FindSlot(id);
        if (inherited && inherited->Kind() != VALUE_UNSET)
        {
            *owner = p;
            return inherited;
        }
    }
    return nullptr;
}

// The self, other and locals of a running function (-1, -2, -7).
struct VariableScope
{
    KXObjectBase* self;
    KXObjectBase* other;
    KXObjectBase* locals;
};

bool Variable_GetFromObject(KXObjectBase* object, int32_t id, int32_t arrayIndex, RValue* out,
                            bool createArray, bool extra);
bool Variable_GetByTarget(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                          bool extra);
bool Variable_GetByObjectIndex(int32_t objectIndex, int32_t id, int32_t arrayIndex, RValue* out,
                               bool createArray, bool extra);
bool Variable_GetValue(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                       bool extra);
bool Variable_GetValueById(int32_t target, int32_t id, int32_t arrayIndex, RValue* out, bool createArray,
                           bool extra);
bool Variable_GetValueSelfOther(const RValue* target, int32_t id, int32_t arrayIndex, RValue* out,
                                KXObjectBase* self, KXObjectBase* other);
bool Variable_SetOnObject(KXObjectBase* object, int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_SetById(int32_t target, int32_t id, int32_t arrayIndex, const RValue* value);
bool Variable_SetValue(const RValue* target, int32_t id, int32_t arrayIndex, const RValue* value);
// Reads and writes through any target id, with self, other and locals for -1, -2 and -7.
bool Variable_GetInScope(const VariableScope& scope, int32_t target, int32_t id, int32_t arrayIndex,
                         RValue* out);
bool Variable_SetInScope(const VariableScope& scope, int32_t target, int32_t id, int32_t arrayIndex,
                         const RValue* value);

bool Variable_GetGlobal(int32_t id, int32_t arrayIndex, RValue* out, bool createArray, bool extra);
void Variable_SetGlobal(int32_t id, int32_t arrayIndex, const RValue* value);
uint8_t Variable_IsGlobalAlias(int32_t id);
const char* Variable_GetOwnerName(KXObjectBase* self, KXObjectBase* other, int32_t target, int32_t id);

void Variable_Global_Init();
// Releases the built-in variables' names and the alias flags (shutdown).
void Variable_Free();

// The global save record, written into a game save. The game-save code
// adapts its buffer (typed s32 writes and the value serialisation) to these.
struct VariableSaveWriter
{
    virtual ~VariableSaveWriter() = default;
    virtual void WriteInt32(int32_t value) = 0;
    virtual void WriteValue(const RValue* value) = 0;
};
struct VariableSaveReader
{
    virtual ~VariableSaveReader() = default;
    // False when the buffer has run out or holds something else.
    virtual bool ReadInt32(int32_t* value) = 0;
    virtual bool ReadValue(RValue* value) = 0;
};
void Variable_SaveGlobals(VariableSaveWriter* writer);
bool Variable_LoadGlobals(VariableSaveReader* reader);
// Reads the record as loading does, changing no global (the save check).
bool Variable_CheckGlobals(VariableSaveReader* reader);
