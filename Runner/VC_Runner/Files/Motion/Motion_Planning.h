#pragma once
#include <cstdint>

class CInstance;
class CPath;

// Straight-line and potential-field planning for the calling instance. A step
// moves it toward the goal and answers whether it got there; a path records
// the route such stepping would take, leaves the instance where it was, and
// answers whether the route reaches the goal.

// What a planner steps around: instances of `object`, or with -3 any solid
// instance (any instance at all when `checkAll`).
struct MotionObstacles
{
    int32_t object;
    bool checkAll;
};

// How the potential-field planner turns and looks ahead (mp_potential_settings).
struct MotionPotentialSettings
{
    float maxRotation = 30;
    float rotationStep = 10;
    float lookAhead = 3;
    bool rotateOnSpot = true;
};
extern MotionPotentialSettings g_MotionPotential;

bool MotionPlanning_LinearStep(CInstance* self, float gx, float gy, float step, const MotionObstacles& o);
bool MotionPlanning_PotentialStep(CInstance* self, float gx, float gy, float step, const MotionObstacles& o);
bool MotionPlanning_LinearPath(CInstance* self, CPath* path, float gx, float gy, float step,
                               const MotionObstacles& o);
bool MotionPlanning_PotentialPath(CInstance* self, CPath* path, float gx, float gy, float step, float factor,
                                  const MotionObstacles& o);
