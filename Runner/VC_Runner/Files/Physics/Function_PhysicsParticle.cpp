#include "Files/Physics/Function_PhysicsParticle.h"

// Stand-in: the liquid-particle built-ins register here once the particle layer is built.
void PhysicsParticle_RegisterFunctions() {}
