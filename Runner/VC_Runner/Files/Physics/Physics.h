#pragma once

// Physics: what other areas ask of the physics world.

// Destroys an instance's physics object (joints, fixtures, body).
void Physics_DestroyObject(void* physicsObject);
