#include "TestGame.h"

#include "DataFile/Writer.h"
#include "Files/Base/GC.h"
#include "Files/Base/ObjectModel.h"
#include "Files/Code/Function.h"
#include "Files/Object/Instance.h"

// The compiled game, written the way the game's compiler writes it: every
// function keeps a stack-trace frame with the line of the statement it runs,
// temporaries are values in its own frame, numbers are constant values,
// comparisons go through RValue_Compare, built-ins are called by the ids of
// the game's function references. Built-in instance variables (x, hspeed,
// alarm) have no table entries yet, so the instance's own setters stand in
// for Variable_SetOnObject.
namespace TestGame
{
namespace
{
struct TraceFrame
{
    TraceFrame* previous;
    const char* name;
    int32_t line;
};
TraceFrame* g_TraceHead = nullptr;

// Pushes the frame on entry and pops it however the function is left.
struct Frame
{
    TraceFrame f;
    explicit Frame(const char* name) : f{g_TraceHead, name, 0} { g_TraceHead = &f; }
    ~Frame() { g_TraceHead = f.previous; }
    void Line(int32_t line) { f.line = line; }
};

const RValue kZero{0.0};
const RValue kOne{1.0};
const RValue kNum120{120.0};
const RValue kNum300{300.0};
const RValue kNum600{600.0};
const RValue kNum3{3.0};
const RValue kRoomFirst{double(FIRST)};
const RValue kRoomSecond{double(SECOND)};

FunctionRefEntry g_RefRoomGoto{"room_goto", 0};
FunctionRefEntry g_RefGameEnd{"game_end", 0};
FunctionRefEntry* g_FunctionRefs[] = {&g_RefRoomGoto, &g_RefGameEnd, nullptr};

VariableRefEntry g_VarSteps{"steps", STEPS};
VariableRefEntry g_VarRoomEnds{"roomEnds", ROOM_ENDS};
VariableRefEntry g_VarAlarms{"alarms", ALARMS};
VariableRefEntry g_VarWraps{"wraps", WRAPS};
VariableRefEntry g_VarGameEnded{"gameEnded", GAME_ENDED};
VariableRefEntry* g_VariableRefs[] = {&g_VarSteps, &g_VarRoomEnds, &g_VarAlarms, &g_VarWraps, &g_VarGameEnded,
                                      nullptr};

bool Equal(const RValue& a, const RValue& b)
{
    return RValue_Compare(&a, &b, g_GMLMathEpsilon, false) == 0;
}

void Call(FunctionRefEntry& ref, CInstance* self, CInstance* other, int argc, RValue* args)
{
    RValue result;
    Function_CallByIndex(ref.id, result, self, other, argc, args);
}

// name += 1 on a variable of an object.
void Increment(KXObjectBase* object, int32_t slot)
{
    RValue* v = object->FindOrAddProperty(slot);
    if (v->Kind() == VALUE_UNSET) *v = kZero;
    *v += 1;
}

// tsl_GlobalScript_TestGame: resolves the function references when the
// loader has not (ids are 0 as stored).
void GlobalScript(CInstance*, CInstance*, RValue* result, int, RValue**)
{
    Frame frame("tsl_GlobalScript_TestGame");
    RValue_SetUndefined(result);
    for (FunctionRefEntry** ref = g_FunctionRefs; *ref; ++ref)
        if ((*ref)->id == 0) Function_Find((*ref)->name, &(*ref)->id);
}

// oController Create: steps = 0; roomEnds = 0;
void ControllerCreate(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_oController_Create_0");
    frame.Line(0);
    *self->FindOrAddProperty(STEPS) = kZero;
    frame.Line(1);
    *self->FindOrAddProperty(ROOM_ENDS) = kZero;
}

// oController Step:
//   steps += 1;
//   if (steps == 120) room_goto(rmSecond);
//   if (steps == 300) room_goto(rmFirst);
//   if (steps == 600) game_end(3);
void ControllerStep(CInstance* self, CInstance* other)
{
    Frame frame("tsl_Object_oController_Step_0");
    frame.Line(0);
    Increment(self, STEPS);
    RValue steps = *self->FindOrAddProperty(STEPS);
    frame.Line(1);
    if (Equal(steps, kNum120))
    {
        RValue arg = kRoomSecond;
        Call(g_RefRoomGoto, self, other, 1, &arg);
    }
    frame.Line(2);
    if (Equal(steps, kNum300))
    {
        RValue arg = kRoomFirst;
        Call(g_RefRoomGoto, self, other, 1, &arg);
    }
    frame.Line(3);
    if (Equal(steps, kNum600))
    {
        RValue arg = kNum3;
        Call(g_RefGameEnd, self, other, 1, &arg);
    }
}

// oController Room End: roomEnds += 1;
void ControllerRoomEnd(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_oController_Other_5");
    Increment(self, ROOM_ENDS);
}

// oMover Create: hspeed = 4; alarm[0] = 30; alarms = 0; wraps = 0;
void MoverCreate(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_oMover_Create_0");
    frame.Line(0);
    self->SetHSpeed(4.0f);
    frame.Line(1);
    self->SetAlarm(0, 30);
    frame.Line(2);
    *self->FindOrAddProperty(ALARMS) = kZero;
    frame.Line(3);
    *self->FindOrAddProperty(WRAPS) = kZero;
}

// oMover Alarm 0: alarms += 1; alarm[0] = 30;
void MoverAlarm0(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_oMover_Alarm_0");
    frame.Line(0);
    Increment(self, ALARMS);
    frame.Line(1);
    self->SetAlarm(0, 30);
}

// oMover Outside Room: x = 0; wraps += 1;
void MoverOutside(CInstance* self, CInstance*)
{
    Frame frame("tsl_Object_oMover_Other_0");
    frame.Line(0);
    self->SetPosition(0.0f, self->m_y);
    frame.Line(1);
    Increment(self, WRAPS);
}

// Game end: global.gameEnded = 1;
void GameEndCode(CInstance* self, CInstance*, RValue* result, int, RValue**)
{
    Frame frame("tsl_GlobalScript_GameEnd");
    RValue_SetUndefined(result);
    // Self is the global object.
    if (self) *reinterpret_cast<KXObjectBase*>(self)->FindOrAddProperty(GAME_ENDED) = kOne;
}

template <typename F> void (*Fn(F f))()
{
    return reinterpret_cast<void (*)()>(f);
}

FunctionRefEntry g_Own[7] = {{"tsl_GlobalScript_TestGame", 100000},       {"tsl_Object_oController_Create_0", 100001},
                             {"tsl_Object_oController_Step_0", 100002},   {"tsl_Object_oController_Other_5", 100003},
                             {"tsl_Object_oMover_Create_0", 100004},      {"tsl_Object_oMover_Alarm_0", 100005},
                             {"tsl_Object_oMover_Other_0", 100006}};
FunctionRefEntry g_OwnGameEnd{"tsl_GlobalScript_GameEnd", 100007};

CompiledFunctionEntry g_CodeTable[] = {
    {"tsl_GlobalScript_TestGame", Fn(&GlobalScript), &g_Own[0]},
    {"tsl_Object_oController_Create_0", Fn(&ControllerCreate), &g_Own[1]},
    {"tsl_Object_oController_Step_0", Fn(&ControllerStep), &g_Own[2]},
    {"tsl_Object_oController_Other_5", Fn(&ControllerRoomEnd), &g_Own[3]},
    {"tsl_Object_oMover_Create_0", Fn(&MoverCreate), &g_Own[4]},
    {"tsl_Object_oMover_Alarm_0", Fn(&MoverAlarm0), &g_Own[5]},
    {"tsl_Object_oMover_Other_0", Fn(&MoverOutside), &g_Own[6]},
    {"tsl_GlobalScript_GameEnd", Fn(&GameEndCode), &g_OwnGameEnd},
};
} // namespace

std::vector<uint8_t> Build()
{
    using namespace DataFile;
    Writer w;
    Header h;
    h.projectName = "RunTestGame";
    h.displayName = "Run Test Game";
    h.lastInstanceId = 100010;
    h.roomOrder = {uint32_t(FIRST), uint32_t(SECOND)};
    h.gameSpeed = 60.0f;
    w.AddHeader(h);
    w.AddOptions(OptionsNew{});
    w.StringChunk();
    std::vector<std::optional<ObjectDef>> objects(2);
    objects[CONTROLLER] = ObjectDef{};
    objects[CONTROLLER]->name = "oController";
    objects[CONTROLLER]->persistent = true;
    objects[CONTROLLER]->events = {{0, 0, 1}, {3, 0, 2}, {7, 5, 3}};
    objects[MOVER] = ObjectDef{};
    objects[MOVER]->name = "oMover";
    objects[MOVER]->events = {{0, 0, 4}, {2, 0, 5}, {7, 0, 6}};
    w.AddObjects(objects, 15);

    std::vector<std::optional<RoomDef>> rooms(2);
    rooms[FIRST] = RoomDef{};
    rooms[FIRST]->name = "rmFirst";
    rooms[FIRST]->instances = {{0, 0, CONTROLLER, kControllerId},
                               {100, 50, MOVER, kFirstMoverIds[0]},
                               {300, 100, MOVER, kFirstMoverIds[1]}};
    rooms[SECOND] = RoomDef{};
    rooms[SECOND]->name = "rmSecond";
    rooms[SECOND]->instances = {{600, 200, MOVER, kSecondMoverId}};
    w.AddRooms(rooms);
    w.AddGlobalInit({0});
    w.AddGameEnd({7});
    return w.Build();
}

void Link(CodeLinkRecord* record)
{
    record->data = nullptr;
    record->globalCount = 0;
    record->instanceCount = 0;
    record->functionCount = int32_t(sizeof g_CodeTable / sizeof g_CodeTable[0]);
    record->variables = g_VariableRefs;
    record->functions = g_FunctionRefs;
    record->code = g_CodeTable;
    record->stackHead = reinterpret_cast<StackTraceFrame**>(&g_TraceHead);
}
} // namespace TestGame
