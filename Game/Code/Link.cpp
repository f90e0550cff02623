// The link record: the name tables the engine resolves while it loads the
// data file, and the code table whose order is the data file's code indices.
#include "Compiled.h"

#include <iterator>

namespace Shooter
{
#define SHOOTER_DECLARE_S(name)                                                                              \
    void name(CInstance* self, CInstance* other, RValue* result, int argc, RValue** args);
#define SHOOTER_DECLARE_E(name) void name(CInstance* self, CInstance* other);
#define SHOOTER_DECLARE(kind, name) SHOOTER_DECLARE_##kind(name)
ASSETS_CODE_TABLE(SHOOTER_DECLARE)

namespace Var
{
#define SHOOTER_DEFINE_VAR(name) VariableRefEntry name{#name, -1};
SHOOTER_GAME_VARIABLES(SHOOTER_DEFINE_VAR)
SHOOTER_BUILTIN_VARIABLES(SHOOTER_DEFINE_VAR)
} // namespace Var

namespace Fn
{
#define SHOOTER_DEFINE_FN(name) FunctionRefEntry name{#name, 0};
#define SHOOTER_DEFINE_NAMED_FN(name, text) FunctionRefEntry name{text, 0};
SHOOTER_FUNCTIONS(SHOOTER_DEFINE_FN, SHOOTER_DEFINE_NAMED_FN)
} // namespace Fn

namespace
{
#define SHOOTER_VAR_REF(name) &Var::name,
VariableRefEntry* g_VariableRefs[] = {SHOOTER_GAME_VARIABLES(SHOOTER_VAR_REF)
                                          SHOOTER_BUILTIN_VARIABLES(SHOOTER_VAR_REF) nullptr};

#define SHOOTER_FN_REF(name, ...) &Fn::name,
FunctionRefEntry* g_FunctionRefs[] = {SHOOTER_FUNCTIONS(SHOOTER_FN_REF, SHOOTER_FN_REF) nullptr};

// Each function's own reference: its name and, as stored, 100000 + its index.
#define SHOOTER_OWN_REF(kind, name) FunctionRefEntry{#name, 0},
FunctionRefEntry g_OwnRefs[] = {ASSETS_CODE_TABLE(SHOOTER_OWN_REF)};

#define SHOOTER_ENTRY(kind, name) CompiledFunctionEntry{#name, reinterpret_cast<void (*)()>(&name), nullptr},
CompiledFunctionEntry g_CodeTable[] = {ASSETS_CODE_TABLE(SHOOTER_ENTRY)};

// Every code index the game names is a number in the data file; the ones the
// code must agree on are checked here as well as by the tests.
static_assert(std::size(Assets::kPowMeterSegments) == 6);
static_assert(Assets::kPowMeterSegments[0] == 100022 && Assets::kPowMeterSegments[5] == 100027);
static_assert(Assets::OBJ_BasicEnemy == 0 && Assets::OBJ_objWarningTest == 4 &&
              Assets::OBJ_objExplosion == 5 && Assets::OBJ_objEnding == 6 && Assets::OBJ_objPow == 7 &&
              Assets::OBJ_objBasicShot == 12 && Assets::OBJ_objShip == 14 && Assets::OBJ_objBoss == 21 &&
              Assets::OBJ_objBossDestroyed == 22);
static_assert(Assets::ROOM_rmGame == 2);
// The loader keeps the data file's own variable counts when the record's are 0.
static_assert(kGameVariableCount > 0);

struct TablesInit
{
    TablesInit()
    {
        for (int32_t i = 0; i < kCodeCount; ++i)
        {
            g_OwnRefs[i].id = 100000 + i;
            g_CodeTable[i].ref = &g_OwnRefs[i];
        }
    }
} g_TablesInit;
} // namespace

void Link(CodeLinkRecord* record)
{
    record->data = nullptr;
    record->dataSize = 45077922; // not read while data is null
    // Both counts are the game's own names, which stand first in the table.
    record->globalCount = kGameVariableCount;
    record->instanceCount = kGameVariableCount;
    record->functionCount = kCodeCount;
    record->variables = g_VariableRefs;
    record->functions = g_FunctionRefs;
    record->code = g_CodeTable;
    record->stackHead = &g_pStackTrace;
}

const CompiledFunctionEntry* CodeTable()
{
    return g_CodeTable;
}
} // namespace Shooter
