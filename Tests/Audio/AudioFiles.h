#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Encoded audio for the sound tests: a WAV image made here, and the Ogg
// Vorbis files of the public corpora (empty when they are absent).
namespace AudioFiles
{
// A RIFF/WAVE image of 16-bit samples.
inline std::vector<uint8_t> Wav(uint16_t channels, uint32_t rate, uint32_t frames)
{
    std::vector<uint8_t> out;
    auto put = [&](uint32_t v, int n)
    {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    const uint32_t bytes = frames * channels * 2;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    put(36 + bytes, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(bytes, 4);
    for (uint32_t i = 0; i < frames * channels; ++i) put(static_cast<uint32_t>(i * 7), 2);
    return out;
}

inline std::vector<uint8_t> CorpusOgg(const char* rel)
{
    const char* root = std::getenv("ORVANE_CORPORA");
    if (!root) return {};
    std::ifstream in(std::filesystem::path(root) / "vorbis" / rel, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
} // namespace AudioFiles
