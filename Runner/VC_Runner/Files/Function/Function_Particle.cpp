// "Particle..": the particle types, systems, emitters and effects.
#include "Files/Function/Families.h"
#include "Files/Particle/Particle_Init.h"

void Particle_RegisterFunctions()
{
    Particle_RegisterBuiltins();
}
