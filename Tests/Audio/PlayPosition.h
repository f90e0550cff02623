#pragma once
// The position of a sound that the device thread is mixing while the test
// reads it: it moves on in whole blocks, and on a busy host any number of
// them can pass between starting the sound and asking. So the position is
// bounded by what really passed, not held to a fixed tolerance.
#include <gtest/gtest.h>

#include <chrono>

namespace PlayPosition
{
// The blocks a device mixes ahead of the clock; a few of the 512-frame
// blocks it asks the host for.
inline constexpr double kAheadSeconds = 0.05;

// position (seconds) is no less than start, and no more than start plus the
// wall time since `since` and the blocks mixed ahead.
inline ::testing::AssertionResult From(double start, std::chrono::steady_clock::time_point since, double position)
{
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    const double last = start + passed + kAheadSeconds;
    if (position >= start - 1e-4 && position <= last) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "position " << position << " not in [" << start << ", " << last
                                         << "] (" << passed << " s passed)";
}
} // namespace PlayPosition
