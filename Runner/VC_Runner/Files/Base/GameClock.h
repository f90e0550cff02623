#pragma once
#include <atomic>
#include <cstdint>

// The clock that sets the game's pace. With a target rate every tick advances
// game time by one fixed frame step, however long the frame really took;
// without one (rate 0 or less) it follows the microsecond clock. All times are
// microseconds. The tick runs on the main thread; other threads read the rate.
class GameClock
{
  public:
    GameClock() { Reset(); }

    // The set rate when above 0; else the rate measured over the last tick;
    // 30 before anything was measured.
    double GetFPS() const;
    // Stores the rate and restarts the clock.
    void SetFPS(double framesPerSecond);
    // The rate set by SetFPS (0 or less: none).
    double GetTargetFPS() const { return m_framesPerSecond.load(); }
    void Reset();
    void Tick();

    int64_t GetElapsed() const { return m_elapsed.load(); }
    int64_t GetLastDelta() const { return m_lastDelta.load(); }

  private:
    std::atomic<int64_t> m_elapsed{0};
    std::atomic<int64_t> m_lastTime{0};
    uint8_t m_paused = 0; // while set, ticks add nothing to elapsed
    std::atomic<double> m_framesPerSecond{0.0};
    std::atomic<int64_t> m_lastDelta{0};
};

// The game speed: set from the data file's header, by game_set_speed and by
// room_speed, ticked once per frame.
extern GameClock g_GameClock;
