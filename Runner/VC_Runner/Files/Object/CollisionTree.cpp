#include "Files/Object/CollisionTree.h"

// No tree yet: instances are never indexed, and queries find nothing.

bool g_CollisionWholeRoom = false;

void CollisionTree_Add(CInstance*) {}
void CollisionTree_MarkMoved(CInstance*) {}
void CollisionTree_Remove(CInstance*) {}
void CollisionTree_Rebuild(bool) {}
void CollisionTree_Reset() {}
void CollisionTree_Destroy() {}
