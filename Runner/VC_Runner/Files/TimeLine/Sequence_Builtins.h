#pragma once
#include <cstdint>

// Script values naming sequences, curves and tracks, and the registrars of
// the timeline, sequence and animation-curve built-ins.

struct RValue;
class CSequence;
class CAnimCurve;
class CSequenceBaseTrack;

// A sequence struct, a sequence name, or a sequence index or reference (an
// index outside the table raises the invalid-reference error); null when
// none results.
CSequence* Sequence_FromValue(const RValue* args, int32_t i);
// A curve struct, or a curve index or reference tested against the table.
CAnimCurve* AnimCurve_FromValue(const RValue* args, int32_t i);
// A track struct, or a track id.
CSequenceBaseTrack* SequenceTrack_FromValue(const RValue* args, int32_t i);

void TimeLine_RegisterBuiltins();
// Registers nothing for data files before major version 2.
void Sequence_RegisterBuiltins();
