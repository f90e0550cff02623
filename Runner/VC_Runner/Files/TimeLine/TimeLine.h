#pragma once
#include <cstdint>
#include <vector>

// Timelines: assets of moments, each a step number with one piece of code.
// Moment times are kept ascending with no two alike; a timeline's index is
// its slot in the table, and an index stays with its timeline for as long as
// the timeline lives (deleting one empties its slot only).

class CEvent;
class CInstance;
class DataReader;

class CTimeLine
{
  public:
    CTimeLine();
    virtual ~CTimeLine();
    CTimeLine(const CTimeLine&) = delete;
    CTimeLine& operator=(const CTimeLine&) = delete;

    // Reads a timeline record; false (the timeline left empty) on a damaged one.
    bool Load(DataReader& file, uint32_t recordOffset);
    void Clear();
    // Adds a moment running script function f at t; nothing when t has one.
    void AddMomentScript(int32_t t, int32_t function);
    // The moment at exactly t runs script function f from now on.
    void InsertMoment(int32_t t, int32_t function);
    void DeleteMoment(int32_t t);
    // The moment at exactly t, or -1.
    int32_t FindMomentIndex(double t) const;
    // The first moment whose time is not below t (the count when none).
    int32_t FindMoment(double t) const;
    // The last moment whose time is not above t, or -1.
    int32_t FindMomentAtOrBefore(double t) const;
    int32_t GetMomentCount() const { return int32_t(m_times.size()); }
    int32_t GetMomentTime(int32_t index) const;
    // The code of a moment: an owned event, or (function id * 2) + 1; 0 for none.
    uintptr_t GetMomentCode(int32_t index) const;

    CTimeLine* m_self;

  private:
    void ReleaseCode(uintptr_t code);

    std::vector<uintptr_t> m_codes; // CEvent* (even) or script reference (odd)
    std::vector<int32_t> m_times;
};

// The table.
void TimeLine_Init();
bool TimeLine_LoadAll(const uint8_t* payload, uint32_t size, const uint8_t* file);
void TimeLine_Free();
int32_t TimeLine_Add();
bool TimeLine_Delete(int32_t index);
CTimeLine* TimeLine_Get(int32_t index);
bool TimeLine_Exists(int32_t index);
int32_t TimeLine_Count();
int32_t TimeLine_CountUsed();
int32_t TimeLine_FindIndex(const char* name);
void TimeLine_GetIds(std::vector<int32_t>& ids);
