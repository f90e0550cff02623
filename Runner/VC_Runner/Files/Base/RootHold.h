#pragma once

struct RValue;

// Values held by native code (a native exception in flight, the pending value,
// the unhandled-exception handler, a queued call's callable and argument) are
// invisible to the collector: each holder holds its object in the root
// container (GC_HoldRoot) until it lets go. Holds nest, so neither another
// holder nor the object's owner loses a root when this one is released.
void Root_HoldValue(const RValue& value);
void Root_ReleaseValue(const RValue& value);
