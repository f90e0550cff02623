#include "multiplayer/Rollback.h"

// Without a session every pending destroy is due and creation is never refused.

int64_t Rollback_GetRemovalFrame(bool laterFrame)
{
    return laterFrame ? 1 : 0;
}

bool Rollback_ManagedCreationForbidden()
{
    return false;
}
