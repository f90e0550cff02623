// An instance following its path, one step at a time.
#include "Files/Object/Instance.h"
#include "Files/Path/Path.h"

#include <cmath>

namespace
{
constexpr double kDegrees = 3.14159265358979323846 / 180.0;

// (dx, dy) turned by the orientation (degrees, counter-clockwise on screen)
// and scaled.
void Turn(double dx, double dy, double orientation, double scale, double* outX, double* outY)
{
    const double c = std::cos(orientation * kDegrees), s = std::sin(orientation * kDegrees);
    *outX = (dx * c + dy * s) * scale;
    *outY = (dy * c - dx * s) * scale;
}
} // namespace

bool CInstance::AdaptToPath()
{
    InstancePathTimeline* r = m_pPathTimeline;
    if (!r) return false;
    const CPath* path = Path_Get(r->pathIndex);
    if (!path || path->GetLength() <= 0) return false;

    float x0, y0, f;
    path->GetPosition(r->pathPosition, &x0, &y0, &f); // f: the speed factor here
    const float sp = r->pathSpeed, sc = r->pathScale, o = r->pathOrientation;
    // The end handling sees the overshoot; only the stored position is clamped.
    // A scale of 0 would divide by zero: such a path does not move.
    float p = r->pathPosition + (sc != 0.0f ? f / (sc * 100.0f) * sp / path->GetLength() : 0.0f);
    if (!std::isfinite(p)) p = std::isfinite(r->pathPosition) ? r->pathPosition : 0.0f;
    bool ended = false;
    if (!(p > 0.0f && p < 1.0f))
    {
        ended = sp != 0.0f;
        const bool back = p < 0.0f || (p == 0.0f && sp < 0.0f);
        const bool on = p > 1.0f || (p == 1.0f && sp > 0.0f);
        switch (r->pathEndAction)
        {
        case 0:
            if (back || on)
            {
                p = back ? 0.0f : 1.0f;
                r->pathIndex = -1;
            }
            break;
        case 2:
            if (back || on)
            {
                float fx, fy, lx, ly, s;
                path->GetPosition(0.0f, &fx, &fy, &s);
                path->GetPosition(1.0f, &lx, &ly, &s);
                double mx, my;
                Turn(lx - fx, ly - fy, o, sc, &mx, &my);
                const float sign = back ? -1.0f : 1.0f;
                r->pathOriginX += sign * float(mx);
                r->pathOriginY += sign * float(my);
            }
            [[fallthrough]];
        case 1:
            if (back) p += 1.0f;
            if (on) p -= 1.0f;
            break;
        case 3:
            if (back)
            {
                p = -p;
                r->pathSpeed = std::fabs(sp);
            }
            if (on)
            {
                p = 2.0f - p;
                r->pathSpeed = -std::fabs(sp);
            }
            break;
        default:
            p = 1.0f;
            r->pathIndex = -1;
            break;
        }
    }
    SetPathPosition(p);

    float px, py, s;
    path->GetPosition(r->pathPosition, &px, &py, &s);
    double dx, dy;
    Turn(px - path->GetXAt(0), py - path->GetYAt(0), o, sc, &dx, &dy);
    const float tx = r->pathOriginX + float(dx), ty = r->pathOriginY + float(dy);
    // Facing along the step, then standing still: the path moves it.
    if (m_hspeed != tx - m_x)
    {
        m_hspeed = tx - m_x;
        ComputeSpeedFromComponents();
    }
    if (m_vspeed != ty - m_y)
    {
        m_vspeed = ty - m_y;
        ComputeSpeedFromComponents();
    }
    if (m_speed != 0)
    {
        m_speed = 0;
        ComputeComponentsFromSpeed();
    }
    SetPosition(tx, ty);
    return ended;
}
