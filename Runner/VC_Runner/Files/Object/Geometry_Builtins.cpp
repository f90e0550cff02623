// The point and rectangle tests of the game family.
#include "Files/Object/Geometry.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Builtin.h"
#include "Files/Code/Function.h"

#include <cmath>

namespace
{
// Reads argument i in single precision, so each test here works on floats: above 16777216
// neighbouring whole coordinates can fall together. The index isn't checked against the number of
// arguments passed.
float A(RValue* args, int i)
{
    return Arg_GetFloat(args, i);
}

BUILTIN(F_PointInRectangle)
{
    SetReal(result, Point_InRectangle(A(args, 0), A(args, 1), A(args, 2), A(args, 3), A(args, 4), A(args, 5)) ? 1 : 0);
}

BUILTIN(F_PointInTriangle)
{
    SetReal(result, Point_InTriangle(A(args, 0), A(args, 1), A(args, 2), A(args, 3), A(args, 4), A(args, 5),
                                     A(args, 6), A(args, 7))
                        ? 1
                        : 0);
}

BUILTIN(F_PointInCircle)
{
    // The distance is compared with the radius itself and the rim counts as inside: point (3, 4)
    // against centre (0, 0) and radius 5 gives 5 <= 5, so 1. A negative radius matches no point.
    const float dx = A(args, 0) - A(args, 2), dy = A(args, 1) - A(args, 3);
    SetReal(result, std::sqrt(dx * dx + dy * dy) <= A(args, 4) ? 1 : 0);
}

BUILTIN(F_RectangleInRectangle)
{
    // The answer goes out as it is, not folded to 1 or 0, so scripts can tell inside (1) from
    // overlapping (2).
    SetReal(result, Rectangle_InRectangle(A(args, 0), A(args, 1), A(args, 2), A(args, 3), A(args, 4), A(args, 5),
                                          A(args, 6), A(args, 7)));
}

BUILTIN(F_RectangleInTriangle)
{
    SetReal(result, Rectangle_InTriangle(A(args, 0), A(args, 1), A(args, 2), A(args, 3), A(args, 4), A(args, 5),
                                         A(args, 6), A(args, 7), A(args, 8), A(args, 9)));
}

BUILTIN(F_RectangleInCircle)
{
    SetReal(result,
            Rectangle_InCircle(A(args, 0), A(args, 1), A(args, 2), A(args, 3), A(args, 4), A(args, 5), A(args, 6)));
}
} // namespace

// The number in each entry equals the count of arguments its handler reads; change both together.
const BuiltinFunctionEntry kGeometryBuiltins[] = {
    {"point_in_rectangle", F_PointInRectangle, 6},
    {"point_in_triangle", F_PointInTriangle, 8},
    {"point_in_circle", F_PointInCircle, 5},
    {"rectangle_in_rectangle", F_RectangleInRectangle, 8},
    {"rectangle_in_triangle", F_RectangleInTriangle, 10},
    {"rectangle_in_circle", F_RectangleInCircle, 7},
};

void Geometry_RegisterBuiltins()
{
    Function_AddTable(kGeometryBuiltins);
}
