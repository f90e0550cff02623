#include "Files/Base/GameClock.h"

#include "Platform/Timing.h"

GameClock g_GameClock;

double GameClock::GetFPS() const
{
    const double rate = m_framesPerSecond.load();
    if (rate > 0.0) return rate;
    const int64_t delta = m_lastDelta.load();
    return delta >= 1 ? 1'000'000.0 / double(delta) : 30.0;
}

void GameClock::SetFPS(double framesPerSecond)
{
    m_framesPerSecond.store(framesPerSecond);
    Reset();
}

void GameClock::Reset()
{
    m_elapsed.store(0);
    // Without a rate the clock is not read here: the process-wide instance
    // is reset before the microsecond clock has been started.
    m_lastTime.store(m_framesPerSecond.load() > 0.0 ? Timing_GetTime() : 0);
    m_lastDelta.store(0);
    m_paused = 0;
}

void GameClock::Tick()
{
    const double rate = m_framesPerSecond.load();
    const int64_t last = m_lastTime.load();
    int64_t now;
    if (rate > 0.0)
    {
        // Whole microseconds per frame, truncated (16,666 at 60). A vanishing
        // rate saturates, and times wrap rather than overflow.
        const double step = 1'000'000.0 / rate;
        const uint64_t whole = step < 9.2e18 ? uint64_t(step) : uint64_t(INT64_MAX);
        now = int64_t(uint64_t(last) + whole);
    }
    else
    {
        now = Timing_GetTime();
    }
    const int64_t delta = int64_t(uint64_t(now) - uint64_t(last));
    m_lastDelta.store(delta);
    if (!m_paused) m_elapsed.fetch_add(delta);
    m_lastTime.store(now);
}
