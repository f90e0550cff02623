#pragma once
// The shooter's sounds, synthesised by this program: every synth is a
// deterministic function of its name, so the same build always packs the
// same samples.
#include <cstdint>
#include <string>
#include <vector>

namespace Sounds
{
constexpr int32_t kRate = 22050;

// Mono 16-bit samples at kRate; false for an unknown synth.
bool Synthesize(const std::string& synth, std::vector<int16_t>& out);
// A RIFF WAVE file of mono 16-bit samples.
std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int32_t rate);
} // namespace Sounds
