#pragma once

// The collision tree: the spatial index of instances that collision queries
// and the collision pass search.

class CInstance;

void CollisionTree_Add(CInstance* instance);
void CollisionTree_MarkMoved(CInstance* instance);
void CollisionTree_Remove(CInstance* instance);
void CollisionTree_Rebuild(bool resetInterest);
void CollisionTree_Reset();
void CollisionTree_Destroy(); // drops the tree without rebuilding (mass removal)
// Every instance is kept in the tree, whatever its object's collision flags.
extern bool g_CollisionWholeRoom;
