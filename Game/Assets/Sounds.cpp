/*
 * Renders named effects and tunes as 16-bit samples and packs samples into WAV bytes. Synthesize
 * looks a name up in a table of recipes; the chosen recipe hands a function of time to Render,
 * which evaluates it once per sample in time order. The two music entries reach Render through
 * Tune, which mixes a square-wave lead with a sine bass. EncodeWav does not touch the table and
 * takes samples and rate from its caller.
 */
#include "Sounds.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace Sounds
{
namespace
{
constexpr double kPi = 3.141592653589793;

struct Noise
{
    // Must not be zero, or the xor-shift steps would yield zero forever. The fixed start makes
    // each new Noise repeat the same sequence.
    uint32_t state = 0x9E3779B9u;
    double Next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return (state & 0xFFFF) / 32768.0 - 1.0;
    }
};

// Renders seconds of f(t) (t in seconds, result in -1..1).
std::vector<int16_t> Render(double seconds, const std::function<double(double)>& f)
{
    // A fraction of a sample is dropped: 0.15 s at 22050 is 3307.5, giving 3307 samples.
    std::vector<int16_t> out(size_t(seconds * kRate));
    // Clamping precedes the cast, so an overshooting f saturates at 32000 or -32000 instead of
    // overflowing.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = int16_t(std::clamp(f(double(i) / kRate), -1.0, 1.0) * 32000);
    return out;
}

double Square(double phase)
{
    // phase counts cycles, not radians, so t * 440 sounds at 440 Hz.
    return std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0;
}

double Envelope(double t, double attack, double length)
{
    // With attack 0.005 and length 0.25, t = 0.1275 is halfway down the fall and gives 0.5; past
    // length the result stays 0.
    if (t < attack) return t / attack;
    return std::max(0.0, 1.0 - (t - attack) / (length - attack));
}

double Note(int semitone)
{
    // Semitone 0 is 220 Hz and twelve semitones double it: 12 gives 440, -24 gives 55.
    return 220.0 * std::pow(2.0, semitone / 12.0);
}

// A little tune over a bass line: each note a quarter of a beat.
std::vector<int16_t> Tune(const std::vector<int>& melody, const std::vector<int>& bass, double beat, int repeats)
{
    // With beat 0.5 a step lasts 0.25 s, so 16 melody entries played 4 times fill 16 s.
    const double step = beat / 2;
    const double length = step * double(melody.size()) * repeats;
    return Render(length,
                  [&](double t)
                  {
                      // The melody index wraps each pass and the bass moves on every fourth step,
                      // so neither list may be empty.
                      const size_t i = size_t(t / step) % melody.size();
                      const double local = std::fmod(t, step);
                      const size_t j = size_t(t / (step * 4)) % bass.size();
                      // A negative entry is a rest: the lead goes silent while the bass continues.
                      const double lead = melody[i] < 0 ? 0 : Square(t * Note(melody[i])) * 0.18;
                      const double low = std::sin(2 * kPi * t * Note(bass[j] - 24)) * 0.3;
                      return (lead * Envelope(local, 0.005, step) + low);
                  });
}

const std::map<std::string, std::function<std::vector<int16_t>()>>& Synths()
{
    static const std::map<std::string, std::function<std::vector<int16_t>()>> synths = {
        {"shot",
         [] { return Render(0.15, [](double t) { return Square(t * (1200 - 5000 * t)) * 0.3 * (1 - t / 0.15); }); }},
        {"explosion",
         []
         {
             Noise n;
             double lp = 0;
             return Render(0.6,
                           [&](double t)
                           {
                               // A low-pass filter: lp moves 15% of the way to each noise value
                               // and carries over between calls, so it relies on Render's sample
                               // order.
                               lp += (n.Next() - lp) * 0.15;
                               return lp * 1.6 * std::pow(1 - t / 0.6, 2);
                           });
         }},
        {"pickup",
         []
         {
             return Render(0.3, [](double t)
                           { return Square(t * (t < 0.1 ? 660 : t < 0.2 ? 880 : 1320)) * 0.25 * (1 - t / 0.3); });
         }},
        {"confirm",
         [] { return Render(0.25, [](double t) { return std::sin(2 * kPi * t * (t < 0.12 ? 520 : 780)) * 0.5; }); }},
        {"warning",
         []
         {
             return Render(0.6, [](double t)
                           { return Square(t * (std::fmod(t, 0.3) < 0.15 ? 880 : 660)) * 0.3 * Envelope(t, 0.01, 0.6); });
         }},
        {"boss_destroyed",
         []
         {
             Noise n;
             double lp = 0;
             return Render(2.0,
                           [&](double t)
                           {
                               lp += (n.Next() - lp) * 0.05;
                               return (lp * 2.0 + std::sin(2 * kPi * t * (80 - 30 * t)) * 0.4) * (1 - t / 2.0);
                           });
         }},
        {"game_music",
         [] { return Tune({0, 4, 7, 12, 7, 4, 2, 5, 9, 5, 2, -1, 0, 7, 12, -1}, {0, 5, 7, 0}, 0.5, 4); }},
        {"boss_music",
         [] { return Tune({0, 3, 7, 3, 10, 7, 3, 0, -1, 3, 5, 6, 5, 3, 0, -1}, {0, 0, 8, 7}, 0.4, 4); }},
    };
    return synths;
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    // WAV numbers are little-endian, so the low byte goes first.
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(tag[i]));
}
} // namespace

bool Synthesize(const std::string& synth, std::vector<int16_t>& out)
{
    const auto it = Synths().find(synth);
    if (it == Synths().end()) return false;
    out = it->second();
    return true;
}

std::vector<uint8_t> EncodeWav(const std::vector<int16_t>& samples, int32_t rate)
{
    std::vector<uint8_t> out;
    const uint32_t data = uint32_t(samples.size() * 2);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own 8-byte header: 100 samples make data 200, this field 236
    // and the whole result 244 bytes.
    Put32(out, 36 + data);
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, 1); // PCM
    Put16(out, 1); // mono
    Put32(out, uint32_t(rate));
    Put32(out, uint32_t(rate) * 2);
    Put16(out, 2);
    Put16(out, 16);
    PutTag(out, "data");
    Put32(out, data);
    for (int16_t s : samples)
        Put16(out, uint16_t(s));
    return out;
}
} // namespace Sounds
