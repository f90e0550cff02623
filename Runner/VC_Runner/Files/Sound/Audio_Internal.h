#pragma once
#include <vector>

#include "Files/Sound/Audio_Engine.h"

// The engine core's tables, shared by its source files only.
struct AudioBusManager;

struct AudioEngineState
{
    int32_t sourceCount = 128;
    int32_t voiceLimit = 127;
    std::vector<ALuint> sources;
    std::vector<AudioVoice*> voices;
    std::vector<AudioSound*> sounds[4];
    std::vector<std::string> assetNames; // extension-less, parallel to the asset table
    std::vector<AudioEmitter*> emitters;
    AudioListener* listener = nullptr;
    AudioBusManager* busManager = nullptr;
    int32_t falloffModel = 0;
    uint32_t defaultListenerMask = 1;
    int32_t nextInstanceId = AUDIO_VOICE_ID_BASE;
    bool running = false;
};

AudioEngineState& Audio_State();

// The voice's source id, or 0 without one.
ALuint Audio_VoiceSource(const AudioVoice* voice);
AudioBus* Audio_VoiceBus(const AudioVoice* voice);
// The voice's listeners, on its source and, for a streamed voice, its channel.
void Audio_VoiceSetListenerMask(AudioVoice* voice, uint32_t mask);
// Voice lists of emitters.
void AudioEmitter_AddVoice(AudioEmitter* emitter, AudioVoice* voice);
void AudioEmitter_RemoveVoice(AudioVoice* voice);
