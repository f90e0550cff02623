#include "Files/Function/Function_Resource.h"

// Families whose handlers live in other areas; the resource registrar calls
// these at their places in its order.

// Stand-in: the timeline built-ins fill this (timeline_exists to
// timeline_max_moment, 9 names).
void Timeline_RegisterResourceBuiltins() {}

// Stand-in: the sequence and animation-curve built-ins fill this
// (sequence_length to sequence_instance_override_object, 33 names, major
// version 2 and later).
void Sequence_RegisterResourceBuiltins() {}

