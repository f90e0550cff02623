#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>
#include <vector>

// Timers that call a script function after a period, once, a number of times
// or for ever. They form a tree under three built-in roots (0 real time, 1 game
// time, 2 deferred calls); time enters at the roots once per frame and flows
// down. A parent owns its children. Main thread only.

enum TimeSourceKind : uint32_t
{
    TS_KIND_STATELESS_ROOT = 0,
    TS_KIND_STATEFUL_ROOT = 1,
    TS_KIND_CONFIGURABLE = 2,
    TS_KIND_SELF_DESTRUCTING = 3,
};

enum TimeSourceState : int32_t
{
    TS_STATE_INITIAL = 0,
    TS_STATE_ACTIVE = 1,
    TS_STATE_PAUSED = 2,
    TS_STATE_STOPPED = 3,
};

class CTimeSource
{
  public:
    CTimeSource(uint32_t id, uint32_t kind);
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    virtual void RemoveChild(CTimeSource* child);
    virtual CTimeSource* GetParent() { return this; }
    virtual void AddTime(int64_t microseconds);
    virtual CTimeSource* FindInCallback();
    virtual void MarkForDestroy(bool recursive);

    int64_t m_accumulated = 0;
    std::vector<CTimeSource*> m_children;
    uint32_t m_kind;
    uint32_t m_id;
};

class CStatefulTimeSource : public CTimeSource
{
  public:
    CStatefulTimeSource(uint32_t id, uint32_t kind) : CTimeSource(id, kind) {}
    virtual void Start();

    int32_t m_state = TS_STATE_INITIAL;
};

class TSCallback_GCProxy;

class CConfigurableTimeSource : public CStatefulTimeSource
{
  public:
    CConfigurableTimeSource(CTimeSource* parent);
    ~CConfigurableTimeSource() override;

    void RemoveChild(CTimeSource* child) override;
    CTimeSource* GetParent() override { return m_parent; }
    void AddTime(int64_t microseconds) override;
    CTimeSource* FindInCallback() override;
    void MarkForDestroy(bool recursive) override;
    void Start() override;
    virtual void Expire();

    // Checks every value, then applies them; false (nothing changed) when a
    // check failed and its raise returned.
    bool Configure(double period, uint32_t units, const RValue* callback, const RValue* arguments,
                   int64_t repetitions, uint32_t expiryType);
    // The checks (raises and console warnings) and the changes of Configure.
    static bool Validate(double period, uint32_t units, const RValue* callback, const RValue* arguments,
                         int64_t repetitions, uint32_t expiryType);
    void Apply(double period, uint32_t units, const RValue* callback, const RValue* arguments, int64_t repetitions,
               uint32_t expiryType);

    int64_t m_elapsed = 0;
    int64_t m_period = 1;
    bool m_destroyPending = false;
    CTimeSource* m_parent;
    TSCallback_GCProxy* m_proxy = nullptr;
    RValue m_callback;
    RValueArray* m_argumentCopy = nullptr;
    std::vector<RValue*> m_argumentPointers;
    int32_t m_argumentCount = 0;
    uint32_t m_units = 0;
    int64_t m_repetitions = 1;
    int64_t m_repetitionsRemaining = 0;
    int64_t m_repetitionsCompleted = 0;
    uint32_t m_expiryType = 1;
    bool m_inCallback = false;

  private:
    void ReleaseCallback();
    void ReleaseArguments();
};

class CSelfDestructingTimeSource : public CConfigurableTimeSource
{
  public:
    using CConfigurableTimeSource::CConfigurableTimeSource;
    void Expire() override;
};

// The manager: ids go in and out as 32-bit integers.
void TimeSource_Init();
void TimeSource_Shutdown();
CTimeSource* TimeSource_Find(int32_t id);
int32_t TimeSource_Create(int32_t parent, double period, uint32_t units, const RValue* callback,
                          const RValue* arguments, int64_t repetitions, uint32_t expiryType);
int32_t TimeSource_CallLater(double period, uint32_t units, const RValue* callback, bool repeat);
void TimeSource_CallCancel(int32_t id);
void TimeSource_Destroy(int32_t id);
void TimeSource_DestroyTree(int32_t id);
void TimeSource_Start(int32_t id);
void TimeSource_Pause(int32_t id);
void TimeSource_Resume(int32_t id);
void TimeSource_Stop(int32_t id);
void TimeSource_Reset(int32_t id);
void TimeSource_Reconfigure(int32_t id, double period, uint32_t units, const RValue* callback,
                            const RValue* arguments, int64_t repetitions, uint32_t expiryType);
double TimeSource_GetPeriod(int32_t id);
double TimeSource_GetTimeRemaining(int32_t id);
int64_t TimeSource_GetRepsCompleted(int32_t id);
int64_t TimeSource_GetRepsRemaining(int32_t id);
int32_t TimeSource_GetUnits(int32_t id);
int32_t TimeSource_GetParent(int32_t id);
int32_t TimeSource_GetState(int32_t id);
// The child list, or null when the id is unknown.
const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t id);
bool TimeSource_Exists(int32_t id);
int32_t TimeSource_CountLive();
double TimeSource_BpmToSeconds(double x);
double TimeSource_SecondsToBpm(double x);

// The frame tick: real time for the real-time and deferred-call roots.
void TimeSource_AddRealTime(int64_t microseconds);
// The time-source phase of the update: propagates time and ticks the roots.
void TimeSource_TickRoots(int64_t stepDelta);

// The time-source built-ins, in their family's order.
void TimeSource_RegisterBuiltins();
