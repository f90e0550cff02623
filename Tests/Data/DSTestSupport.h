#pragma once
#include "Builtins/ArrayTestSupport.h"

#include "Files/Base/CSV.h"
#include "Files/Code/Function.h"
#include "Files/Function/Families.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_JSON.h"

#include <string>
#include <vector>

// Calls the ds, JSON and load_csv built-ins by name, from empty tables with
// the default precision and checks.
namespace ds
{
using namespace arr;

inline int32_t Index(const RValue& v)
{
    return v.Kind() == VALUE_REF ? v.v32 : static_cast<int32_t>(v.val);
}

class DsFixture : public BuiltinFixture
{
  protected:
    void SetUp() override
    {
        BuiltinFixture::SetUp();
        int32_t id;
        if (!Function_Find("ds_list_create", &id)) DS_RegisterFunctions();
        if (!Function_Find("json_parse", &id)) JSON_RegisterBuiltins();
        if (!Function_Find("load_csv", &id)) Function_Add("load_csv", F_LoadCsv, 1, true);
        DS_FreeAll();
        g_DSPrecision = 0.00000001;
        g_DSChecks = true;
        DS_SetReleaseMode(true);
    }
    void TearDown() override
    {
        DS_FreeAll();
        BuiltinFixture::TearDown();
    }
    // A built-in's result as text: numbers %g, strings quoted, undefined.
    std::string S(const char* name, std::vector<RValue> args) { return Show(Call(name, std::move(args))); }
    double D(const char* name, std::vector<RValue> args) { return Call(name, std::move(args)).val; }
};
} // namespace ds
