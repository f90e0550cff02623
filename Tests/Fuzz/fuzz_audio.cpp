#include "Files/Sound/Audio_Decode.h"

#include <cstring>
#include <memory>
#include <vector>

// Any bytes handed to the WAV parser and the Ogg Vorbis reader must parse,
// decode or fail cleanly; the sanitizers report any access outside them.
// The first byte picks the reader, so one corpus seeds both.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    const uint8_t pick = data[0];
    ++data;
    --size;
    // An exact-size copy, so a read one byte past the end is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);
    const uint32_t n = static_cast<uint32_t>(size);
    if (pick & 1)
    {
        WavInfo info;
        if (WAV_Parse(copy.get(), n, info) && info.data)
        {
            // The samples must lie inside the image.
            volatile uint8_t sum = 0;
            for (uint32_t i = 0; i < info.size; ++i) sum = sum + info.data[i];
            (void)sum;
        }
    }
    else
    {
        std::vector<int16_t> pcm;
        Ogg_DecodeAll(copy.get(), n, pcm);
    }
    return 0;
}
