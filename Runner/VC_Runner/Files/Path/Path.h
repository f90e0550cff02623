#pragma once
#include <cstdint>
#include <vector>

class DataReader;

// A list of points that instances can follow: straight (a polyline) or smooth
// (quadratic curves through the midpoints), open or closed. Every change
// recomputes the computed points at once, so they always match the points.
class CPath
{
public:
    struct Point
    {
        float x = 0, y = 0, speed = 0;
    };
    struct ComputedPoint
    {
        float x = 0, y = 0, speed = 0, length = 0;
    };

    // Reads a path record (kind, closed, precision, points); false when the
    // record does not fit.
    bool Load(DataReader& record);
    void Assign(const CPath& other);
    void Clear();
    int32_t AddPoint(float x, float y, float speed);
    void InsertPoint(int32_t i, float x, float y, float speed);
    void ChangePoint(int32_t i, float x, float y, float speed);
    void DeletePoint(int32_t i);
    void Append(const CPath* other);
    Point GetPoint(int32_t i) const;

    int32_t GetCount() const { return int32_t(m_points.size()); }
    int32_t GetKind() const { return m_kind; }
    bool GetClosed() const { return m_closed; }
    int32_t GetPrecision() const { return m_precision; }
    float GetLength() const { return m_length; }
    const std::vector<ComputedPoint>& GetComputed() const { return m_computed; }

    void SetKind(int32_t kind);
    void SetClosed(bool closed);
    void SetPrecision(int32_t precision);
    void Shift(float dx, float dy);
    void Rotate(float angle);
    void Rescale(float sx, float sy);
    void Mirror();
    void Flip();
    void Reverse();

    void GetPosition(float t, float* x, float* y, float* speed) const;
    float GetXAt(float t) const;
    float GetYAt(float t) const;
    float GetSpeedAt(float t) const;

    // The vertices of draw_path: the positions a line strip joins, with the
    // path's start at (x, y) unless absolute (the speed field is unused).
    std::vector<Point> DrawVertices(float x, float y, bool absolute) const;

private:
    void Compute();
    void ComputeSmooth();
    void AddCurveSection(int32_t depth, Point q0, Point q1, Point q2);
    void Emit(const Point& p);
    void GetCentre(float* cx, float* cy) const;
    template <typename F> void TransformAboutCentre(F f);

    std::vector<Point> m_points;
    std::vector<ComputedPoint> m_computed;
    int32_t m_kind = 0;
    bool m_closed = true;
    int32_t m_precision = 4;
    float m_length = 0;
};

// The path table: slots are never reused; a deleted path leaves an empty slot.
void Path_InitTable();
void Path_Reset();
void Path_FreeAll();
bool Path_LoadChunk(const uint8_t* payload, uint32_t size, const uint8_t* base);
bool Path_LoadChunkFrom(DataReader& chunk);
int32_t Path_Add();
int32_t Path_Duplicate(int32_t index);
bool Path_Assign(int32_t destination, int32_t source);
bool Path_Delete(int32_t index);
CPath* Path_Get(int32_t index);
bool Path_Exists(int32_t index);
const char* Path_GetName(int32_t index);
int32_t Path_Find(const char* name);
int32_t Path_Count();
int32_t Path_CountLive();
void Path_GetAssetIds(std::vector<int32_t>& ids);

// Every path by index; a freed slot is null.
extern std::vector<CPath*> g_Paths;

// path_start and path_end ("Game..").
void Path_RegisterStartBuiltins();
// The path table's built-ins, path_exists to path_shift ("Resource..").
void Path_RegisterBuiltins();
