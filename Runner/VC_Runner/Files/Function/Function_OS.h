#pragma once
#include <cstdint>
#include <string>

// The platform-services family: operating-system, locale, display and
// network questions, URLs, the GUI size, the application-surface switches,
// the clipboard and window handles (the platform's type, version and
// variables are in Files/Runner/OS_Device.h).

std::string OS_GetLanguage();
std::string OS_GetRegion();
bool OS_IsNetworkConnected();
// Dots per inch of the display that holds the window; 96 without one.
double OS_GetDisplayDpiX();
double OS_GetDisplayDpiY();

// The address as handed to the opener: backslashes become "/", and runs of
// slashes shrink to one (to two directly after the scheme's ":").
std::string OS_NormaliseURL(const char* url);
// Opens the address in the user's browser: 0 when the opener was started, 1
// otherwise (with a line on the debug console). Only http, https and mailto
// addresses are opened; OS_OpenURLChecked also lets file addresses through
// for the files url_open finds itself.
int32_t OS_OpenURL(const char* url);
int32_t OS_OpenURLChecked(const char* url, bool allowFile);

// The graphics device's native context (window_device, os_get_info); 0 without one.
uintptr_t OS_GraphicsContext();

// Maps a point by the GUI transform (row-major 4x4, translation in row 3).
void Tolvo_TransformByGUIMatrix(const float m[16], float* x, float* y);

// The platform-services built-ins (os_*, display_*, url_*, the GUI size and
// application-surface switches...), in their family's order.
void OS_RegisterBuiltins();
// clipboard_* and window_handle / window_device, with the miscellaneous family.
void Clipboard_RegisterBuiltins();
