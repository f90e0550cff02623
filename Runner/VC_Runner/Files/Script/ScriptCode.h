#pragma once
#include "Files/Base/RValue.h"

#include <cstdint>

// What scripts use of the code and virtual-machine areas, declared in one
// place. The code area owns CCode, Code_Execute and the VM's argument
// globals; ScriptCode.cpp holds interim definitions (weak, so the code
// area's own replace them) and the three block operations over the
// code-block hooks below, until that area lands.

class CCode;
class CInstance;

// Runs a code block (the code area's single entry; it always reports true).
bool Code_Execute(CInstance* self, CInstance* other, CCode* code, RValue& result, uint32_t passFlag);

// The running function's argument values and count (the VM's).
extern RValue* g_VMArgs;
extern int32_t g_VMArgCount;

// The pending-room code: -1 nothing pending, -100 the game is ending.
extern int32_t PendingRoom;
constexpr int32_t PENDING_ROOM_END_GAME = -100;

// Code-block operations scripts need: a new block for a code index (top bit:
// a constructor), its release, and whether running it would do nothing (a
// compiled entry, or byte code of length 0).
struct ScriptCodeBlockOps
{
    CCode* (*create)(int32_t index) = nullptr;
    void (*destroy)(CCode* code) = nullptr;
    bool (*isEmpty)(const CCode* code) = nullptr;
    bool (*execute)(CInstance* self, CInstance* other, CCode* code, RValue& result,
                    uint32_t passFlag) = nullptr;
};
extern ScriptCodeBlockOps g_ScriptCodeBlockOps;

CCode* ScriptCode_Create(int32_t index);
void ScriptCode_Destroy(CCode* code);
bool ScriptCode_IsEmpty(const CCode* code);
