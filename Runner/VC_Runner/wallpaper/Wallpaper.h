#pragma once
#include "Host/System.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Live-wallpaper mode: the game runs as a desktop wallpaper driven by a host
// program on this machine, over a TCP link on the loopback interface. Frames
// both ways are a 32-bit little-endian byte count and that much UTF-8 JSON.

// Pre-start.
void Wallpaper_StartupHook();
// "Wallpaper Network" (wallpaper mode only): creates the link and connects.
void Wallpaper_ConnectHost();
// The port the link connects to (38183 unless a test or setting changes it);
// takes effect at the next Wallpaper_ConnectHost that creates the link.
void Wallpaper_SetHostPort(int32_t port);
bool Wallpaper_HasHostLink();
// Frames and sends one message: -1 without a connection or for a message
// too large for a frame (more than 65,533 bytes), else the send's result.
int32_t Wallpaper_Send(const char* text, int32_t length);
// One message from the host (config_update, config_reset, connected,
// subscription_data). Malformed messages are dropped with a console line.
void Wallpaper_HandlePacket(const char* text, size_t length);
// The link's poll at the end of the update: the ping every ten seconds
// (connecting again when needed), then every whole frame that arrived; a
// frame cut across polls is completed by the next.
void Wallpaper_PollHost();
// Closes the link and forgets the configuration and subscriptions.
void Wallpaper_Shutdown();
// "Multiplayer..", after the rollback built-ins: wallpaper_set_config and
// wallpaper_set_subscriptions; in wallpaper mode the built-ins that reach the
// network, native libraries or audio capture are then refused.
void Wallpaper_RegisterBuiltins();
void Wallpaper_RefuseBuiltins();
// wallpaper_config and wallpaper_subscription_data, after the rollback variables.
void Wallpaper_RegisterVariables();
// Desktop mouse input for a wallpaper that subscribes to it; from then on
// the frame timer paces the frames (the frame tick's timed waits are off).
void Wallpaper_HookDesktopMouse();
// Arms the frame timer for one frame period (wallpaper mode with the timer made).
void Wallpaper_StartFrameTimer();
bool Wallpaper_FrameTimerActive();
// Waits for the timer, at most 33 ms; true (and the timer armed again) when
// a frame is due.
bool Wallpaper_WaitFrameTimer();

// Whether any part of the wallpaper can be seen.
bool Wallpaper_TestCovered();

// The monitor area the wallpaper covers: "-monitor span" the union of all,
// a valid index that monitor, anything else the primary one.
using HostMonitorArea = HostMonitorRect;
HostMonitorArea Wallpaper_ChooseMonitorArea(const std::vector<HostMonitorArea>& monitors, int32_t primary,
                                            int32_t choice);
HostMonitorArea Wallpaper_GetMonitorArea();
// The frame timer's period in microseconds for the game's rate (taken as a
// whole number of frames a second).
int64_t Wallpaper_FramePeriod(double fps);
