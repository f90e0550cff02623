#pragma once
#include "Files/Base/RValue.h"

// Built-ins of other platforms that do nothing here (fixed result, no effect).
void Stub_ReturnMinusOne(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Stub_ReturnZero(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
// These two also print their notice on the debug console at every call.
void Stubs_Win8NotSupported(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);
void Stubs_UWPNotSupported(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args);

// The silent names, registered after the platform services and the video player.
void Stubs_RegisterSilent();
// Stubs_RegisterBuiltins (the win8_* and uwp_* names) is declared with the
// other registrars in Function_Init.h.
