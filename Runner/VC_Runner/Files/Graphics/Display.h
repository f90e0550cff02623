#pragma once
#include <cstdint>

// The window once it exists, and the conversion of window positions into room
// positions through the views on screen. Every window-to-room conversion
// (mouse, mouse events, gestures, virtual keys) goes through the ViewMapping
// table, which the frame's view update rewrites before the room is drawn.
// Window changes are requests: they store what is wanted and arm the
// display-reset countdown that the frame tick consumes. Main thread only.

struct ViewMappingSlot
{
    uint8_t active = 0;
    float viewX = 0, viewY = 0, viewW = 0, viewH = 0;
    float portX = 0, portY = 0, portW = 0, portH = 0;
    float angle = 0;
    int32_t surfaceId = -1;
    int32_t cameraId = -1;
};
constexpr int32_t kViewMappingSlots = 32;
struct ViewMapping
{
    ViewMappingSlot slots[kViewMappingSlots];
    int32_t count = 0;
};
extern ViewMapping g_ViewMapping;

// Views.
void Window_SetViewMapping(int32_t slot, float portX, float portY, float portW, float portH, float viewX,
                           float viewY, float viewW, float viewH, float angle, int32_t surfaceId, int32_t cameraId);
void Window_ClearViewMapping(int32_t slot);
void Window_ToRoomThroughView(int32_t slot, float wx, float wy, float* rx, float* ry);
void Window_ToRoom(float wx, float wy, float* rx, float* ry);
int32_t Window_ViewAtPoint(float wx, float wy);
float Window_ViewMouseX(int32_t slot);
float Window_ViewMouseY(int32_t slot);
void Window_RoomToWindow(int32_t slot, float x, float y, int32_t* ox, int32_t* oy);
void Window_GetAppSurfaceRect(int32_t* left, int32_t* top, int32_t* right, int32_t* bottom);
// The letterbox bars around the application surface (0 without keep-aspect
// or while the surface is not in use this frame).
void Window_GetLetterbox(int32_t* barX, int32_t* barY);
// Device 0..9 (0 for any other) in room coordinates; the window position
// when there is no room.
float Window_MouseRoomX(int32_t device);
float Window_MouseRoomY(int32_t device);
int32_t Window_GetMouseWindowX();
int32_t Window_GetMouseWindowY();
void Window_InitDefaults();
// True when the main window holds the keyboard focus.
bool Window_HasFocus();
// The pause event: requested when the main window is deactivated; the step's
// update makes it hold (os_is_paused reads 1) for exactly one step.
void PauseEvent_Request();
void PauseEvent_Update();
bool PauseEvent_IsActive();

// Window state.
void Window_SetCaption(const char* text);
// What the window's creation chose: whether its style is the bordered one,
// and the first cursor constant (0 arrow, -1 none).
void Window_SetCreated(bool bordered, int32_t cursor);
const char* Window_GetCaption();
void Window_SetColour(uint32_t colour);
uint32_t Window_GetColour();
// The colour with its top byte (0xFF), as the clears use it.
uint32_t Window_GetColourWord();
void Window_SetCursor(int32_t constant);
int32_t Window_GetCursor();
// The cursor table index a constant selects (-1: the handle stays as it is).
int32_t Window_CursorIndex(int32_t constant);
void Window_SetFullscreen(bool on);
bool Window_GetFullscreen();
void Window_SetBorder(bool on);
bool Window_HasBorder();
void Window_SetPosition(int32_t x, int32_t y);
void Window_SetSize(int32_t w, int32_t h);
void Window_SetRectangle(int32_t x, int32_t y, int32_t w, int32_t h);
void Window_Center();
void Window_SetMinWidth(int32_t v);
void Window_SetMaxWidth(int32_t v);
void Window_SetMinHeight(int32_t v);
void Window_SetMaxHeight(int32_t v);
int32_t Window_GetWidth();
int32_t Window_GetHeight();
int32_t Window_GetX();
int32_t Window_GetY();
int32_t Window_GetWindowedWidth();
int32_t Window_GetWindowedHeight();
void Window_KeepOnMonitor();
// The monitors a rectangle touches: count records of eight doubles each
// (visible part, then the monitor's rectangle); the caller delete[]s them.
int32_t Window_GetVisibleRects(double left, double top, double right, double bottom, double** out);
