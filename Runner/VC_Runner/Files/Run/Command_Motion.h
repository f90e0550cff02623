#pragma once
#include <cstdint>
#include <vector>

// Place tests and the motion commands behind the move_* built-ins: each
// places the calling instance's mask at a position and asks what it meets.

class CInstance;

// Raises the message when self is no instance (a struct or global scope).
void Command_RequireInstance(CInstance* self, const char* message);
bool Command_IsInstance(CInstance* self);
// Makes every live instance of the room searchable by the tree (queries
// that look beyond the instances with collision interest).
void Command_PrepareQuery();
// The first live instance (other than self) that self placed at (x, y)
// would meet: target -3 any instance, an object index (with descendants) or
// an instance id; solidOnly keeps to solid instances. Null for none. Self's
// position and box are restored afterwards.
CInstance* Command_PlaceHit(CInstance* self, float x, float y, int32_t target, bool solidOnly);
// Whether an instance is selected by a target (-3 all, an object with its
// descendants, an instance id).
bool Command_TargetMatches(const CInstance* instance, int32_t target);
// Every instance of the target that self placed at (x, y) would meet.
void Command_PlaceHits(CInstance* self, float x, float y, int32_t target, std::vector<CInstance*>& out);
bool Command_PlaceFree(CInstance* self, float x, float y);
bool Command_PlaceEmpty(CInstance* self, float x, float y);
bool Command_PlaceMeeting(CInstance* self, float x, float y, int32_t target);

void Command_MoveContact(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveOutside(CInstance* self, float direction, float maxDistance, bool all);
void Command_MoveBounce(CInstance* self, bool advanced, bool all);
void Command_MoveTowardsPoint(CInstance* self, float x, float y, float speed);
void Command_MoveSnap(CInstance* self, float hsnap, float vsnap);

// The motion built-ins (Motion/Motion_Builtins.cpp: move_*, motion_*,
// distance_*, place_*), in their family's order.
void Motion_RegisterPlaceBuiltins();
void Motion_RegisterMoveBuiltins();
