#pragma once
#include "Files/Base/RValue.h"
#include "Support/ByteCodeAssembler.h"

#include <string>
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
