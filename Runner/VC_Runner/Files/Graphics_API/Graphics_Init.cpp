#include "Files/Graphics_API/Graphics_Init.h"

// The device keeps no reset hook of its own to remove here: its objects are
// released and rebuilt by the device code (Graphics_Device.cpp).
void Graphics_RemoveDeviceResetHook() {}
