#pragma once
// What every compiled function of the shooter is made of: a stack-trace
// frame that names the function and the line it runs (so an error raised in
// nested calls reports the whole chain), values held in the function's own
// frame, variables and built-ins reached through the ids the engine gave the
// link record's name tables, and comparisons through the runtime's own
// value comparison.
#include "GameAssets.h"
#include "GameCode.h"

#include "Files/Base/ObjectModel.h"
#include "Files/Base/RValue.h"
#include "Files/Code/Exception.h"
#include "Files/Code/Function.h"
#include "Files/Code/VM.h"
#include "Files/Object/Instance.h"
#include "Files/Variable/Conversions.h"
#include "Files/Variable/Variable.h"

namespace Shooter
{
// Pushed on entry, popped however the function is left. The frames go on the
// engine's own call-stack list (the link record hands over its address), so
// an error report and debug_get_callstack see them among the engine's frames.
class Frame
{
  public:
    explicit Frame(const char* name) : m_frame{g_pStackTrace, name, 0} { g_pStackTrace = &m_frame; }
    ~Frame() { g_pStackTrace = m_frame.previous; }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;
    void Line(int32_t line) { m_frame.line = line; }

  private:
    StackTraceFrame m_frame;
};

// ---------------------------------------------------------------------------
// The name tables' entries (GameCode.h lists them, Link.cpp holds them).

namespace Var
{
#define SHOOTER_DECLARE_VAR(name) extern VariableRefEntry name;
SHOOTER_GAME_VARIABLES(SHOOTER_DECLARE_VAR)
SHOOTER_BUILTIN_VARIABLES(SHOOTER_DECLARE_VAR)
#undef SHOOTER_DECLARE_VAR
} // namespace Var

namespace Fn
{
#define SHOOTER_DECLARE_FN(name, ...) extern FunctionRefEntry name;
SHOOTER_FUNCTIONS(SHOOTER_DECLARE_FN, SHOOTER_DECLARE_FN)
#undef SHOOTER_DECLARE_FN
} // namespace Fn

// ---------------------------------------------------------------------------
// Values.

// A prebuilt asset reference (object, sound, room) as built-ins take them.
RValue AssetRef(int32_t index, int32_t refType);
inline RValue ObjectRef(int32_t index)
{
    return AssetRef(index, REFTYPE_OBJECT);
}
inline RValue SoundRef(int32_t index)
{
    return AssetRef(index, REFTYPE_SOUND);
}
inline RValue RoomRef(int32_t index)
{
    return AssetRef(index, REFTYPE_ROOM);
}
// A boolean value (true and false of the script language).
RValue BoolValue(bool b);
// A constant text: shared by reference, never copied or freed.
RValue ConstText(const char* text);

// Comparisons as compiled conditions make them: numbers within the math
// epsilon are equal; a pair without order makes every comparison false.
bool Eq(const RValue& a, const RValue& b);
bool Lt(const RValue& a, const RValue& b);
bool Le(const RValue& a, const RValue& b);
bool Gt(const RValue& a, const RValue& b);
bool Ge(const RValue& a, const RValue& b);

// ---------------------------------------------------------------------------
// Variables.

// The global object's variable (added, unset, on first read).
RValue GetGlobal(const VariableRefEntry& v);
void SetGlobal(const VariableRefEntry& v, const RValue& value);
// Self's variable (a built-in or an instance variable).
RValue GetSelf(CInstance* self, CInstance* other, const VariableRefEntry& v);
void SetSelf(CInstance* self, const VariableRefEntry& v, const RValue& value);
// Through a target: an object (its first instance to read, all to write) or an instance.
RValue GetOf(const RValue& target, const VariableRefEntry& v, CInstance* self, CInstance* other);
void SetOf(const RValue& target, const VariableRefEntry& v, const RValue& value);

// ---------------------------------------------------------------------------
// Calls.

// A built-in through its function reference; the call's value is returned.
RValue Call(const FunctionRefEntry& f, CInstance* self, CInstance* other, int argc = 0, RValue* args = nullptr);
inline bool CallBool(const FunctionRefEntry& f, CInstance* self, CInstance* other, int argc, RValue* args)
{
    const RValue r = Call(f, self, other, argc, args);
    return RValue_ToBool(&r);
}
// instance_destroy: self when no target is given.
void Destroy(CInstance* self, CInstance* other, const RValue* target = nullptr);
// audio_play_sound(sound, priority, loop, gain, offset, pitch).
void PlaySound(CInstance* self, CInstance* other, const RValue& sound, const RValue& priority, const RValue& loop,
               const RValue& gain, const RValue& offset, const RValue& pitch);
// instance_create_layer(x, y, layer, object): the new instance's reference.
RValue CreateLayer(CInstance* self, CInstance* other, const RValue& x, const RValue& y, const RValue& layer,
                   const RValue& object);
void AlarmSet(CInstance* self, CInstance* other, const RValue& alarm, const RValue& steps);
bool Exists(CInstance* self, CInstance* other, const RValue& object);
void DrawText(CInstance* self, CInstance* other, const RValue& x, const RValue& y, const RValue& text,
              const RValue& xscale, const RValue& yscale);

// with (target) { body }: self is each instance in turn, other the outer
// self; both are restored afterwards, also when the body throws.
template <typename Body> void With(const RValue& target, CInstance*& self, CInstance*& other, Body body)
{
    WithIterator it;
    struct End
    {
        WithIterator* it;
        CInstance** self;
        CInstance** other;
        ~End() { With_End(it, self, other); }
    } end{&it, &self, &other};
    if (With_Begin(&it, &self, &other, &target) <= 0) return;
    do
        body();
    while (With_Next(&it, &self));
}

// The scripts, called directly by other compiled functions.
void tsl_Script_sine_wave(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
void tsl_Script_sine_between(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
void tsl_Script_updatePowLevel(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);

// Constant values shared by the events.
extern const RValue kSelfTarget, kOtherTarget, kUndefined;
} // namespace Shooter
