#pragma once
// The scripted play of a whole run, frame by frame: the story's Enter, the
// tutorial's Enter, Space every 12 frames (which fires, and continues after
// a hit), a little weaving, and at the end Esc twice (restart, then the end
// of the game from the story). The headless test and the windowed program
// run play the same script.
#include <cstdint>
#include <vector>

namespace ShooterTest
{
constexpr int32_t kScriptedFrames = 5005;

// The virtual keys held during frame f (counted from 1).
inline std::vector<int32_t> KeysHeld(int32_t f)
{
    std::vector<int32_t> keys;
    if (f == 5 || f == 120) keys.push_back(13);
    if (f >= 150 && f < 4980 && f % 12 == 0) keys.push_back(32);
    if (f >= 150 && f < 4980)
    {
        const int32_t phase = f % 300;
        if (phase >= 100 && phase < 110) keys.push_back(87); // W
        if (phase >= 200 && phase < 210) keys.push_back(83); // S
    }
    if (f == 4990 || f == 5000) keys.push_back(27);
    return keys;
}
} // namespace ShooterTest
