/*
 * Holds the current read-only depth and its latest reason: entering raises the count, leaving
 * lowers it but not below zero, and managed creation is forbidden while it is above zero.
 */
#include "multiplayer/Rollback.h"

#include "Files/Run/Run_Main.h"

namespace
{
int32_t g_ReadOnlyCount = 0;
const char* g_ReadOnlyReason = "";
} // namespace

int64_t Rollback_GetRemovalFrame(bool laterFrame)
{
    return laterFrame ? Run_GetCurrentFrame() + 1 : Run_GetRemovalFrame();
}

void Rollback_EnterReadOnly(const char* reason)
{
    ++g_ReadOnlyCount;
    // Keeps the bare pointer, so the text must outlive the hold; leaving does not clear it.
    g_ReadOnlyReason = reason ? reason : "";
}

void Rollback_LeaveReadOnly()
{
    if (g_ReadOnlyCount > 0) --g_ReadOnlyCount;
}

int32_t Rollback_ReadOnlyCount()
{
    return g_ReadOnlyCount;
}

const char* Rollback_ReadOnlyReason()
{
    return g_ReadOnlyReason;
}

bool Rollback_ManagedCreationForbidden()
{
    return g_ReadOnlyCount > 0;
}
