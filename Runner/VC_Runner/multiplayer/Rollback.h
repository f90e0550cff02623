#pragma once
#include <cstdint>

// Rollback multiplayer: what objects and rooms ask of the session.

// The frame below which pending destroys are carried out.
int64_t Rollback_GetRemovalFrame(bool laterFrame);
// Managed instances may not be made now (draw, destroy, before the start event).
bool Rollback_ManagedCreationForbidden();
