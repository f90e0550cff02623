// "Physics..": the world, fixture, body and joint built-ins, then the
// liquid-particle and particle-group ones.
#include "Files/Function/Families.h"
#include "Files/Physics/Physics_Init.h"

void Physics_RegisterFunctions()
{
    Physics_RegisterBuiltins();
    PhysicsParticle_RegisterBuiltins();
}
