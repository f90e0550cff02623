#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The program's run around the engine: the process command line kept across
// runs, the main loop, the timer resolution, the splash image and the start
// and end of the platform services.

// The process command line as tokens (the program path first). A restart
// replaces it.
const std::vector<std::string>& Win32_GetCommandLine();
void Win32_SetCommandLine(std::vector<std::string> tokens);

// Platform services of a run: clears the pointer slots, turns the memory
// manager's pools on and creates or adopts the shared runner block.
void Win32_StartGdiPlus();
void Win32_ShutdownGdiPlus();

// True when "splash.png" lies in the bundle folder.
bool Win32_HasSplash();
// Shows splash frame i (i >= 0); a negative frame frees the splash.
void Win32_DrawSplash(int32_t frame);

// The timer device's range of periods in milliseconds.
void Win32_GetTimerDeviceCaps(int32_t* minimum, int32_t* maximum);
// Ends a period in force (restoring the sleep margin saved with it); then,
// for period > 0, sets the period clamped to the device's range and lowers
// the sleep margin to at most that many milliseconds.
void Win32_SetSchedulerResolution(int32_t period);
// The period in force, -1 when none.
int32_t Win32_GetSchedulerResolution();

// Live-wallpaper frame pacing: frames run from the main loop here.
void Win32_StartFrameTimer();

// The main loop: while the game runs, keep the pointer slots of the last
// frame, run one frame tick and pump the messages.
void Win32_MainLoop();
