// Straight-line and potential-field planning: step the calling instance
// toward a goal, or record the route such stepping would take into a path.
#include "Files/Motion/Motion_Planning.h"

#include "Files/Motion/MotionGrid_Init.h"

#include "Files/Object/Instance.h"
#include "Files/Path/Path.h"
#include "Files/Run/Command_Motion.h"

#include <cmath>

// Moves an instance toward a goal, either straight or by trying headings around the goal's
// direction, and plots routes by running such steps on the instance itself and then putting it
// back. Each step asks Free about its target before moving, so a blocked step leaves the position
// unchanged, and the path loops read that as being stuck. The potential planner is steered by the
// shared g_MotionPotential and by the instance's current direction, which therefore carries over
// from one step to the next.
MotionPotentialSettings g_MotionPotential;

void MotionPlanning_Reset()
{
    g_MotionPotential = MotionPotentialSettings{};
}

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

bool Free(CInstance* self, float x, float y, const MotionObstacles& o)
{
    if (o.object == -3) return o.checkAll ? Command_PlaceEmpty(self, x, y) : Command_PlaceFree(self, x, y);
    return !Command_PlaceMeeting(self, x, y, o.object);
}

// Degrees counter-clockwise from the right while y grows downward, hence the flipped sign: a goal
// 10 right and 10 up gives atan2 -45 and returns 45, 10 right and 10 down returns 315. Equal
// points give 0.
float DirectionTo(float x1, float y1, float x2, float y2)
{
    const float dy = y2 - y1, dx = x2 - x1;
    if (dx == 0) return dy > 0 ? 270.0f : dy < 0 ? 90.0f : 0.0f;
    const float a = std::atan2(dy, dx) / kDegToRad;
    return a <= 0 ? -a : 360 - a;
}

void MoveTo(CInstance* self, float x, float y)
{
    // The direction has to be set first, as it is measured from the old position; after the move
    // both points would coincide and give 0.
    self->SetDirection(DirectionTo(self->m_x, self->m_y, x, y));
    self->SetPosition(x, y);
}

// One straight step; true when the goal lay within the step.
} // namespace

bool MotionPlanning_LinearStep(CInstance* self, float gx, float gy, float step, const MotionObstacles& o)
{
    if (self->m_x == gx && self->m_y == gy) return true;
    const float dx = gx - self->m_x, dy = gy - self->m_y;
    const float d = std::sqrt(dx * dx + dy * dy);
    bool reached = false;
    float tx, ty;
    if (step >= d)
    {
        // Taking the goal's own coordinates, not a computed point, lets the exact comparison at
        // the top succeed on the next call.
        tx = gx;
        ty = gy;
        reached = true;
    }
    else
    {
        // From (0, 0) to (30, 40) with step 10, d is 50 and the target is (6, 8).
        tx = self->m_x + dx * step / d;
        ty = self->m_y + dy * step / d;
    }
    if (Free(self, tx, ty, o)) MoveTo(self, tx, ty);
    return reached;
}

namespace
{

float Wrap(float a)
{
    // fmod keeps the sign of its input, so -30 stays -30 and needs the added 360 to become 330.
    a = std::fmod(a, 360.0f);
    return a < 0 ? a + 360 : a;
}

bool TryDirection(CInstance* self, float direction, float step, const MotionObstacles& o)
{
    float turn = std::fabs(Wrap(direction) - Wrap(self->m_direction));
    // Takes the shorter way round: 350 against 10 differs by 340, which is a turn of 20.
    if (turn > 180) turn = 360 - turn;
    if (turn > g_MotionPotential.maxRotation) return false;
    const float c = std::cos(direction * kDegToRad), s = std::sin(direction * kDegToRad);
    const float ahead = step * g_MotionPotential.lookAhead;
    // Both the look-ahead point and the landing point must be free before anything is set, so a
    // refused try leaves the instance ready for the next direction.
    if (!Free(self, self->m_x + c * ahead, self->m_y - s * ahead, o)) return false;
    const float sx = self->m_x + c * step, sy = self->m_y - s * step;
    if (!Free(self, sx, sy, o)) return false;
    self->SetDirection(direction);
    self->SetPosition(sx, sy);
    return true;
}

// Searches directions ever further from the goal's; turns on the spot when
// none works and that is allowed.
void SearchDirections(CInstance* self, float gx, float gy, float step, const MotionObstacles& o)
{
    const float g = DirectionTo(self->m_x, self->m_y, gx, gy);
    // Facing 0 with the goal at 90 and the default settings, 90 down to 40 exceed the turn limit
    // and 30 is the first heading within it, so the instance curves round over several steps.
    for (float a = 0; a < 180; a += g_MotionPotential.rotationStep)
        if (TryDirection(self, g - a, step, o) || TryDirection(self, g + a, step, o)) return;
    if (g_MotionPotential.rotateOnSpot) self->SetDirection(self->m_direction + g_MotionPotential.maxRotation);
}

} // namespace

bool MotionPlanning_PotentialStep(CInstance* self, float gx, float gy, float step, const MotionObstacles& o)
{
    if (self->m_x == gx && self->m_y == gy) return true;
    const float dx = gx - self->m_x, dy = gy - self->m_y;
    if (std::sqrt(dx * dx + dy * dy) > step)
    {
        SearchDirections(self, gx, gy, step, o);
        return false;
    }
    // Within one step of the goal neither the turn limit nor the look-ahead applies.
    if (Free(self, gx, gy, o)) MoveTo(self, gx, gy);
    return true;
}

namespace
{

// Has no destructor that restores: every exit after the walk has begun must call Restore itself.
struct Remembered
{
    CInstance* self;
    float x, y, direction;
    explicit Remembered(CInstance* s) : self(s), x(s->m_x), y(s->m_y), direction(s->m_direction) {}
    void Restore()
    {
        self->SetPosition(x, y);
        self->SetDirection(direction);
    }
};

// A route needs finite ends: toward a goal or from a place that is not a
// number every step would land on no number, and the walk would never end.
bool Plottable(const CInstance* self, float gx, float gy)
{
    return std::isfinite(gx) && std::isfinite(gy) && std::isfinite(self->m_x) && std::isfinite(self->m_y);
}

void StartRoute(CPath* path, float x, float y)
{
    path->Clear();
    path->SetKind(0);
    path->SetClosed(false);
    path->AddPoint(x, y, 100);
}

} // namespace

bool MotionPlanning_LinearPath(CInstance* self, CPath* path, float gx, float gy, float step,
                               const MotionObstacles& o)
{
    // Written as !(step > 0) so that a NaN step is refused too. The path is still untouched here.
    if (!path || !(step > 0) || !Plottable(self, gx, gy)) return false;
    Remembered keep(self);
    StartRoute(path, self->m_x, self->m_y);
    while (!(self->m_x == gx && self->m_y == gy))
    {
        const float bx = self->m_x, by = self->m_y;
        const bool reached = MotionPlanning_LinearStep(self, gx, gy, step, o);
        if (reached) break;
        // A step that neither arrived nor moved would repeat forever, so the plot fails; the
        // points recorded so far stay in the path.
        if (self->m_x == bx && self->m_y == by)
        {
            keep.Restore();
            return false;
        }
        path->AddPoint(self->m_x, self->m_y, 100);
    }
    path->AddPoint(gx, gy, 100);
    keep.Restore();
    return true;
}

bool MotionPlanning_PotentialPath(CInstance* self, CPath* path, float gx, float gy, float step, float factor,
                                  const MotionObstacles& o)
{
    if (!path || !(factor >= 1) || !(step > 0) || !Plottable(self, gx, gy)) return false;
    Remembered keep(self);
    const float sx = gx - self->m_x, sy = gy - self->m_y;
    // A goal 100 away with factor 4 allows a route of up to 400 before the plot gives up.
    const float longest = factor * std::sqrt(sx * sx + sy * sy);
    StartRoute(path, self->m_x, self->m_y);
    int32_t stuck = 0;
    for (;;)
    {
        if (self->m_x == gx && self->m_y == gy)
            break;
        const float dx = gx - self->m_x, dy = gy - self->m_y;
        if (std::sqrt(dx * dx + dy * dy) <= step)
        {
            if (Free(self, gx, gy, o)) MoveTo(self, gx, gy);
            break;
        }
        const float before = path->GetLength();
        SearchDirections(self, gx, gy, step, o);
        path->AddPoint(self->m_x, self->m_y, 100);
        // Unchanged length means the step only turned or did nothing. Up to 100 such steps in a
        // row are allowed, giving the instance time to turn toward a free heading; the next one
        // fails.
        if (path->GetLength() > longest || (path->GetLength() == before && ++stuck > 100))
        {
            keep.Restore();
            return false;
        }
        if (path->GetLength() != before) stuck = 0;
    }
    path->AddPoint(gx, gy, 100);
    keep.Restore();
    return true;
}
