/*
 * Keeps movement paths as editable control points and derives from them a flat list of computed
 * points carrying speed and running distance. The editing methods change the control points and
 * then rebuild that list through Compute, while position queries and drawing read only the derived
 * list. Below the class sits the path table: two parallel vectors, one of owned paths and one of
 * owned names, which must keep the same size and slot order. Loading a chunk builds a complete new
 * table first and swaps it in only when each record was good.
 */
#include "Files/Path/Path.h"

#include "Files/Code/ArgAccess.h"
#include "Files/Code/Error.h"
#include "Files/IO/DataReader.h"
#include "Files/Object/Instance.h"
#include "Files/Runner/LoadGame.h"
#include "Libs/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

std::vector<CPath*> g_Paths;

namespace
{
constexpr float kDegToRad = 3.1415927f / 180.0f;

std::vector<std::string*> g_PathNames;

// Averages the speed along with the position, so speed blends smoothly along a curve just as the
// place does.
CPath::Point Mid(const CPath::Point& a, const CPath::Point& b)
{
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.speed + b.speed) / 2};
}

// Left squared so callers compare against a squared limit without a root; speed plays no part in
// the distance.
float SquaredDistance(const CPath::Point& a, const CPath::Point& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// The caller owns the string. The buffer is ample: nine letters, at most eleven characters of
// number and the terminator make 21 bytes.
std::string* NewPathName(int32_t index)
{
    char text[32];
    std::snprintf(text, sizeof text, "__newpath%d", index);
    return new std::string(text);
}
} // namespace

// The points start at byte 20, twelve bytes each, after the name reference at 0 that
// Path_LoadChunkFrom reads. Nothing in the path changes until the whole size is known to fit: 3
// points need 20 + 36 = 56 bytes.
bool CPath::Load(DataReader& record)
{
    const int32_t kind = record.I32(4);
    const uint32_t closed = record.U32(8);
    const int32_t precision = record.I32(12);
    const uint32_t count = record.Count(16);
    if (!record.ok() || !record.Has(20, size_t(count) * 12)) return false;
    m_kind = kind;
    m_closed = closed != 0;
    m_precision = precision;
    m_points.clear();
    m_points.reserve(count);
    for (uint32_t i = 0; i < count; ++i)
        m_points.push_back({record.F32(20 + i * 12), record.F32(24 + i * 12), record.F32(28 + i * 12)});
    Compute();
    return record.ok();
}

// Copies settings and control points and rebuilds the derived list. The name lives in the table,
// not here, so the destination keeps its own.
void CPath::Assign(const CPath& other)
{
    m_kind = other.m_kind;
    m_closed = other.m_closed;
    m_precision = other.m_precision;
    m_points = other.m_points;
    Compute();
}

// Drops the points but keeps kind, closed flag and precision. Compute is not run, so the derived
// list and the length are reset by hand.
void CPath::Clear()
{
    m_points.clear();
    m_points.shrink_to_fit();
    m_computed.clear();
    m_computed.shrink_to_fit();
    m_length = 0;
}

// Returns the index of the new point, which is the last one.
int32_t CPath::AddPoint(float x, float y, float speed)
{
    m_points.push_back({x, y, speed});
    Compute();
    return GetCount() - 1;
}

// An index equal to the count is allowed and appends; ChangePoint and DeletePoint refuse that same
// index. Out of range does nothing.
void CPath::InsertPoint(int32_t i, float x, float y, float speed)
{
    if (i < 0 || i > GetCount()) return;
    m_points.insert(m_points.begin() + i, Point{x, y, speed});
    Compute();
}

void CPath::ChangePoint(int32_t i, float x, float y, float speed)
{
    if (i < 0 || i >= GetCount()) return;
    m_points[size_t(i)] = {x, y, speed};
    Compute();
}

void CPath::DeletePoint(int32_t i)
{
    if (i < 0 || i >= GetCount()) return;
    m_points.erase(m_points.begin() + i);
    Compute();
}

// Only points are taken over; this path's kind, closed flag and precision stay as they are.
void CPath::Append(const CPath* other)
{
    if (!other || other->m_points.empty()) return;
    const std::vector<Point> copy = other->m_points; // other may be this path
    m_points.insert(m_points.end(), copy.begin(), copy.end());
    Compute();
}

// Out of range gives a point of zeros, which cannot be told from a real point at the origin with
// speed 0.
CPath::Point CPath::GetPoint(int32_t i) const
{
    if (i < 0 || i >= GetCount()) return {};
    return m_points[size_t(i)];
}

void CPath::SetKind(int32_t kind)
{
    // The unsigned cast turns negative numbers into huge ones, so a single comparison rejects both
    // sides: -1 and 2 both become 0, the straight kind.
    m_kind = uint32_t(kind) <= 1 ? kind : 0;
    Compute();
}

void CPath::SetClosed(bool closed)
{
    m_closed = closed;
    Compute();
}

void CPath::SetPrecision(int32_t precision)
{
    // Precision is the halving depth of AddCurveSection. A section yields at most 2^precision - 1
    // points, so 4 gives up to 15 and the limit of 8 up to 255.
    m_precision = std::clamp(precision, 0, 8);
    Compute();
}

void CPath::Shift(float dx, float dy)
{
    for (Point& p : m_points)
    {
        p.x += dx;
        p.y += dy;
    }
    Compute();
}

// The centre of the bounding box, not the average of the points: x values 0, 0 and 10 give 5. An
// empty path gives (0, 0).
void CPath::GetCentre(float* cx, float* cy) const
{
    if (m_points.empty())
    {
        *cx = *cy = 0;
        return;
    }
    float minX = 100000000.0f, minY = 100000000.0f, maxX = -100000000.0f, maxY = -100000000.0f;
    for (const Point& p : m_points)
    {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    *cx = (minX + maxX) / 2;
    *cy = (minY + maxY) / 2;
}

// Hands f each point as an offset from the centre, to change in place, then moves it back. Speeds
// are untouched.
template <typename F> void CPath::TransformAboutCentre(F f)
{
    float cx, cy;
    // Taken once before any point moves; a centre worked out inside the loop would drift as the
    // box changes.
    GetCentre(&cx, &cy);
    for (Point& p : m_points)
    {
        float x = p.x - cx, y = p.y - cy;
        f(x, y);
        p.x = x + cx;
        p.y = y + cy;
    }
    Compute();
}

// The angle is in degrees; 90 turns the offset (1, 0) into (0, -1).
void CPath::Rotate(float angle)
{
    const float c = std::cos(angle * kDegToRad), s = std::sin(angle * kDegToRad);
    TransformAboutCentre(
        [&](float& x, float& y)
        {
            // The new x is held aside because the next line still needs the old one.
            const float nx = c * x + s * y;
            y = c * y - s * x;
            x = nx;
        });
}

void CPath::Rescale(float sx, float sy)
{
    TransformAboutCentre(
        [&](float& x, float& y)
        {
            x *= sx;
            y *= sy;
        });
}

// Negates the x offset: with the centre at 10, a point at 3 goes to 17. Flip does the same for y.
void CPath::Mirror()
{
    TransformAboutCentre([](float& x, float&) { x = -x; });
}

void CPath::Flip()
{
    TransformAboutCentre([](float&, float& y) { y = -y; });
}

// The old last point becomes the start, so on a closed path too position 0 moves to another place.
void CPath::Reverse()
{
    if (m_points.size() < 2) return;
    std::reverse(m_points.begin(), m_points.end());
    Compute();
}

// The running length is left at 0 here; Compute fills it in once the list is complete.
void CPath::Emit(const Point& p)
{
    m_computed.push_back({p.x, p.y, p.speed, 0});
}

// Emits the inside of one quadratic curve in order from q0 to q2, without the two ends. Each round
// finds the curve's middle, recurses into the left half, emits the middle and loops on for the
// right half. The points are passed by value because the loop overwrites them.
void CPath::AddCurveSection(int32_t depth, Point q0, Point q1, Point q2)
{
    while (depth > 0)
    {
        // The curve at its halfway parameter, (q0 + 2*q1 + q2) / 4. For (0,0), (8,0), (8,8) that
        // is (6, 2).
        const Point m = {((q0.x + q1.x) + q1.x + q2.x) * 0.25f, ((q0.y + q1.y) + q1.y + q2.y) * 0.25f,
                         ((q0.speed + q1.speed) + q1.speed + q2.speed) * 0.25f};
        // A half is split further only while its control point lies more than 4 units from the
        // outer end (16 is the square). The left half must be emitted before m to keep the points
        // in travel order.
        if (SquaredDistance(q1, q0) > 16) AddCurveSection(depth - 1, q0, Mid(q0, q1), m);
        Emit(m);
        if (SquaredDistance(q1, q2) <= 16) return;
        // The right half runs from m to q2 with the midpoint of q1 and q2 as control, so q0 has to
        // be replaced first and q2 stays.
        q0 = m;
        q1 = Mid(q1, q2);
        --depth;
    }
}

void CPath::ComputeSmooth()
{
    m_computed.clear();
    const int32_t n = GetCount();
    if (n == 0) return;
    // The curve sections run between midpoints, so an open path needs its real first and last
    // points added to start and end there.
    if (!m_closed) Emit(m_points[0]);
    // Each section uses three points in a row. A closed path wraps round and has n sections; an
    // open one has n - 2, so with one or two points the loop does not run.
    const int32_t last = m_closed ? n - 1 : n - 3;
    for (int32_t i = 0; i <= last; ++i)
    {
        const Point& a = m_points[size_t(i % n)];
        const Point& b = m_points[size_t((i + 1) % n)];
        const Point& c = m_points[size_t((i + 2) % n)];
        AddCurveSection(m_precision, Mid(a, b), b, Mid(b, c));
    }
    if (m_closed)
    {
        // Closes the ring by repeating the first computed point. With precision 0 no section emits
        // anything, and front() on an empty list would be undefined.
        if (!m_computed.empty()) m_computed.push_back(m_computed.front());
    }
    else
        Emit(m_points[size_t(n - 1)]);
}

// Rebuilds the derived list and gives each entry its distance from the start. These distances
// never decrease along the list, which the search in GetPosition relies on.
void CPath::Compute()
{
    if (m_kind == 1)
        ComputeSmooth();
    else
    {
        m_computed.clear();
        for (const Point& p : m_points)
            Emit(p);
        // The repeated first point makes the closing side count: a square of side 10 has length 40
        // closed and 30 open.
        if (m_closed && !m_points.empty()) Emit(m_points[0]);
    }
    m_length = 0;
    for (size_t i = 0; i < m_computed.size(); ++i)
    {
        if (i > 0)
        {
            const float dx = m_computed[i].x - m_computed[i - 1].x, dy = m_computed[i].y - m_computed[i - 1].y;
            m_length += std::sqrt(dx * dx + dy * dy);
        }
        m_computed[i].length = m_length;
    }
}

// Finds the place at fraction t of the length, not of the point count. Without computed points it
// answers (0, 0) with speed 100.
void CPath::GetPosition(float t, float* x, float* y, float* speed) const
{
    *x = 0;
    *y = 0;
    *speed = 100;
    const int32_t count = int32_t(m_computed.size());
    if (count == 0) return;
    t = std::clamp(t, 0.0f, 1.0f);
    const ComputedPoint* p = m_computed.data();
    // A single point or a path of zero length has no segment to interpolate on, so the first point
    // answers.
    if (count == 1 || m_length == 0 || t == 0)
    {
        *x = p[0].x, *y = p[0].y, *speed = p[0].speed;
        return;
    }
    if (t == 1)
    {
        *x = p[count - 1].x, *y = p[count - 1].y, *speed = p[count - 1].speed;
        return;
    }
    // With distances 0, 10 and 30, t = 0.5 looks for 15, which falls in the second segment (d =
    // 20, f = 5), a quarter of the way along it.
    const float l = m_length * t;
    int32_t i = 0;
    // Stopping at count - 2 keeps p[i + 1] inside the list even when rounding brings l up to the
    // full length.
    while (i < count - 2 && l >= p[i + 1].length)
        ++i;
    const float d = p[i + 1].length - p[i].length;
    // Two equal points in a row make a segment of length 0, which must not reach the divisions
    // below.
    if (d == 0)
    {
        *x = p[i].x, *y = p[i].y, *speed = p[i].speed;
        return;
    }
    const float f = l - p[i].length;
    *x = p[i].x + (p[i + 1].x - p[i].x) * f / d;
    *y = p[i].y + (p[i + 1].y - p[i].y) * f / d;
    *speed = p[i].speed + (p[i + 1].speed - p[i].speed) * f / d;
}

float CPath::GetXAt(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return x;
}

float CPath::GetYAt(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return y;
}

float CPath::GetSpeedAt(float t) const
{
    float x, y, s;
    GetPosition(t, &x, &y, &s);
    return s;
}

std::vector<CPath::Point> CPath::DrawVertices(float x, float y, bool absolute) const
{
    std::vector<Point> out;
    // Moves the drawing so that the path's start lands on (x, y); otherwise x and y are added to
    // the path's own coordinates.
    if (!absolute)
    {
        x -= GetXAt(0);
        y -= GetYAt(0);
    }
    // A length past the int32 range (a damaged file's or a script's far
    // point) truncates as the processor does, to a count that draws nothing.
    const int32_t count = NumberText_TruncInt32(std::nearbyint(double(m_length) * 0.25));
    // One step for every 4 units of length, so a length of 2 or less rounds to no steps and
    // nothing is drawn.
    if (count <= 0) return out;
    // The extra vertex of a closed path falls on t = 1 and joins the ring: length 100 gives 25
    // steps and 26 vertices.
    const int32_t vertices = count + (m_closed ? 1 : 0);
    out.reserve(size_t(vertices));
    for (int32_t k = 0; k < vertices; ++k)
    {
        float px, py, s;
        GetPosition(float(k) / float(count), &px, &py, &s);
        out.push_back({px + x, py + y, 0});
    }
    return out;
}

// ---------------------------------------------------------------------------
// The table.

void Path_InitTable()
{
    g_Paths.clear();
    g_PathNames.clear();
}

// Deleted slots hold null, which delete accepts.
void Path_FreeAll()
{
    for (CPath* p : g_Paths)
        delete p;
    for (std::string* n : g_PathNames)
        delete n;
    g_Paths.clear();
    g_Paths.shrink_to_fit();
    g_PathNames.clear();
    g_PathNames.shrink_to_fit();
}

void Path_Reset()
{
    Path_FreeAll();
}

bool Path_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t*)
{
    DataReader r = WAD_ChunkReader(payload, size);
    return Path_LoadChunkFrom(r);
}

bool Path_LoadChunkFrom(DataReader& r)
{
    // A zero entry in the list leaves a null slot, so the paths after it keep their indexes.
    DataReader::List list = r.CountedList(0);
    // Every record is read into new paths before the table changes.
    std::vector<CPath*> paths(list.count, nullptr);
    std::vector<std::string*> names(list.count, nullptr);
    bool ok = r.ok();
    for (uint32_t i = 0; ok && i < list.count; ++i)
        if (uint32_t at = list[i])
        {
            // The fixed 20 bytes are read first because they hold the point count; only then can a
            // second reader cover the whole record.
            DataReader record = r.Record(at, 20);
            const char* name = record.ok() ? r.String(record.U32(0)) : nullptr;
            DataReader whole = r.Record(at, 20 + size_t(record.ok() ? record.Count(16) : 0) * 12);
            auto* path = new CPath();
            // Stored before loading, so the cleanup below also frees a path whose record fails.
            paths[i] = path;
            names[i] = new std::string(name ? name : "");
            ok = record.ok() && whole.ok() && r.ok() && name && path->Load(whole);
        }
    if (!ok)
    {
        for (CPath* p : paths)
            delete p;
        for (std::string* n : names)
            delete n;
        return WAD_ReportDamage("PATH", "bad path entry");
    }
    // The old table goes only now, so a damaged chunk leaves the loaded paths in place.
    Path_FreeAll();
    g_Paths = std::move(paths);
    g_PathNames = std::move(names);
    return true;
}

int32_t Path_Add()
{
    const int32_t index = Path_Count();
    // Both vectors grow together, by half or to ten above the size when half is too little:
    // capacity 0 becomes 10, then 15.
    if (g_Paths.size() == g_Paths.capacity())
    {
        size_t capacity = g_Paths.capacity() * 3 / 2;
        if (capacity < g_Paths.size() + 1) capacity = g_Paths.size() + 10;
        g_Paths.reserve(capacity);
        g_PathNames.reserve(capacity);
    }
    g_Paths.push_back(new CPath());
    g_PathNames.push_back(NewPathName(index));
    return index;
}

// Returns the new index, or -1 when the source slot is empty or out of range. The copy gets a
// fresh generated name.
int32_t Path_Duplicate(int32_t index)
{
    CPath* source = Path_Get(index);
    if (!source) return -1;
    const int32_t fresh = Path_Count();
    auto* path = new CPath();
    path->Assign(*source);
    g_Paths.push_back(path);
    g_PathNames.push_back(NewPathName(fresh));
    return fresh;
}

// An empty destination slot within the table is accepted and filled, but a name freed by
// Path_Delete does not come back, so Path_Find will not find it.
bool Path_Assign(int32_t destination, int32_t source)
{
    CPath* from = Path_Get(source);
    if (!from || destination < 0 || destination >= Path_Count()) return false;
    if (destination == source)
    {
        Error_Raise("ERROR: Can not assign a path to itself!");
        return false;
    }
    // A reference to the slot itself, so a newly made path is stored in the table.
    CPath*& to = g_Paths[size_t(destination)];
    if (!to) to = new CPath();
    to->Assign(*from);
    return true;
}

// Only the contents go; the slots stay in both vectors, so no other path changes index.
bool Path_Delete(int32_t index)
{
    if (!Path_Exists(index)) return false;
    delete g_Paths[size_t(index)];
    g_Paths[size_t(index)] = nullptr;
    delete g_PathNames[size_t(index)];
    g_PathNames[size_t(index)] = nullptr;
    return true;
}

CPath* Path_Get(int32_t index)
{
    return index >= 0 && index < Path_Count() ? g_Paths[size_t(index)] : nullptr;
}

bool Path_Exists(int32_t index)
{
    return Path_Get(index) != nullptr;
}

const char* Path_GetName(int32_t index)
{
    if (!Path_Exists(index) || !g_PathNames[size_t(index)]) return "<undefined>";
    return g_PathNames[size_t(index)]->c_str();
}

// Compares whole names with case, and the lowest index wins among duplicates. The name must not be
// null.
int32_t Path_Find(const char* name)
{
    for (int32_t i = 0; i < Path_Count(); ++i)
        if (g_Paths[size_t(i)] && g_PathNames[size_t(i)] && *g_PathNames[size_t(i)] == name) return i;
    return -1;
}

// Counts slots, deleted ones included, and so is the bound for indexes; Path_CountLive counts the
// paths that exist.
int32_t Path_Count()
{
    return int32_t(g_Paths.size());
}

int32_t Path_CountLive()
{
    return int32_t(std::count_if(g_Paths.begin(), g_Paths.end(), [](const CPath* p) { return p != nullptr; }));
}

// Appends to the caller's list in rising order without clearing it.
void Path_GetAssetIds(std::vector<int32_t>& ids)
{
    for (int32_t i = 0; i < Path_Count(); ++i)
        if (g_Paths[size_t(i)]) ids.push_back(i);
}
