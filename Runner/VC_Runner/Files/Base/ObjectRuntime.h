#pragma once
#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"

#include <cstdint>

// The object runtime: the script language's property rules on top of the
// object model's member slots (per-object hooks, prototype chains, accessor
// properties, attributes, element objects, the shared prototypes), struct
// text and JSON, and the conversion, comparison and call rules of script
// values (ToNumber, ToString, ToPrimitive, ==, ===, <, method calls).

class CInstance;
struct json_object;

// Status of a conversion or call.
constexpr int32_t JS_STATUS_DONE = 0;
constexpr int32_t JS_STATUS_NO_CONVERSION = 1;
constexpr int32_t JS_STATUS_THROWING = 2;

// Conversion hints.
constexpr int32_t JS_HINT_NUMBER = 0;
constexpr int32_t JS_HINT_STRING = 1;

// Set by the exception machinery while a script exception travels to its
// handler; native code that called script code returns at once.
extern bool g_JSThrowInProgress;

// Member id that marks a static struct as initialised; hidden from text and JSON.
constexpr int32_t STATICS_MARKER_ID = 99999;

// ---------------------------------------------------------------------------
// Property access. Results are counted copies (the caller owns them); an
// absent property leaves the result unset.

void JS_GetOwnProperty(KXObjectBase* object, RValue* result, const char* name);
void JS_GetProperty(KXObjectBase* object, RValue* result, const char* name);
// JS_GetProperty with the name's member id looked up already (a pass that
// asks many objects for one name looks it up once).
void JS_GetPropertyOfId(KXObjectBase* object, RValue* result, const char* name, int32_t id);
// JS_GetProperty, with an accessor property replaced by its getter's result.
void JS_LookupProperty(KXObjectBase* object, RValue* result, const char* name);
bool JS_HasProperty(KXObjectBase* object, const char* name);
bool JS_CanPut(KXObjectBase* object, const char* name);
void JS_Put(KXObjectBase* object, RValue* value, const char* name, bool throwFlag);

// The hooks, as resolved along the prototype chain (null when no object has one).
GetOwnPropertyFn JS_ResolveGetOwnProperty(KXObjectBase* object);
DeletePropertyFn JS_ResolveDeleteProperty(KXObjectBase* object);
DefineOwnPropertyFn JS_ResolveDefineOwnProperty(KXObjectBase* object);

void JS_DefaultGetOwnProperty(KXObjectBase* object, RValue* result, const char* name);
void JS_DefaultDeleteProperty(KXObjectBase* object, RValue* result, const char* name, bool strict);
// 1 done, 0 refused, 2 refused with the throw flag set.
int JS_DefaultDefineOwnProperty(KXObjectBase* object, const char* name, RValue* desc, bool throwFlag);

// Element objects ("Array" and "Arguments": the elements are the inline slots
// of the object held in slot 1).
void JS_ArgumentsGetOwnProperty(KXObjectBase* object, RValue* result, const char* name);
void JS_ArgumentsPut(KXObjectBase* object, RValue* value, const char* name, bool throwFlag);
void JS_ArrayPut(KXObjectBase* object, RValue* value, const char* name, bool throwFlag);
void JS_ArraySetElement(KXObjectBase* elements, int32_t index, const RValue* value);

// Accessor properties (OBJECT_KIND 2; slot 0 getter, slot 1 setter).
void JS_CallGetter(KXObjectBase* object, RValue* result, const RValue* accessor);
void JS_CallSetter(KXObjectBase* object, RValue* value, const RValue* accessor);
// A member by name, or an element of an "Array" object; false when o is no object.
bool JS_GetMemberOrElement(const RValue* objectValue, const RValue* key, RValue* result);
bool JS_SameValue(const RValue* a, const RValue* b);

// ---------------------------------------------------------------------------
// Structs and the shared prototypes.

void JS_ObjectConstructor(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void JS_InitGenericStruct(RValue* value);
KXObjectBase* JS_CreateObjectPrototype();
KXObjectBase* JS_GetStructPrototype();
KXObjectBase* JS_CreateMethodPrototype();
CScriptRef* JS_CreateFunctionObject(TRoutine native, int32_t argc, bool constructor);
void JS_HasInstance(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// Native toString of structs (self is the struct).
void JS_StructToString(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
json_object* JS_ObjectToJSON(KXObjectBase* object);

// ---------------------------------------------------------------------------
// Conversions.

int32_t JS_ToNumber(RValue* result, const RValue* value, bool int64Result);
int32_t JS_ToInt32(RValue* result, const RValue* value);
int32_t JS_ToUint32(RValue* result, const RValue* value);
int32_t F_JS_ToPrimitive(RValue* result, const RValue* value, int32_t hint);
int32_t JS_DefaultValue(KXObjectBase* object, RValue* result, int32_t hint);
int32_t JS_ToString(RValue* result, const RValue* value);
bool JS_ToBoolean(const RValue* value);
bool JS_IsCallable(const RValue* value);
bool JS_IsMethodObject(const KXObjectBase* object);

// ---------------------------------------------------------------------------
// Operators.

int32_t JS_AbstractEquals(double* result, const RValue* a, const RValue* b);
bool JS_StrictEquals(const RValue* a, const RValue* b);
// a < b: result a number 0 or 1, or undefined.
int32_t JS_AbstractRelational(RValue* result, const RValue* a, const RValue* b, bool leftFirst);

bool JS_IsWhiteSpace(uint32_t codePoint);
bool JS_IsDigitInBase(int c, int base);
bool JS_IsNaNOrInfinity(double d);
// Decodes one UTF-8 character and advances the cursor.
uint32_t JS_DecodeUTF8(const char** cursor);

// ---------------------------------------------------------------------------
// Calls.

// 1 when the callee is not a method object, else JS_CallMethod's status.
int32_t JS_CallRValue(KXObjectBase* self, RValue* result, const RValue* callee, int argc, RValue* args);
int32_t JS_CallRValueWithSelf(KXObjectBase* self, KXObjectBase* other, RValue* result, const RValue* callee,
                              int argc, RValue* args);
// A method object's declared argument count (its "length"), 0 when it has none.
int32_t JS_MethodLength(KXObjectBase* method);
// 0, or 2 when an exception is being thrown.
int32_t JS_CallMethod(KXObjectBase* self, KXObjectBase* other, RValue* result, CScriptRef* method, int argc,
                      RValue* args);
void JS_CreateArgumentsObject(RValue* result, CScriptRef* method, int argc, const RValue* args, bool omitCallee);

// The object model hands engine objects to built-in handlers as instances.
inline CInstance* AsInstance(KXObjectBase* object)
{
    return reinterpret_cast<CInstance*>(object);
}
inline KXObjectBase* AsObject(CInstance* instance)
{
    return reinterpret_cast<KXObjectBase*>(instance);
}
