#pragma once
#include <cstdint>

// Particle start-up and shutdown.
// Entry points of this area that start-up, the main loop and room changes call.

// Pre-start.
void Particle_Reset();
// "Part Create Textures".
void Particle_CreateShapeTextures();
// The particle built-ins, in their family's order.
void Particle_RegisterBuiltins();
void Particle_Shutdown();
// Forgets the shape textures and the shape replacement images.
void Particle_FreeShapeTextures();
void Particle_ForgetShapeImages();

// Per step, room start and room end.
void Particle_UpdateSystems();
void Particle_RoomStart();
void Particle_RoomEnd();
// Clears the effect particles (room start).
void Particle_ClearEffects();
// Moves a particle system's layer element to the system's depth.
void ParticleSystem_FollowDepth(int32_t id);
// A particle system made from a particle-system asset for a room layer's
// element; its id, or -1 when none was made.
struct CLayerParticleElement;
int32_t ParticleSystem_CreateFromAsset(int32_t assetIndex, int32_t layerId, CLayerParticleElement* element);
