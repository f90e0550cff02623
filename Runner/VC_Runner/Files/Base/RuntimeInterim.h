#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// Services that the values, the object model and the collector call but that
// other modules own (value conversions and string parsers, variable name ids,
// the object runtime's calls and property lookup, accessor objects, the
// game-state tests). RuntimeInterim.cpp holds small stand-ins with the same
// names and contracts; each goes when its owning module lands.

class KXObjectBase;
class CInstance;

using TRoutine = void (*)(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// Value conversions (raise their script errors and then yield 0).
double RValue_ToReal(const RValue* value);
int32_t RValue_ToInt32(const RValue* value);
int64_t RValue_ToInt64(const RValue* value);
const char* RValue_KindName(const RValue* value);
// Appends the text form of a value to a growing heap buffer (new[]/delete[]).
void RValue_ToString(char** cursor, char** start, uint32_t* capacity, const RValue* value);
void RValue_RepeatString(RValue* numberValue, const RValue* stringValue);

// String parsers: *ok reports success; with raise set a failure raises.
double String_ToReal(const char* text, bool raise, bool* ok);
int64_t String_ToInt64(const char* text, bool raise, bool* ok);
bool String_ToBool(const char* text, bool raise, bool* ok);

// Object runtime.
bool JS_IsCallable(const RValue* value);
// Calls a callable value with self and no further context; false when not callable.
bool JS_CallRValue(RValue* result, const RValue* callee, KXObjectBase* self, int argc, RValue* args);
// Own members and then the prototype chain; unset when absent.
void JS_GetProperty(KXObjectBase* object, RValue* result, const char* name);

// The "Object" prototype, made on first use.
KXObjectBase* JS_GetObjectPrototype();
// The default property hooks.
void JS_DefaultGetOwnProperty(KXObjectBase* object, RValue* result, const char* name);
void JS_DefaultDeleteProperty(KXObjectBase* object, RValue* result, const char* name, bool strict);
int JS_DefaultDefineOwnProperty(KXObjectBase* object, const char* name, RValue* value, bool throwFlag);

// Accessor objects (OBJECT_KIND 4): slots 0 bound object, 1 getter, 2 setter.
KXObjectBase* Property_Create(KXObjectBase* bound, TRoutine getter, TRoutine setter);
// Reads an accessor's value with the given self (index ARRAY_INDEX_NONE for none).
void Property_Get(KXObjectBase* accessor, KXObjectBase* self, RValue* result, int32_t index);

// Game state read by the collector.
bool Run_IsGameRunning();
void Run_SetGameRunning(bool running);
bool Run_IsRoomRunning();
// The self objects of layer scripts, camera scripts and debugger evaluations.
KXObjectBase* Run_GetDummyInstance(int which);
bool Run_IsHeadless();

// Scratch values valid until the end of the frame.
RValue* Scratch_AllocValue();
void Scratch_ResetFrame();
