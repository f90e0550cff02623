#pragma once
#include <cstdint>

// Particle start-up and shutdown.
// Entry points of this area that the start-up sequence calls; each does
// nothing until the area is built.

// Pre-start.
void Particle_Reset();
// "Part Create Textures".
void Particle_CreateShapeTextures();
// Particle built-ins ("Particle..").
void Particle_RegisterFunctions();
void Particle_Shutdown();
