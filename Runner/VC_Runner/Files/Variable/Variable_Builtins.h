#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// The engine's built-in variables: getters (GV_) and setters (SV_) and the
// registrars that enter them in the built-in table. The registration order
// fixes the variable ids that compiled code and data files use, so a new
// variable goes where its group's list says, never in between.

class CInstance;

// Room, background and view variables, registered by the global registrar
// in two runs: room ... transition_steps, then instance_count ... view_camera.
void Variable_RegisterRoomBuiltins();
void Variable_RegisterRoomStateBuiltins();

// The view variables that the camera and view built-ins share. An index
// outside 0..7 addresses view 0.
bool GV_ViewVisible(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewVisible(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewXport(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewXport(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewYport(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewYport(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewWport(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewWport(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewHport(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewHport(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewSurfaceId(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewSurfaceId(CInstance* self, int32_t arrayIndex, RValue* value);
bool GV_ViewCamera(CInstance* self, int32_t arrayIndex, RValue* out);
bool SV_ViewCamera(CInstance* self, int32_t arrayIndex, RValue* value);

// The font texture page size (font_texture_page_size), read by the font code.
extern int32_t g_FontTexturePageSize;

// Directory texts end in a separator: one is appended to a copy when missing.
void Variable_ReturnDirectory(RValue* out, const char* path);
