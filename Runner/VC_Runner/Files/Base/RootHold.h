#pragma once

struct RValue;

// Values held by native code (a native exception in flight, the pending value,
// the unhandled-exception handler, a queued call's callable and argument) are
// invisible to the collector: their objects stay in the root container while
// any such holder refers to them. An object that was there already is left
// there when the last holder lets go, so a holder never takes away a root that
// something else keeps (the method cache, a caller's).
void Root_HoldValue(const RValue& value);
void Root_ReleaseValue(const RValue& value);
// Forgets every hold; the objects may be gone with the game.
void Root_ForgetHeldValues();
