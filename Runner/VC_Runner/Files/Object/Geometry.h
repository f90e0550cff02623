#pragma once
#include <cstdint>

// Pure geometric questions of the game-functions family: point tests answer
// 1 or 0, rectangle tests 0 (apart), 1 (inside) or 2 (overlapping).
bool Point_InRectangle(float px, float py, float x1, float y1, float x2, float y2);
bool Point_InTriangle(float px, float py, float x1, float y1, float x2, float y2, float x3, float y3);
int32_t Rectangle_InRectangle(float sx1, float sy1, float sx2, float sy2, float dx1, float dy1, float dx2, float dy2);
int32_t Rectangle_InCircle(float sx1, float sy1, float sx2, float sy2, float cx, float cy, float r);
int32_t Rectangle_InTriangle(float sx1, float sy1, float sx2, float sy2, float x1, float y1, float x2, float y2,
                             float x3, float y3);

// point_in_* and rectangle_in_*, in their family's order.
void Geometry_RegisterBuiltins();
