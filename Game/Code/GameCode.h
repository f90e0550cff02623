#pragma once
// The shooter's compiled code as the engine sees it: the link record that
// hands the code table, the name tables and the stack-trace head to the
// engine at start-up. The program's GameCode_Link calls Shooter_Link; tests
// hand Shooter_Link to the headless harness.
#include "Files/Runner/LoadGame.h"

#include <cstdint>

namespace Shooter
{
constexpr int32_t kGlobalVariableCount = 21;
constexpr int32_t kInstanceVariableCount = 21;
constexpr int32_t kCodeCount = 83;
constexpr int32_t kVariableRefCount = 36;
constexpr int32_t kFunctionRefCount = 31;

// Fills every field of the record (the data file is read from disk).
void Link(CodeLinkRecord* record);

// The code table, for tests that check it against the manifest.
const CompiledFunctionEntry* CodeTable();
} // namespace Shooter
