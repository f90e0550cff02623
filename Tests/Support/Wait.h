#pragma once
// Waiting for what another thread makes true (a mixer, a decoder, a server's
// reply): the condition is polled until it holds, however long a busy host
// takes to run that thread. The ceiling is there only to end a test whose
// condition never comes, and lies far past any slow host's delay.
#include <chrono>
#include <thread>

namespace TestWait
{
inline constexpr std::chrono::seconds kCeiling{60};

// Polls condition() every few milliseconds, calling step() before each poll
// (a tick that hands on what the other thread did); true once it holds,
// false only at the ceiling.
template <typename Condition, typename Step> bool Until(Condition condition, Step step)
{
    const auto deadline = std::chrono::steady_clock::now() + kCeiling;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        step();
    }
    return true;
}

template <typename Condition> bool Until(Condition condition)
{
    return Until(condition, [] {});
}
} // namespace TestWait
