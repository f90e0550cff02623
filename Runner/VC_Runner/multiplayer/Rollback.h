#pragma once
#include <cstdint>

// Rollback multiplayer: what objects, rooms and variables ask of the session.

// The frame below which pending destroys are carried out: the removal frame,
// or with laterFrame the frame after the current one.
int64_t Rollback_GetRemovalFrame(bool laterFrame);

// The managed-object lock: while it is held, managed instances may not be
// created, changed, destroyed or written (before the game starts, during the
// draw). Holds nest; the reason of the latest hold is the one reported.
void Rollback_EnterReadOnly(const char* reason);
void Rollback_LeaveReadOnly();
int32_t Rollback_ReadOnlyCount();
const char* Rollback_ReadOnlyReason();
// Managed instances may not be made now.
bool Rollback_ManagedCreationForbidden();

class RollbackReadOnlyScope
{
  public:
    explicit RollbackReadOnlyScope(const char* reason) { Rollback_EnterReadOnly(reason); }
    ~RollbackReadOnlyScope() { Rollback_LeaveReadOnly(); }
    RollbackReadOnlyScope(const RollbackReadOnlyScope&) = delete;
    RollbackReadOnlyScope& operator=(const RollbackReadOnlyScope&) = delete;
};
