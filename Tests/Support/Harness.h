#pragma once
// A headless engine in the test process: loads a game data file and the
// compiled game's link record as start-up does (without window, graphics or
// job system), enters the main loop's game state with Run_Start, and steps
// frames on a fake clock with no timed wait. Shutdown is the engine's own.
#include "Files/Runner/LoadGame.h"

#include <cstdint>
#include <vector>

namespace Harness
{
using LinkFn = void (*)(CodeLinkRecord* record);

class HeadlessGame
{
  public:
    // The link function fills the record as the game's GameCode_Link would;
    // the data file is handed over in memory through the record.
    HeadlessGame(std::vector<uint8_t> data, LinkFn link);
    ~HeadlessGame();
    HeadlessGame(const HeadlessGame&) = delete;
    HeadlessGame& operator=(const HeadlessGame&) = delete;

    // Loads the game and starts it (first room); false when it failed to load.
    bool Start();
    // Runs up to n frames; stops early once the game is no longer running.
    // Returns the frames run.
    int32_t RunFrames(int32_t n);
    // The fake clock advances by this much per frame (default one 60th of a second).
    int64_t frameMicros = 16667;

  private:
    std::vector<uint8_t> m_data;
    LinkFn m_link;
    bool m_started = false;
};

// The fake clock's reading in microseconds; tests may move it.
int64_t FakeNow();
void SetFakeNow(int64_t micros);
// Installs the fake clock (reads advance it by one microsecond, sleeps by
// their length) and restarts the engine clock on it; Uninstall restores the
// system clock.
void InstallFakeClock();
void UninstallFakeClock();
// The total of the fake sleeps since the clock was installed.
int64_t FakeSlept();
} // namespace Harness
