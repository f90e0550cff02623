#pragma once
#include "Files/Base/RValue.h"
#include "Files/Code/Function.h"
#include "Support/ByteCodeAssembler.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class CInstance;

// One run of assembled byte code through Code_Execute: the value left on the
// stack, or the text of the error that stopped it.
struct VMRun
{
    RValue value;
    std::string error;
    bool Failed() const { return !error.empty(); }
};

VMRun VMTest_Run(const std::vector<uint32_t>& words, std::vector<RValue>* args = nullptr,
                 CInstance* self = nullptr, CInstance* other = nullptr, int32_t declaredArgs = 0);
VMRun VMTest_Run(const ByteCodeAssembler& a, std::vector<RValue>* args = nullptr, CInstance* self = nullptr,
                 CInstance* other = nullptr);

// The id of the test built-in of that name, added with handler the first time.
int32_t VMTest_Builtin(const char* name, TRoutine handler, int32_t argc);

// The array [1, 2, .. length] of owner's, counted as held twice (a write by
// any other owner copies it first); in the root container until the caller
// takes its holder out.
RValue VMTest_SharedArray(const void* owner, int32_t length);

// Scripts 0 .. n-1 (ids 100000 + i) over assembled bodies, each with its
// declared argument count and the given count of locals (as the compiler
// declares them); they are cleared when this goes.
class AssembledScripts
{
  public:
    AssembledScripts() = default;
    ~AssembledScripts();
    AssembledScripts(const AssembledScripts&) = delete;
    AssembledScripts& operator=(const AssembledScripts&) = delete;
    void Load(const std::vector<std::pair<std::vector<uint32_t>, int32_t>>& bodies, int32_t locals = 0);

  private:
    std::vector<std::unique_ptr<std::vector<uint32_t>>> m_words;
};
