/*
 * Turns script calls into engine calls: a handler converts its untyped arguments, tests whether
 * audio is on, calls the engine and writes the answer into result. The play handlers share a
 * longer path, in which they fill an AudioPlayParams from arguments or from the keys of a struct
 * and hand it to AudioInterface_PlaySound. The handlers that read a script buffer check it
 * completely first and take a reference on it only after the engine has accepted it. The file
 * keeps no audio state of its own; the one global it writes directly is the debug overlay's state
 * word. A table at the end pairs script names with handlers, and Audio_RegisterBuiltins passes it
 * on.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "Files/Base/Console.h"
#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Buffer/Buffer.h"
#include "Files/Buffer/Buffer_Init.h"
#include "Files/Code/Error.h"
#include "Files/DebugOverlay/DebugOverlay.h"
#include "Files/Code/Function.h"
#include "Files/IO/SaveArea.h"
#include "Files/Option/CommandLine.h"
#include "Files/Sound/Audio_Data.h"
#include "Files/Sound/Audio_Engine.h"
#include "Files/Sound/Audio_Init.h"
#include "Files/Sound/Audio_Interface.h"
#include "Files/Sound/Audio_ScriptBus.h"
#include "Files/Sound/Audio_Stream.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Variable/Variable.h"

// The audio built-ins and the registrar of their run. Each reads its
// arguments, asks the engine once, and with -noaudio answers its fixed
// default without touching it.

namespace
{
// Asked afresh by each handler, so the answer follows the engine if it starts or stops during the
// run. The option is tested first, so with audio switched off Audio_IsRunning is not even called.
bool On()
{
    return g_RunnerOptions.audio && Audio_IsRunning();
}

// Replaces r by a new array of 32-bit integers; an empty vector gives an empty array, not
// undefined.
void SetIntArray(RValue& r, const std::vector<int32_t>& values)
{
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, static_cast<int32_t>(i));
        // The 64-bit payload is cleared before its 32-bit part is written, so that no leftover
        // bits stay in the upper half.
        item->v64 = 0;
        item->v32 = values[i];
        item->kind = VALUE_INT32;
    }
    // The old value has to be released before it is overwritten, or a string or array held in r
    // would lose its reference without being freed.
    RValue_FreeIfRefCounted(&r);
    RValue_SetArray(&r, array);
}

int32_t I(RValue* args, int i)
{
    return Arg_GetInt32(args, i);
}

float F(RValue* args, int i)
{
    return Arg_GetFloat(args, i);
}

// gain, offset and pitch: single precision, at least 0 (NaN gives 0).
double NonNegative(RValue* args, int i)
{
    const float v = Arg_GetFloat(args, i);
    return v >= 0.0f ? v : 0.0;
}

bool IsUndefined(const RValue* v)
{
    return v->Kind() == VALUE_UNDEFINED;
}

// Has the plain function form that Arg_GetResourceChecked takes as its existence test.
bool SoundExistsTest(int32_t id)
{
    return AudioInterface_SoundExists(id);
}

// Sound arguments of the play built-ins: a reference of another type is a
// type error; an id that does not exist is one too unless skipped.
int32_t SoundArg(RValue* args, int i, bool checkExists, bool silent)
{
    // With no audio nothing exists; the play built-ins then answer -1
    // instead of raising for every sound.
    return Arg_GetResourceChecked(args, i, REFTYPE_SOUND, SoundExistsTest, !checkExists || !On(), silent);
}

// Reads up to four trailing arguments in the fixed order gain, offset, pitch, mask, where first is
// the index of the gain. An undefined argument keeps what p already holds, so a script can skip
// the gain and still set the pitch. For audio_play_sound with 5 arguments, first is 3 and extra is
// 2: args[3] becomes the gain, args[4] the offset, and pitch and mask stay as they were. With more
// than four extras none of them is read.
void ReadOptional(AudioPlayParams& p, RValue* args, int argc, int first)
{
    const int extra = argc - first;
    if (extra < 1 || extra > 4) return;
    if (!IsUndefined(&args[first])) p.gain = NonNegative(args, first);
    if (extra >= 2 && !IsUndefined(&args[first + 1])) p.offset = NonNegative(args, first + 1);
    if (extra >= 3 && !IsUndefined(&args[first + 2])) p.pitch = NonNegative(args, first + 2);
    if (extra >= 4 && !IsUndefined(&args[first + 3])) p.listenerMask = Arg_GetUInt32(args, first + 3);
}

// A voice played on an emitter is heard by the emitter's listeners unless
// the play names its own mask.
void EmitterMask(AudioPlayParams& p)
{
    // Leaves the mask in p untouched when there is no audio, no emitter (-1), or no emitter with
    // that id.
    if (!On() || p.emitter == -1) return;
    if (const AudioEmitter* e = Audio_GetEmitter(p.emitter)) p.listenerMask = e->listenerMask;
}

// Registered with a variable argument count, so it has to check argc itself before it reads
// args[0] to args[2]. There is no On() test: the request goes to AudioInterface_PlaySound either
// way, and SoundArg drops its existence check when audio is off.
BUILTIN(F_AudioPlaySound)
{
    if (argc < 3)
    {
        Error_Raise("audio_play_sound requires at least 3 arguments");
        return;
    }
    AudioPlayParams p;
    p.sound = SoundArg(args, 0, true, false);
    p.priority = Arg_GetReal(args, 1);
    p.loop = Arg_GetBool(args, 2);
    ReadOptional(p, args, argc, 3);
    SetReal(result, AudioInterface_PlaySound(p));
}

BUILTIN(F_AudioPlaySoundAt)
{
    if (argc < 9)
    {
        Error_Raise("audio_play_sound_at requires at least 9 arguments");
        return;
    }
    AudioPlayParams p;
    // The kind tells the engine which fields count: 1 means the position and falloff fields below,
    // 2 (in audio_play_sound_on) means the emitter. audio_play_sound leaves the default.
    p.kind = 1;
    p.sound = SoundArg(args, 0, true, false);
    p.x = static_cast<float>(Arg_GetReal(args, 1));
    p.y = static_cast<float>(Arg_GetReal(args, 2));
    p.z = static_cast<float>(Arg_GetReal(args, 3));
    p.falloffRef = static_cast<float>(Arg_GetReal(args, 4));
    p.falloffMax = static_cast<float>(Arg_GetReal(args, 5));
    p.falloffFactor = static_cast<float>(Arg_GetReal(args, 6));
    p.loop = Arg_GetBool(args, 7);
    p.priority = Arg_GetReal(args, 8);
    // Nine fixed arguments come first, so the optional gain is args[9] and the mask, if given,
    // args[12].
    ReadOptional(p, args, argc, 9);
    SetReal(result, AudioInterface_PlaySound(p));
}

BUILTIN(F_AudioPlaySoundOn)
{
    if (argc < 4)
    {
        Error_Raise("audio_play_sound_on requires at least 4 arguments");
        return;
    }
    AudioPlayParams p;
    p.kind = 2;
    p.emitter = I(args, 0);
    // Existence is not checked here, unlike in the two play built-ins above: an unknown sound id
    // raises nothing at this point and goes on to AudioInterface_PlaySound. The emitter is
    // args[0], so the sound is the second argument.
    p.sound = SoundArg(args, 1, false, false);
    p.loop = Arg_GetBool(args, 2);
    p.priority = Arg_GetReal(args, 3);
    // Must come before ReadOptional. The emitter's mask is only a default, and a mask given as
    // args[7] has to overwrite it; in the other order the emitter would win over the script.
    EmitterMask(p);
    ReadOptional(p, args, argc, 4);
    SetReal(result, AudioInterface_PlaySound(p));
}

// An own property of a struct, or null.
RValue* Own(KXObjectBase* object, const char* key)
{
    // A key without a slot, a null object and an unset property all give null, so the caller needs
    // only one test. The null object matters for the nested position keys, where the lookup is
    // made even if the value was not a struct.
    const int32_t slot = Variable_FindSlot(key);
    if (slot < 0 || !object) return nullptr;
    RValue* v = object->FindProperty(slot);
    return v && v->Kind() != VALUE_UNSET ? v : nullptr;
}

// Takes the whole request from one struct. Each key is optional, and a missing one leaves the
// default of AudioPlayParams in place.
BUILTIN(F_AudioPlaySoundExt)
{
    if (argc < 1 || args[0].Kind() != VALUE_OBJECT)
    {
        Error_Raise("Error: audio_play_sound_ext -> argument must be a struct");
        return;
    }
    KXObjectBase* s = args[0].pObj;
    AudioPlayParams p;
    if (RValue* v = Own(s, "sound")) p.sound = RValue_ToInt32(v);
    if (RValue* v = Own(s, "priority")) p.priority = RValue_ToReal(v);
    if (RValue* v = Own(s, "loop")) p.loop = RValue_ToBool(v);
    if (RValue* v = Own(s, "gain")) p.gain = RValue_ToReal(v);
    if (RValue* v = Own(s, "offset")) p.offset = RValue_ToReal(v);
    if (RValue* v = Own(s, "pitch")) p.pitch = RValue_ToReal(v);
    // Goes through a signed integer and back to unsigned, which keeps the bit pattern: -1 becomes
    // 0xFFFFFFFF, a mask with all 32 bits set.
    if (RValue* v = Own(s, "listener_mask")) p.listenerMask = static_cast<uint32_t>(RValue_ToInt32(v));
    // A position takes precedence: when the struct has both a position and an emitter, the emitter
    // key is not looked at. The position key alone makes the voice positional, even if its value
    // holds none of the nested keys.
    if (RValue* pos = Own(s, "position"))
    {
        p.kind = 1;
        // Only a struct holds the nested keys; any other value keeps the defaults.
        KXObjectBase* n = pos->Kind() == VALUE_OBJECT ? pos->pObj : nullptr;
        // Writes out only if the key is present, so each coordinate and falloff value keeps its
        // own default independently of the others.
        auto real = [&](const char* key, float& out)
        {
            if (RValue* v = Own(n, key)) out = static_cast<float>(RValue_ToReal(v));
        };
        real("x", p.x);
        real("y", p.y);
        real("z", p.z);
        real("falloff_ref", p.falloffRef);
        real("falloff_max", p.falloffMax);
        real("falloff_fac", p.falloffFactor);
    }
    else if (RValue* v = Own(s, "emitter"))
    {
        p.kind = 2;
        p.emitter = RValue_ToInt32(v);
        // The struct's own mask was already stored in p above; asking for the emitter's mask now
        // would overwrite it, so that happens only when the struct names none.
        if (!Own(s, "listener_mask")) EmitterMask(p);
    }
    SetReal(result, AudioInterface_PlaySound(p));
}

// Generates handlers that differ only in the engine function they call. The argument is converted
// inside the On() branch, so without audio it is not looked at, and result is left as it came in
// either way.
#define SOUND_ACTION(fname, call) \
    BUILTIN(fname) \
    { \
        if (On()) call(I(args, 0)); \
    }
SOUND_ACTION(F_AudioStopSound, Audio_StopSound)
SOUND_ACTION(F_AudioPauseSound, Audio_PauseSound)
SOUND_ACTION(F_AudioResumeSound, Audio_ResumeSound)

BUILTIN(F_AudioStopAll)
{
    if (On()) Audio_StopAll(false);
}
BUILTIN(F_AudioPauseAll)
{
    if (On()) Audio_PauseAll();
}
BUILTIN(F_AudioResumeAll)
{
    if (On()) Audio_ResumeAll();
}
BUILTIN(F_AudioIsPlaying)
{
    // The && binds tighter than the ?:, so without audio the engine is not asked and the answer is
    // 0. The answer is a real 1 or 0, whereas the newer-style queries further down answer with a
    // boolean; scripts that inspect the type can tell them apart.
    SetReal(result, On() && Audio_IsPlaying(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_AudioIsPaused)
{
    SetReal(result, On() && Audio_IsPaused(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_AudioExists)
{
    // Asks for the id with the existence check skipped and errors silenced, since this built-in is
    // a question: an unknown sound should give 0, not stop the script. The id >= 0 test then
    // filters out negative ids before the lookup.
    const int32_t id = SoundArg(args, 0, false, true);
    SetReal(result, id >= 0 && AudioInterface_SoundExists(id) ? 1.0 : 0.0);
}
BUILTIN(F_AudioSoundIsPlayable)
{
    SetReal(result, AudioInterface_SoundExists(I(args, 0)) ? 1.0 : 0.0);
}
BUILTIN(F_AudioGetType)
{
    SetReal(result, On() ? Audio_GetSoundType(I(args, 0)) : -1);
}
BUILTIN(F_AudioGetName)
{
    // Two cases end in a null name, no audio and a sound for which the engine gives none, and both
    // answer with the same "<undefined>" text.
    const char* name = On() ? Audio_GetSoundName(I(args, 0)) : nullptr;
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, name ? name : "<undefined>");
}
BUILTIN(F_AudioSoundLength)
{
    SetReal(result, On() ? Audio_SoundLength(I(args, 0)) : -1.0);
}
BUILTIN(F_AudioSoundGain)
{
    if (On()) Audio_SoundGain(I(args, 0), F(args, 1), I(args, 2));
}
BUILTIN(F_AudioSoundGetGain)
{
    SetReal(result, On() ? Audio_GetSoundGain(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSoundPitch)
{
    if (On()) Audio_SoundPitch(I(args, 0), F(args, 1));
}
BUILTIN(F_AudioSoundGetPitch)
{
    // The fallback is 1, not 0 as for the gain and track position: a script that multiplies by the
    // pitch it reads goes on with an unchanged value.
    SetReal(result, On() ? Audio_GetSoundPitch(I(args, 0)) : 1.0);
}
BUILTIN(F_AudioSoundSetTrackPosition)
{
    if (On()) Audio_SetTrackPosition(I(args, 0), F(args, 1));
}
BUILTIN(F_AudioSoundGetTrackPosition)
{
    SetReal(result, On() ? Audio_GetTrackPosition(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSoundLoop)
{
    if (On()) Audio_SoundLoop(I(args, 0), Arg_GetBool(args, 1));
}
BUILTIN(F_AudioSoundGetLoop)
{
    SetBool(result, On() && Audio_GetSoundLoop(I(args, 0)));
}
BUILTIN(F_AudioSoundLoopStart)
{
    if (On()) Audio_SoundLoopStart(I(args, 0), Arg_GetReal(args, 1));
}
BUILTIN(F_AudioSoundGetLoopStart)
{
    SetReal(result, On() ? Audio_GetSoundLoopStart(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSoundLoopEnd)
{
    if (On()) Audio_SoundLoopEnd(I(args, 0), Arg_GetReal(args, 1));
}
BUILTIN(F_AudioSoundGetLoopEnd)
{
    SetReal(result, On() ? Audio_GetSoundLoopEnd(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSoundSetListenerMask)
{
    if (On()) Audio_SetListenerMask(I(args, 0), Arg_GetUInt32(args, 1));
}
BUILTIN(F_AudioSoundGetListenerMask)
{
    // The unsigned mask is handed out as a signed integer, so a mask with its top bit set reads as
    // a negative number: 0x80000000 comes back as -2147483648. The bits are unchanged, which is
    // what bitwise tests in a script depend on.
    SetInt32(result, On() ? static_cast<int32_t>(Audio_GetListenerMask(I(args, 0))) : 0);
}
BUILTIN(F_AudioSoundGetAudioGroup)
{
    SetInt32(result, On() ? Audio_GetSoundGroup(I(args, 0)) : -1);
}
BUILTIN(F_AudioChannelNum)
{
    if (On()) Audio_ChannelNum(I(args, 0));
}
BUILTIN(F_AudioFalloffSetModel)
{
    if (On()) Audio_FalloffSetModel(I(args, 0));
}
BUILTIN(F_AudioMasterGain)
{
    // The form without a listener index acts on listener 0; audio_set_master_gain below takes the
    // index as its first argument.
    if (On()) Audio_ListenerSetGain(0, static_cast<float>(Arg_GetReal(args, 0)));
}
BUILTIN(F_AudioSetMasterGain)
{
    if (On()) Audio_ListenerSetGain(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)));
}
BUILTIN(F_AudioGetMasterGain)
{
    SetReal(result, On() ? Audio_ListenerGetGain(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSystem)
{
    SetInt32(result, 1);
}
BUILTIN(F_AudioSystemIsAvailable)
{
    SetBool(result, On());
}
BUILTIN(F_AudioSystemIsInitialised)
{
    // Answers true regardless of the audio state, even with -noaudio. A script that wants to know
    // whether sound can really play has to ask audio_system_is_available, which reports On().
    SetBool(result, true);
}

// Generates handlers that only print a notice on the debug console. The text must be a string
// literal, because it is joined to the rest of the message at compile time. With answers true the
// handler also returns false, for the one query in this family; the others leave result untouched.
#define DEPRECATED_MUSIC(fname, text, answers) \
    BUILTIN(fname) \
    { \
        g_pDebugConsole->Output(text " :: deprecated function\n"); \
        if (answers) SetBool(result, false); \
    }
DEPRECATED_MUSIC(F_AudioPlayMusic, "audio_play_music", false)
DEPRECATED_MUSIC(F_AudioStopMusic, "audio_stop_music", false)
DEPRECATED_MUSIC(F_AudioPauseMusic, "audio_pause_music", false)
DEPRECATED_MUSIC(F_AudioResumeMusic, "audio_resume_music", false)
DEPRECATED_MUSIC(F_AudioMusicGain, "audio_music_gain", false)
DEPRECATED_MUSIC(F_AudioMusicIsPlaying, "audio_music_is_playing", true)

// Audio groups.
BUILTIN(F_AudioGroupLoad)
{
    // A false answer has two possible causes here, no audio or a refusal by
    // AudioInterface_GroupLoad, and the script cannot tell them apart from this value.
    SetBool(result, On() && AudioInterface_GroupLoad(I(args, 0)));
}
BUILTIN(F_AudioGroupUnload)
{
    SetBool(result, On() && Audio_GroupUnload(I(args, 0)));
}
BUILTIN(F_AudioGroupIsLoaded)
{
    SetBool(result, On() && Audio_GroupIsLoaded(I(args, 0)));
}
BUILTIN(F_AudioGroupLoadProgress)
{
    SetReal(result, On() ? Audio_GroupLoadProgress(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioGroupName)
{
    RValue_FreeIfRefCounted(&result);
    RValue_SetString(&result, On() ? Audio_GroupName(I(args, 0)) : "<undefined>");
}
BUILTIN(F_AudioGroupStopAll)
{
    if (On()) Audio_GroupStopAll(I(args, 0));
}
BUILTIN(F_AudioGroupSetGain)
{
    if (On()) Audio_GroupSetGain(I(args, 0), F(args, 1), I(args, 2));
}
BUILTIN(F_AudioGroupGetGain)
{
    SetReal(result, On() ? Audio_GroupGetGain(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioGroupGetAssets)
{
    // Without audio the script still gets an array, of length 0, so a loop over the result needs
    // no special case.
    SetIntArray(result, On() ? Audio_GroupSounds(I(args, 0)) : std::vector<int32_t>());
}

// Emitters.
bool EmitterOk(int32_t index)
{
    // Raises the error itself, so callers just stop on false. They test On() first; in the other
    // order a run with -noaudio, where audio_emitter_create answers -1, would raise an error at
    // each emitter call.
    if (Audio_EmitterExists(index)) return true;
    Error_Raise("Audio emitter with index %d does not exist!\n", index);
    return false;
}

BUILTIN(F_AudioEmitterCreate)
{
    SetInt32(result, On() ? Audio_EmitterCreate() : -1);
}
BUILTIN(F_AudioEmitterFree)
{
    if (On() && EmitterOk(I(args, 0))) Audio_EmitterFree(I(args, 0));
}
BUILTIN(F_AudioEmitterExists)
{
    // Asks the engine directly and not through EmitterOk, since a missing emitter is a normal
    // answer here and must not raise an error.
    SetBool(result, On() && Audio_EmitterExists(I(args, 0)));
}
BUILTIN(F_AudioEmitterPosition)
{
    if (On() && EmitterOk(I(args, 0)))
        Audio_EmitterSetPosition(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)),
                                 static_cast<float>(Arg_GetReal(args, 2)), static_cast<float>(Arg_GetReal(args, 3)));
}
BUILTIN(F_AudioEmitterVelocity)
{
    if (On() && EmitterOk(I(args, 0)))
        Audio_EmitterSetVelocity(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)),
                                 static_cast<float>(Arg_GetReal(args, 2)), static_cast<float>(Arg_GetReal(args, 3)));
}
BUILTIN(F_AudioEmitterFalloff)
{
    if (On() && EmitterOk(I(args, 0)))
        Audio_EmitterFalloff(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)),
                             static_cast<float>(Arg_GetReal(args, 2)), static_cast<float>(Arg_GetReal(args, 3)));
}
BUILTIN(F_AudioEmitterGain)
{
    if (On() && EmitterOk(I(args, 0))) Audio_EmitterGain(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)));
}
BUILTIN(F_AudioEmitterPitch)
{
    if (On() && EmitterOk(I(args, 0))) Audio_EmitterPitch(I(args, 0), static_cast<float>(Arg_GetReal(args, 1)));
}
BUILTIN(F_AudioEmitterSetListenerMask)
{
    if (On() && EmitterOk(I(args, 0))) Audio_EmitterSetListenerMask(I(args, 0), Arg_GetUInt32(args, 1));
}

// The getters give their no-audio value after the missing-emitter error.
template <typename G>
void EmitterGet(RValue& result, RValue* args, double fallback, G get)
{
    if (!On() || !EmitterOk(I(args, 0)))
    {
        SetReal(result, fallback);
        return;
    }
    // The lambdas dereference the emitter without a null test. They may do so only because
    // EmitterOk has just confirmed the id, so a new getter should go through this template or
    // repeat that check.
    SetReal(result, get(Audio_GetEmitter(I(args, 0))));
}
BUILTIN(F_AudioEmitterGetX) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->position[0]; }); }
BUILTIN(F_AudioEmitterGetY) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->position[1]; }); }
BUILTIN(F_AudioEmitterGetZ) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->position[2]; }); }
BUILTIN(F_AudioEmitterGetVX) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->velocity[0]; }); }
BUILTIN(F_AudioEmitterGetVY) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->velocity[1]; }); }
BUILTIN(F_AudioEmitterGetVZ) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->velocity[2]; }); }
BUILTIN(F_AudioEmitterGetGain) { EmitterGet(result, args, 0, [](AudioEmitter* e) { return e->gain; }); }
// The only getter of this group whose fallback is 1; the position, velocity and gain getters fall
// back to 0.
BUILTIN(F_AudioEmitterGetPitch) { EmitterGet(result, args, 1, [](AudioEmitter* e) { return e->pitch; }); }
BUILTIN(F_AudioEmitterGetListenerMask)
{
    // Written out by hand because EmitterGet stores its answer as a real, while a mask is returned
    // as an integer. Its fallback is 1, unlike audio_sound_get_listener_mask, which gives 0
    // without audio.
    if (!On() || !EmitterOk(I(args, 0)))
    {
        SetInt32(result, 1);
        return;
    }
    SetInt32(result, static_cast<int32_t>(Audio_GetEmitter(I(args, 0))->listenerMask));
}

// Listeners.
BUILTIN(F_AudioListenerPosition)
{
    // The three calls without an index act on listener 0. Their audio_listener_set_ counterparts
    // below take the listener first, which shifts the coordinates up by one argument.
    if (On()) Audio_ListenerSetPosition(0, F(args, 0), F(args, 1), F(args, 2));
}
BUILTIN(F_AudioListenerVelocity)
{
    if (On()) Audio_ListenerSetVelocity(0, F(args, 0), F(args, 1), F(args, 2));
}
BUILTIN(F_AudioListenerOrientation)
{
    if (On()) Audio_ListenerSetOrientation(0, F(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5));
}
BUILTIN(F_AudioListenerSetPosition)
{
    if (On()) Audio_ListenerSetPosition(I(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_AudioListenerSetVelocity)
{
    if (On()) Audio_ListenerSetVelocity(I(args, 0), F(args, 1), F(args, 2), F(args, 3));
}
BUILTIN(F_AudioListenerSetOrientation)
{
    if (On())
        Audio_ListenerSetOrientation(I(args, 0), F(args, 1), F(args, 2), F(args, 3), F(args, 4), F(args, 5), F(args, 6));
}
BUILTIN(F_AudioListenerGetData)
{
    // Filled only when Audio_ListenerGetData returns 0. On any other return the handler answers -1
    // and leaves before the array is read.
    float v[12];
    if (!On() || Audio_ListenerGetData(I(args, 0), v) != 0)
    {
        SetInt32(result, -1);
        return;
    }
    // The order must match the layout of v: position in 0 to 2, velocity in 3 to 5, look-at in 6
    // to 8, up in 9 to 11. Key i is paired with v[i] below, so swapping two names here would
    // silently mislabel the values.
    static const char* const kKeys[12] = {"x", "y", "z", "vx", "vy", "vz", "lookat_x", "lookat_y", "lookat_z",
                                          "up_x", "up_y", "up_z"};
    std::vector<DSMapArg> entries(12);
    for (int i = 0; i < 12; ++i)
    {
        entries[static_cast<size_t>(i)].key = kKeys[i];
        entries[static_cast<size_t>(i)].number = v[i];
    }
    // Each successful call makes another map and gives its id to the script; nothing here keeps or
    // frees it.
    SetInt32(result, DS_CreateMapFromArgs(entries));
}
BUILTIN(F_AudioGetListenerCount)
{
    SetReal(result, On() ? Audio_ListenerCount() : 0);
}
BUILTIN(F_AudioGetListenerInfo)
{
    const char* name = nullptr;
    uint32_t mask = 0;
    const int32_t index = I(args, 0);
    if (!On() || Audio_ListenerGetInfo(index, &name, &mask) != 0)
    {
        SetReal(result, -1);
        return;
    }
    std::vector<DSMapArg> entries(3);
    entries[0].key = "name";
    entries[0].isString = true;
    // The engine may leave the name null even on success; the entry then holds empty text, because
    // building a std::string from a null pointer is undefined.
    entries[0].text = name ? name : "";
    entries[1].key = "mask";
    entries[1].number = mask;
    entries[2].key = "index";
    entries[2].number = index;
    SetReal(result, DS_CreateMapFromArgs(entries));
}
BUILTIN(F_AudioGetListenerMask)
{
    SetInt32(result, On() ? static_cast<int32_t>(Audio_GetDefaultListenerMask()) : 0);
}
BUILTIN(F_AudioSetListenerMask)
{
    if (On()) Audio_SetDefaultListenerMask(Arg_GetUInt32(args, 0));
}

// Sounds made from buffers, and play queues.
bool CheckRate(const char* who, int32_t rate)
{
    // Both ends are allowed: 8000 and 48000 pass, 7999 and 48001 raise the error.
    if (rate >= 8000 && rate <= 48000) return true;
    Error_Raise("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", who);
    return false;
}

// A script buffer as buffer sounds see it.
struct AudioScriptBuffer
{
    // Borrowed from the script buffer, not owned. It is good only as long as that buffer keeps its
    // storage, so the struct is meant to live for a single handler call.
    const uint8_t* data = nullptr;
    int32_t usedSize = 0;
};

// Raises at most one error, in the order missing, growing, empty. The fields of b are filled
// before the last two tests, so the caller may use them only when the result is true.
bool CheckBuffer(const char* who, int32_t index, AudioScriptBuffer& b)
{
    IBuffer* buffer = Buffer_Get(index);
    if (!buffer)
    {
        Error_Raise("%s: invalid buffer id: %d\n", who, index);
        return false;
    }
    b.data = buffer->Data();
    b.usedSize = buffer->UsedSize();
    if (buffer->Grows())
    {
        Error_Raise("%s: unsupported buffer type (buffer_grow)\n", who);
        return false;
    }
    if (b.usedSize == 0)
    {
        Error_Raise("%s: buffer with index %d is empty\n", who, index);
        return false;
    }
    return true;
}

// offset + length within the used size, counted in 64 bits.
bool Fits(int32_t offset, int32_t length, int32_t used)
{
    // In 32 bits, offset 2147483647 plus length 1 would overflow; here the sum is 2147483648 and
    // is correctly found larger than the used size. A negative length can pass: offset 10 and
    // length -5 give 5, which fits in 100 bytes. The callers therefore test the signs of offset
    // and length themselves.
    return int64_t(offset) + int64_t(length) <= int64_t(used);
}

BUILTIN(F_AudioCreateBufferSound)
{
    if (!On())
    {
        SetRef(result, -1, REFTYPE_SOUND);
        return;
    }
    const int32_t index = I(args, 0), format = I(args, 1), rate = I(args, 2), offset = I(args, 3),
                  length = I(args, 4), channels = I(args, 5);
    // Set before the checks, so that each early return below leaves an invalid sound reference as
    // the answer instead of whatever result held on entry.
    SetRef(result, -1, REFTYPE_SOUND);
    AudioScriptBuffer b;
    if (!CheckBuffer("audio_create_buffer_sound", index, b)) return;
    if (format != 1 && format != 4)
    {
        Error_Raise("audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)\n");
        return;
    }
    if (!CheckRate("audio_create_buffer_sound", rate)) return;
    if (offset < 0)
    {
        Error_Raise("audio_create_buffer_sound: offset cannot be a negative value\n");
        return;
    }
    if (!Fits(offset, length, b.usedSize))
    {
        Error_Raise("audio_create_buffer_sound: not enough data in buffer to create sound with offset %d length %d",
                    offset, length);
        return;
    }
    if (channels < 0 || channels > 2)
    {
        Error_Raise("audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d");
        return;
    }
    // Needed on top of Fits, which accepts a zero or negative length. Because Fits is asked first,
    // a length that is both too large and otherwise valid gets the "not enough data" message.
    if (length <= 0)
    {
        Error_Raise("audio_create_buffer_sound: length must be greater than zero");
        return;
    }
    // Format 1 is passed on as 1 and format 4 as 2, which are the byte sizes of the u8 and s16
    // samples named in the error text above. Other formats have been refused by now, so the
    // two-way choice is enough.
    const int32_t id = Audio_CreateBufferSound(b.data, index, format == 1 ? 1 : 2, rate, offset, length, channels);
    // The reference is taken only when a sound was really made, since a failed creation leaves
    // nothing that could give it back later. audio_free_buffer_sound drops it again.
    if (id >= 0) Audio_BufferRef(index, 1);
    SetRef(result, id, REFTYPE_SOUND);
}

BUILTIN(F_AudioFreeBufferSound)
{
    if (!On())
    {
        SetBool(result, false);
        return;
    }
    // The engine answers with the index of the buffer the sound was made from, or a negative
    // number if it freed nothing. That index is what allows the reference taken at creation to be
    // dropped on the right buffer; after a failure no count may change.
    const int32_t buffer = Audio_FreeBufferSound(I(args, 0));
    if (buffer < 0)
    {
        SetBool(result, false);
        return;
    }
    Audio_BufferRef(buffer, -1);
    SetBool(result, true);
}

BUILTIN(F_AudioCreatePlayQueue)
{
    if (!On())
    {
        SetInt32(result, -1);
        return;
    }
    const int32_t format = I(args, 0), rate = I(args, 1), channels = I(args, 2);
    // As with buffer sounds, the failure value is stored first and replaced only after all checks
    // pass. The checks run in another order here: with several bad arguments the script sees the
    // channels error first, then the rate, then the format.
    SetInt32(result, -1);
    if (channels < 0 || channels > 2)
    {
        Error_Raise("audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d");
        return;
    }
    if (!CheckRate("audio_create_play_queue", rate)) return;
    if (format != 1 && format != 4)
    {
        Error_Raise("audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)");
        return;
    }
    SetInt32(result, Audio_CreatePlayQueue(format == 1 ? 1 : 2, rate, channels, true));
}

BUILTIN(F_AudioFreePlayQueue)
{
    // Registered with a count of 0, yet it reads the queue from the first
    // argument: a call that gives none reads undefined there.
    BUILTIN_ARGS_AT_LEAST(1);
    if (!On())
    {
        SetBool(result, false);
        return;
    }
    const int32_t queue = I(args, 0);
    const AudioSound* sound = Audio_GetSound(queue);
    // Worked out before the free, because afterwards the sound may no longer be found. Ids are
    // split into blocks of AUDIO_ID_SPACE, one per table, so the quotient tells which table an id
    // belongs to; sound is tested for null before isQueue is read. The free below runs whatever
    // the outcome, and exists only decides the answer.
    const bool exists = queue / AUDIO_ID_SPACE == AudioTable_Queue && sound && sound->isQueue;
    Audio_FreePlayQueue(queue);
    AudioInterface_DrainQueueEvents();
    SetBool(result, exists);
}

// Appends part of a script buffer to a play queue. No format, rate or channel count is taken,
// since those were fixed when the queue was created, and the queue id itself is left for
// Audio_QueueSound to judge.
BUILTIN(F_AudioQueueSound)
{
    if (!On())
    {
        SetInt32(result, -1);
        return;
    }
    const int32_t queue = I(args, 0), index = I(args, 1), offset = I(args, 2), length = I(args, 3);
    SetInt32(result, -1);
    AudioScriptBuffer b;
    if (!CheckBuffer("audio_queue_sound", index, b)) return;
    if (offset < 0)
    {
        Error_Raise("audio_queue_sound: offset cannot be a negative value\n");
        return;
    }
    if (!Fits(offset, length, b.usedSize))
    {
        Error_Raise("audio_queue_sound: not enough data in buffer to queue sound with offset %d and length %d", offset,
                    length);
        return;
    }
    if (length <= 0)
    {
        Error_Raise("audio_queue_sound: length must be greater than zero");
        return;
    }
    const int32_t r = Audio_QueueSound(queue, b.data, index, offset, length);
    // Each accepted call takes one more reference, so a buffer queued three times is counted three
    // times. A refused one (-1) must not count, or the buffer would stay marked as in use.
    if (r != -1) Audio_BufferRef(index, 1);
    SetInt32(result, r);
}

// Streams.
BUILTIN(F_AudioCreateStream)
{
    if (!On())
    {
        SetRef(result, -1, REFTYPE_SOUND);
        return;
    }
    const char* name = Arg_GetString(args, 0);
    std::string path;
    // The save area is searched first, so a file the game has saved hides a bundled file of the
    // same name. If neither place has it, path stays empty, and that is the sign for "not found"
    // below.
    if (LoadSave_SaveFileExists(name)) LoadSave_MakeSavePath(name, path);
    else if (LoadSave_BundleFileExists(name)) LoadSave_MakeBundlePath(name, path);
    if (path.empty())
    {
        Error_Raise("audio_create_stream: could not find file '%s'\n", name ? name : "");
        SetRef(result, -1, REFTYPE_SOUND);
        return;
    }
    // Limits what is handed on to 1024 bytes plus the terminating zero that c_str adds; shorter
    // paths pass unchanged.
    if (path.size() > 1024) path.resize(1024);
    SetRef(result, AudioStreams_CreateStream(path.c_str()), REFTYPE_SOUND);
}

BUILTIN(F_AudioDestroyStream)
{
    SetInt32(result, On() ? AudioStreams_DestroyStream(I(args, 0)) : -1);
}

// Recording.
bool Wallpaper(const char* who)
{
    // Returns true when the call must be refused, with the error already raised. The recording
    // handlers test it before On(), so a wallpaper gets the error even when audio is off.
    if (!g_RunnerOptions.wallpaper) return false;
    Error_Raise("Error :: %s invalid in a Live Wallpaper\n", who);
    return true;
}

BUILTIN(F_AudioGetRecorderCount)
{
    // Does not use Wallpaper(): a count of 0 is a proper answer in a wallpaper, so no error is
    // raised.
    SetInt32(result, On() && !g_RunnerOptions.wallpaper ? Audio_RecorderCount() : 0);
}

BUILTIN(F_AudioGetRecorderInfo)
{
    // The result becomes a map reference with index -1 before anything can fail, so the early
    // returns below all hand the script an invalid map of the right reference type.
    RValue_FreeIfRefCounted(&result);
    result.flags = 0;
    result.kind = VALUE_REF;
    RValue_SetRef(&result, -1, REFTYPE_DS_MAP);
    if (Wallpaper("audio_get_recorder_info") || !On()) return;
    const int32_t index = I(args, 0);
    std::string name;
    if (Audio_RecorderInfo(index, name) != 0) return;
    std::vector<DSMapArg> entries(5);
    entries[0].key = "name";
    entries[0].isString = true;
    entries[0].text = name;
    entries[1].key = "index";
    entries[1].number = index;
    // The last three entries are constants, not asked from the device. They suit
    // audio_create_buffer_sound as they stand: format 4 is one of the two it accepts, 16000 lies
    // within the range of CheckRate, and 0 is a valid channels value.
    entries[2].key = "data_format";
    entries[2].number = 4;
    entries[3].key = "sample_rate";
    entries[3].number = 16000;
    entries[4].key = "channels";
    entries[4].number = 0;
    RValue_SetRef(&result, DS_CreateMapFromArgs(entries), REFTYPE_DS_MAP);
}

BUILTIN(F_AudioStartRecording)
{
    // Stored first so that the wallpaper and no-audio exits share one failure value.
    SetInt32(result, -1);
    if (Wallpaper("audio_start_recording") || !On()) return;
    SetInt32(result, Audio_StartRecording(I(args, 0)));
}

BUILTIN(F_AudioStopRecording)
{
    SetInt32(result, -1);
    if (Wallpaper("audio_stop_recording") || !On()) return;
    SetInt32(result, Audio_StopRecording(I(args, 0)));
}

// Sync groups.
BUILTIN(F_AudioCreateSyncGroup)
{
    // The argument counts as true from 1 upwards; 0 and negative numbers give false.
    SetInt32(result, On() ? AudioSync_Create(I(args, 0) >= 1) : -1);
}
BUILTIN(F_AudioDestroySyncGroup)
{
    if (On()) AudioSync_Destroy(I(args, 0));
}
BUILTIN(F_AudioPlayInSyncGroup)
{
    const int32_t group = I(args, 0);
    // The sound is checked before On() is asked, so a reference of another type is examined even
    // without audio, while the existence check is skipped in that case.
    const int32_t sound = SoundArg(args, 1, true, false);
    SetInt32(result, On() ? AudioSync_Add(group, sound) : -1);
}
BUILTIN(F_AudioStartSyncGroup)
{
    if (On()) AudioSync_Play(I(args, 0));
}
BUILTIN(F_AudioPauseSyncGroup)
{
    if (On()) AudioSync_Pause(I(args, 0));
}
BUILTIN(F_AudioResumeSyncGroup)
{
    if (On()) AudioSync_Resume(I(args, 0));
}
BUILTIN(F_AudioStopSyncGroup)
{
    if (On()) AudioSync_Stop(I(args, 0));
}
BUILTIN(F_AudioSyncGroupGetTrackPos)
{
    SetReal(result, On() ? AudioSync_GetPosition(I(args, 0)) : 0.0);
}
BUILTIN(F_AudioSyncGroupIsPlaying)
{
    SetBool(result, On() && AudioSync_IsPlaying(I(args, 0)));
}
BUILTIN(F_AudioSyncGroupIsPaused)
{
    SetBool(result, On() && AudioSync_IsPaused(I(args, 0)));
}
BUILTIN(F_AudioSyncGroupDebug)
{
    const int32_t group = I(args, 0);
    RValue_FreeIfRefCounted(&result);
    result.kind = VALUE_REAL;
    if (!On()) return;
    // The overlay's live state word (the option only seeds it at start-up).
    g_DebugOverlayVisible = group != -1 ? 0x40000020u : 0u;
    AudioSync_SetDebugGroup(group);
}

// Conversions and debugging.
// Buses and effects. A bus argument must be a bus object: any other value is
// refused with an error rather than read as one.
// With no audio the bus and effect results are struct values that refer to
// no object.
AudioBusStruct* BusArg(const char* who, RValue* args, int at)
{
    // The index at counts from 0 but the message counts from 1: for at = 1 the handler reads
    // args[1] and the error speaks of argument 2. Null tells the caller to stop.
    AudioBusStruct* bus = AudioBus_FromValue(&args[at]);
    if (!bus) Error_Raise("%s: argument %d must be a Struct.AudioBus", who, at + 1);
    return bus;
}

BUILTIN(F_AudioEmitterBus)
{
    // The emitter is checked before the bus, so a call with both wrong reports only the emitter.
    if (!On() || !EmitterOk(I(args, 0))) return;
    AudioBusStruct* bus = BusArg("audio_emitter_bus", args, 1);
    if (bus) Audio_EmitterSetBus(I(args, 0), bus->m_busId);
}

BUILTIN(F_AudioEmitterGetBus)
{
    if (!On() || !EmitterOk(I(args, 0)))
    {
        SetStruct(result, nullptr);
        return;
    }
    // The engine stores only a bus id per emitter, so the script object has to be looked up from
    // that id.
    SetStruct(result, AudioInterface_FindBus(Audio_EmitterGetBus(I(args, 0))));
}

BUILTIN(F_AudioBusCreate)
{
    SetStruct(result, On() ? AudioBus_Create() : nullptr);
}

BUILTIN(F_AudioEffectCreate)
{
    // Tested before On(), so a call without arguments is an error even with -noaudio.
    if (argc < 1)
    {
        Error_Raise("audio_effect_create requires at least 1 argument");
        return;
    }
    if (!On())
    {
        SetStruct(result, nullptr);
        return;
    }
    // The second argument is optional, and anything but a struct is treated as if it were not
    // given. The call below passes a script object, unlike the four-argument AudioEffect_Create of
    // AudioEffect.h, which takes plain numbers.
    KXObjectBase* params = nullptr;
    if (argc > 1 && args[1].Kind() == VALUE_OBJECT && args[1].pObj) params = args[1].pObj;
    SetStruct(result, AudioEffect_Create(I(args, 0), params));
}

BUILTIN(F_AudioBusGetEmitters)
{
    // Stays empty without audio or when the argument is not a bus, so after the error the script
    // still receives an array.
    std::vector<int32_t> emitters;
    if (On())
        if (AudioBusStruct* bus = BusArg("audio_bus_get_emitters", args, 0)) emitters = Audio_BusEmitters(bus->m_busId);
    RValueArray* array = Array_Create();
    RValueArray_Resize(array, static_cast<int32_t>(emitters.size()));
    for (size_t i = 0; i < emitters.size(); ++i)
    {
        RValue* item = RValueArray_Item(array, static_cast<int32_t>(i));
        // The items are reals here, while audio_group_get_assets returns integers, which is why
        // SetIntArray is not used.
        item->val = emitters[i];
        item->flags = 0;
        item->kind = VALUE_REAL;
    }
    RValue_FreeIfRefCounted(&result);
    RValue_SetArray(&result, array);
}

BUILTIN(F_AudioBusClearEmitters)
{
    if (!On()) return;
    if (AudioBusStruct* bus = BusArg("audio_bus_clear_emitters", args, 0)) Audio_BusClearEmitters(bus->m_busId);
}

BUILTIN(F_LinToDb)
{
    // Negative infinity is the decibel value of a linear gain of 0, so it agrees with the 0.0 that
    // db_to_lin answers without audio.
    SetReal(result, On() ? Audio_LinearToDecibels(Arg_GetReal(args, 0)) : -std::numeric_limits<double>::infinity());
}
BUILTIN(F_DbToLin)
{
    SetReal(result, On() ? Audio_DecibelsToLinear(Arg_GetReal(args, 0)) : 0.0);
}
BUILTIN(F_AudioDebug)
{
    const bool enable = Arg_GetBool(args, 0);
    if (On()) g_DebugOverlayVisible = enable ? 0x40000010u : 0u;
}
// Each row gives the script name, the handler and its argument count; -1 leaves the count open,
// and those four handlers check argc themselves. The others read args up to their count without
// testing argc, so a handler that starts to read one more argument needs its row changed too.
// audio_free_play_queue is the exception: its row says 0 and the handler guards its single
// argument on its own.
const BuiltinFunctionEntry kBuiltins[] = {
    {"audio_play_sound", F_AudioPlaySound, -1},
    {"audio_play_sound_at", F_AudioPlaySoundAt, -1},
    {"audio_play_sound_on", F_AudioPlaySoundOn, -1},
    {"audio_play_sound_ext", F_AudioPlaySoundExt, 1},
    {"audio_stop_sound", F_AudioStopSound, 1},
    {"audio_pause_sound", F_AudioPauseSound, 1},
    {"audio_resume_sound", F_AudioResumeSound, 1},
    {"audio_stop_all", F_AudioStopAll, 0},
    {"audio_pause_all", F_AudioPauseAll, 0},
    {"audio_resume_all", F_AudioResumeAll, 0},
    {"audio_is_playing", F_AudioIsPlaying, 1},
    {"audio_is_paused", F_AudioIsPaused, 1},
    {"audio_exists", F_AudioExists, 1},
    {"audio_sound_is_playable", F_AudioSoundIsPlayable, 1},
    {"audio_get_type", F_AudioGetType, 1},
    {"audio_get_name", F_AudioGetName, 1},
    {"audio_sound_length", F_AudioSoundLength, 1},
    {"audio_sound_gain", F_AudioSoundGain, 3},
    {"audio_sound_get_gain", F_AudioSoundGetGain, 1},
    {"audio_sound_pitch", F_AudioSoundPitch, 2},
    {"audio_sound_get_pitch", F_AudioSoundGetPitch, 1},
    {"audio_sound_set_track_position", F_AudioSoundSetTrackPosition, 2},
    {"audio_sound_get_track_position", F_AudioSoundGetTrackPosition, 1},
    {"audio_sound_loop", F_AudioSoundLoop, 2},
    {"audio_sound_get_loop", F_AudioSoundGetLoop, 1},
    {"audio_sound_loop_start", F_AudioSoundLoopStart, 2},
    {"audio_sound_get_loop_start", F_AudioSoundGetLoopStart, 1},
    {"audio_sound_loop_end", F_AudioSoundLoopEnd, 2},
    {"audio_sound_get_loop_end", F_AudioSoundGetLoopEnd, 1},
    {"audio_sound_set_listener_mask", F_AudioSoundSetListenerMask, 2},
    {"audio_sound_get_listener_mask", F_AudioSoundGetListenerMask, 1},
    {"audio_sound_get_audio_group", F_AudioSoundGetAudioGroup, 1},
    {"audio_channel_num", F_AudioChannelNum, 1},
    {"audio_falloff_set_model", F_AudioFalloffSetModel, 1},
    {"audio_master_gain", F_AudioMasterGain, 1},
    {"audio_set_master_gain", F_AudioSetMasterGain, 2},
    {"audio_get_master_gain", F_AudioGetMasterGain, 1},
    {"audio_system", F_AudioSystem, 0},
    {"audio_system_is_available", F_AudioSystemIsAvailable, 0},
    {"audio_system_is_initialised", F_AudioSystemIsInitialised, 0},
    {"audio_play_music", F_AudioPlayMusic, 2},
    {"audio_stop_music", F_AudioStopMusic, 0},
    {"audio_pause_music", F_AudioPauseMusic, 0},
    {"audio_resume_music", F_AudioResumeMusic, 0},
    {"audio_music_gain", F_AudioMusicGain, 2},
    {"audio_music_is_playing", F_AudioMusicIsPlaying, 0},
    {"audio_group_load", F_AudioGroupLoad, 1},
    {"audio_group_unload", F_AudioGroupUnload, 1},
    {"audio_group_is_loaded", F_AudioGroupIsLoaded, 1},
    {"audio_group_load_progress", F_AudioGroupLoadProgress, 1},
    {"audio_group_name", F_AudioGroupName, 1},
    {"audio_group_stop_all", F_AudioGroupStopAll, 1},
    {"audio_group_set_gain", F_AudioGroupSetGain, 3},
    {"audio_group_get_gain", F_AudioGroupGetGain, 1},
    {"audio_group_get_assets", F_AudioGroupGetAssets, 1},
    {"audio_emitter_create", F_AudioEmitterCreate, 0},
    {"audio_emitter_free", F_AudioEmitterFree, 1},
    {"audio_emitter_exists", F_AudioEmitterExists, 1},
    {"audio_emitter_position", F_AudioEmitterPosition, 4},
    {"audio_emitter_velocity", F_AudioEmitterVelocity, 4},
    {"audio_emitter_falloff", F_AudioEmitterFalloff, 4},
    {"audio_emitter_gain", F_AudioEmitterGain, 2},
    {"audio_emitter_pitch", F_AudioEmitterPitch, 2},
    {"audio_emitter_get_x", F_AudioEmitterGetX, 1},
    {"audio_emitter_get_y", F_AudioEmitterGetY, 1},
    {"audio_emitter_get_z", F_AudioEmitterGetZ, 1},
    {"audio_emitter_get_vx", F_AudioEmitterGetVX, 1},
    {"audio_emitter_get_vy", F_AudioEmitterGetVY, 1},
    {"audio_emitter_get_vz", F_AudioEmitterGetVZ, 1},
    {"audio_emitter_get_gain", F_AudioEmitterGetGain, 1},
    {"audio_emitter_get_pitch", F_AudioEmitterGetPitch, 1},
    {"audio_emitter_set_listener_mask", F_AudioEmitterSetListenerMask, 2},
    {"audio_emitter_get_listener_mask", F_AudioEmitterGetListenerMask, 1},
    {"audio_emitter_bus", F_AudioEmitterBus, 2},
    {"audio_emitter_get_bus", F_AudioEmitterGetBus, 1},
    {"audio_listener_position", F_AudioListenerPosition, 3},
    {"audio_listener_velocity", F_AudioListenerVelocity, 3},
    {"audio_listener_orientation", F_AudioListenerOrientation, 6},
    {"audio_listener_set_position", F_AudioListenerSetPosition, 4},
    {"audio_listener_set_velocity", F_AudioListenerSetVelocity, 4},
    {"audio_listener_set_orientation", F_AudioListenerSetOrientation, 7},
    {"audio_listener_get_data", F_AudioListenerGetData, 1},
    {"audio_get_listener_count", F_AudioGetListenerCount, 0},
    {"audio_get_listener_info", F_AudioGetListenerInfo, 1},
    {"audio_get_listener_mask", F_AudioGetListenerMask, 0},
    {"audio_set_listener_mask", F_AudioSetListenerMask, 1},
    {"audio_create_buffer_sound", F_AudioCreateBufferSound, 6},
    {"audio_free_buffer_sound", F_AudioFreeBufferSound, 1},
    {"audio_create_play_queue", F_AudioCreatePlayQueue, 3},
    {"audio_free_play_queue", F_AudioFreePlayQueue, 0},
    {"audio_queue_sound", F_AudioQueueSound, 4},
    {"audio_create_stream", F_AudioCreateStream, 1},
    {"audio_destroy_stream", F_AudioDestroyStream, 1},
    {"audio_get_recorder_count", F_AudioGetRecorderCount, 0},
    {"audio_get_recorder_info", F_AudioGetRecorderInfo, 1},
    {"audio_start_recording", F_AudioStartRecording, 1},
    {"audio_stop_recording", F_AudioStopRecording, 1},
    {"audio_create_sync_group", F_AudioCreateSyncGroup, 1},
    {"audio_destroy_sync_group", F_AudioDestroySyncGroup, 1},
    {"audio_play_in_sync_group", F_AudioPlayInSyncGroup, 4},
    {"audio_start_sync_group", F_AudioStartSyncGroup, 1},
    {"audio_pause_sync_group", F_AudioPauseSyncGroup, 1},
    {"audio_resume_sync_group", F_AudioResumeSyncGroup, 1},
    {"audio_stop_sync_group", F_AudioStopSyncGroup, 1},
    {"audio_sync_group_get_track_pos", F_AudioSyncGroupGetTrackPos, 1},
    {"audio_sync_group_is_playing", F_AudioSyncGroupIsPlaying, 1},
    {"audio_sync_group_is_paused", F_AudioSyncGroupIsPaused, 1},
    {"audio_sync_group_debug", F_AudioSyncGroupDebug, 1},
    {"audio_bus_create", F_AudioBusCreate, 0},
    {"audio_effect_create", F_AudioEffectCreate, -1},
    {"audio_bus_get_emitters", F_AudioBusGetEmitters, 1},
    {"audio_bus_clear_emitters", F_AudioBusClearEmitters, 1},
    {"lin_to_db", F_LinToDb, 1},
    {"db_to_lin", F_DbToLin, 1},
    {"audio_debug", F_AudioDebug, 1},
};
} // namespace

// The one function here visible to other source files; the handlers and the table sit in an
// unnamed namespace and are reached only through it. The table has static storage, so pointers to
// its rows stay valid for the whole run.
void Audio_RegisterBuiltins()
{
    Function_AddTable(kBuiltins);
}
