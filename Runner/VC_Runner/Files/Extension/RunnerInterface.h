#pragma once
#include <cstddef>

// The table of runtime functions a native extension receives in its
// KXExtensionInitialise: 100 pointer slots in a fixed order, 800 bytes.
constexpr size_t RUNNER_INTERFACE_SLOTS = 100;

struct KXRunnerInterface
{
    void* slots[RUNNER_INTERFACE_SLOTS];
};
static_assert(sizeof(KXRunnerInterface) == 800);

// Fills every slot (null where the runtime has no such service).
void RunnerInterface_Fill(KXRunnerInterface* table);
