#pragma once
#include <cstdint>
#include <vector>

// The static callback tables of the header go unused here.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// WAV images to AL buffers, and Ogg Vorbis images read through libvorbisfile
// (the reference decoder), from memory or from a file.

struct AudioSound;

// What the WAV parser found. data/size describe the sample bytes, cut to the
// data chunk's block and to whole frames.
struct WavInfo
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint16_t format = 0;
    uint16_t channels = 0;
    uint32_t rate = 0;
    uint16_t bits = 0;
    bool hasFormat = false;
};
// False when the image is not RIFF/WAVE or a chunk header runs off its end.
bool WAV_Parse(const uint8_t* image, uint32_t size, WavInfo& out);
// An AL buffer of the image's samples (not copied: the buffer refers to the
// image), or 0 for anything but PCM with 1 or 2 channels of 8 or 16 bits.
uint32_t WAV_Load(const uint8_t* image, uint32_t size);
uint32_t WAV_CreateBuffer(const void* samples, uint32_t size, uint32_t channels, uint32_t bits, uint32_t rate);

// The read position of an Ogg image in memory.
struct OggMemorySource
{
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    uint32_t position = 0;
};
extern const ov_callbacks g_OggMemoryCallbacks;
const char* Ogg_ErrorText(int32_t code);
// Opens an image; 0 or the decoder's error. Streams with more than two
// channels are refused (OV_EIMPL): the mixer plays mono and stereo only.
int32_t Ogg_OpenMemory(OggVorbis_File& file, OggMemorySource& source);
int32_t Ogg_OpenFile(OggVorbis_File& file, const char* path);
// Interleaved 16-bit little-endian signed samples: bytes read, 0 at the end,
// or a negative error; *section is the link read from.
long Ogg_Read(OggVorbis_File& file, char* out, int bytes, int* section);
// The stream's length in whole milliseconds (each link's frames * 1000 /
// its rate), and a seek to a time in milliseconds.
int64_t Ogg_TimeTotalMs(OggVorbis_File& file);
int Ogg_TimeSeekMs(OggVorbis_File& file, int64_t ms);

// Decodes a whole image to interleaved 16-bit samples. Decoding stops at a
// link whose channel count or rate differs from the first. The result is 0,
// or the first error (open or read); out holds what was decoded.
struct OggDecodeResult
{
    int32_t error = 0;
    int32_t channels = 0;
    int32_t rate = 0;
    int64_t totalFrames = 0; // the stream's own count; -1 when unknown
    int64_t framesDecoded = 0;
};
OggDecodeResult Ogg_DecodeAll(const uint8_t* image, uint32_t size, std::vector<int16_t>& out);

// The sound's length, rate, channels and frame count from its stream.
void Ogg_GetStreamInfo(AudioSound* sound);
